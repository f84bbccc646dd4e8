/*
 * Fits windows to their screen: one pair of functions computes the room and sizes a window within
 * it, the other puts content on a scrolling page for when that room is too small.
 */
#include "shell/ScreenFit.h"

#include <QFrame>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

namespace quorvex {

QSize roomOnScreen(const QWidget *window) {
    const QScreen *screen = window->screen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize(1366, 728);
    // A shown window knows its frame; before that the style's title bar and a border each side.
    QSize frame = window->frameGeometry().size() - window->geometry().size();
    // With a 30 pixel title bar the estimated frame is 8x38, so the 1366x728 fallback leaves
    // 1358x690.
    if (!window->isVisible() || frame.isEmpty()) {
        const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
        const int border = 4;
        frame = QSize(2 * border, title + 2 * border);
    }
    return (available - frame).expandedTo(QSize(1, 1));
}

// The room is applied last and wins: a size hint above the designed size enlarges the window only
// up to it.
void resizeToScreen(QWidget *window, QSize designed) {
    const QSize wanted = designed.expandedTo(window->sizeHint());
    window->resize(wanted.boundedTo(roomOnScreen(window)));
}

// The scroll area takes ownership of content but has no parent itself, so the caller must place
// it.
QScrollArea *scrollingPage(QWidget *content) {
    auto *scroll = new QScrollArea;
    scroll->setObjectName(content->objectName().isEmpty() ? QStringLiteral("ScrollingPage")
                                                          : content->objectName() + QStringLiteral("Scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

QScrollArea *scrollWhenSmall(QWidget *window) {
    auto *content = new QWidget;
    content->setObjectName(window->objectName() + QStringLiteral("Page"));
    // Installed on another widget, the layout moves with the controls it arranges.
    content->setLayout(window->layout());
    QScrollArea *scroll = scrollingPage(content);
    // Possible only because the old layout has moved to content: a widget holds one layout at a
    // time.
    auto *outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    return scroll;
}

} // namespace quorvex
