// Every window on a hospital desktop of 1366x768 with a taskbar: it opens within the screen, and
// made as small as that (or smaller, or with a larger font) no control is squeezed below what it needs
// nor cut off: the page scrolls instead.
#include "archive/DataArchive.h"
#include "mainserver/MainFormSettings.h"
#include "shell/DataArchiveManagerForm.h"
#include "shell/QuorvexMainForm.h"
#include "shell/ScreenFit.h"
#include "shell/SimulatorForms.h"
#include "shell/TransferSlaveTask.h"
#include "support/Recorders.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace quorvex;

namespace {

// 1366x768 less a taskbar of 40 and a title bar and frame of about 40.
const QSize kSmallScreenRoom(1366 - 8, 768 - 40 - 40);

struct Window {
    const char *name;
    std::function<std::unique_ptr<QWidget>()> make;
};

struct Places {
    QTemporaryDir dir;
    MemoryCredentialStore creds;
    test::ScriptedQuestions questions;
    MainFormOptions mainForm() {
        MainFormOptions o;
        o.settingsPath = dir.filePath("Quorvex.ini");
        o.programFolder = dir.filePath("program");
        o.knownHostsPath = dir.filePath("known_hosts");
        o.credentials = &creds;
        QDir().mkpath(o.programFolder);
        return o;
    }
};

std::vector<Window> windows(Places &p) {
    return {
        {"main window", [&p] { return std::make_unique<TQuorvexMainForm>(p.mainForm()); }},
        {"main window, Backup detail",
         [&p] {
             auto form = std::make_unique<TQuorvexMainForm>(p.mainForm());
             form->PageControl1->setCurrentWidget(form->findChild<QWidget *>(QStringLiteral("BackupDetailTab")));
             return form;
         }},
        {"archive window",
         [&p] { return std::make_unique<TDataArchiveManagerForm>(p.questions, QByteArray(), kDefaultArchiveAccountPassword); }},
        {"simulator window", [&p] { return std::make_unique<TSimulatorMonitorForm>(p.dir.path()); }},
        {"simulator set-up", [] { return std::make_unique<TSimulatorSetupForm>(); }},
        {"slave login", [] { return std::make_unique<TSlaveConnectionForm>(); }},
    };
}

// A control narrower or lower than it needs shows its text cut; one outside its page cannot be
// reached. Controls inside a scroll area count as reachable.
void expectEveryControlWhole(QWidget *window, const char *name) {
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Parts of a control (a spin box's or combo box's editor, a table's corner button) and marks of a fixed size are not controls.
        if (!w->isVisibleTo(window) || w->objectName().startsWith(QLatin1String("qt_")) ||
            w->minimumSize() == w->maximumSize() || qobject_cast<QAbstractItemView *>(w->parentWidget()) ||
            qobject_cast<QComboBox *>(w->parentWidget()))
            continue;
        if (!qobject_cast<QAbstractButton *>(w) && !qobject_cast<QLineEdit *>(w) && !qobject_cast<QComboBox *>(w) &&
            !qobject_cast<QAbstractSpinBox *>(w) && !(qobject_cast<QLabel *>(w) && !qobject_cast<QLabel *>(w)->wordWrap()))
            continue;
        const QSize need = w->minimumSizeHint();
        EXPECT_GE(w->width(), need.width()) << name << ": " << w->metaObject()->className() << " "
                                            << w->objectName().toStdString() << " "
                                            << w->property("text").toString().toStdString();
        EXPECT_GE(w->height(), need.height()) << name << ": " << w->metaObject()->className() << " "
                                              << w->objectName().toStdString() << " " << w->parentWidget()->metaObject()->className();
        // Inside its window, or on a page that scrolls.
        bool scrolls = false;
        for (QWidget *up = w->parentWidget(); up && up != window; up = up->parentWidget())
            scrolls = scrolls || qobject_cast<QScrollArea *>(up);
        if (!scrolls) {
            const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
            EXPECT_TRUE(window->rect().contains(inWindow)) << name << ": " << w->objectName().toStdString();
        }
    }
}

void checkWindows(double fontScale) {
    const QFont before = QApplication::font();
    QFont font = before;
    font.setPointSizeF(before.pointSizeF() * fontScale);
    QApplication::setFont(font);
    Places places;
    for (const Window &made : windows(places)) {
        std::unique_ptr<QWidget> w = made.make();
        w->show();
        QApplication::processEvents();
        // An event list shows a whole time (a fixed 80 px cut it to "21:09:...").
        if (auto *events = w->findChild<QTreeWidget *>(QStringLiteral("lvLog"))) {
            const QString time = QLocale::system().toString(QTime(23, 58, 58), QLocale::LongFormat);
            EXPECT_GE(events->columnWidth(0), events->fontMetrics().horizontalAdvance(time) + 16) << made.name;
        }
        // What it needs at least, and the size it opens with on this screen.
        const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
        EXPECT_LE(least.width(), kSmallScreenRoom.width()) << made.name;
        EXPECT_LE(least.height(), kSmallScreenRoom.height()) << made.name;
        const QSize room = roomOnScreen(w.get());
        EXPECT_LE(w->width(), room.width()) << made.name;
        EXPECT_LE(w->height(), room.height()) << made.name;
        // Made as small as a 1366x768 desktop allows, then smaller still.
        for (const QSize size : {kSmallScreenRoom, QSize(900, 560)}) {
            w->resize(size.boundedTo(w->size()).expandedTo(least));
            QApplication::processEvents();
            expectEveryControlWhole(w.get(), made.name);
        }
    }
    QApplication::setFont(before);
}

} // namespace

TEST(WindowsOnASmallScreen, OpenWithinTheScreenAndKeepEveryControlWhole) { checkWindows(1.0); }

// A larger font (or a desktop scaled up) makes the controls larger: the windows still open within
// the screen and scroll rather than squeeze.
TEST(WindowsOnASmallScreen, WithALargerFontTooTheyScrollRatherThanSqueeze) { checkWindows(1.6); }

// The event log's Time column holds a whole time at whatever font.
TEST(WindowsOnASmallScreen, TheEventTimeColumnFollowsTheFont) {
    QTreeWidget tree;
    const int normal = eventTimeColumnWidth(&tree);
    const int timeText =
        tree.fontMetrics().horizontalAdvance(QLocale::system().toString(QTime(23, 58, 58), QLocale::LongFormat));
    EXPECT_GE(normal, timeText + 16);
    QFont big = tree.font();
    big.setPointSizeF(big.pointSizeF() * 2);
    tree.setFont(big);
    EXPECT_GT(eventTimeColumnWidth(&tree), normal + timeText / 2);
}
