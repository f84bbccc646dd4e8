#include "shell/HeadlessBackup.h"

#include "backup/BackupCopyViewer.h"
#include "backup/HotBackup.h"
#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/Tis620.h"
#include "shell/BackupDetailTab.h"
#include "shell/QuorvexMainForm.h"
#include "shell/ToolFileTasks.h"
#include "shell/WidgetSinks.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QSet>
#include <QTreeWidget>
#include <cstdio>
#include <memory>

namespace quorvex {
namespace {

class WindowBackupHost : public HotBackupHost {
public:
    explicit WindowBackupHost(TQuorvexMainForm &form) : f(form) {}
    bool PrepareToolFiles() override { return quorvex::PrepareToolFiles(f); }
    bool ConnectMainServerAndMySQL() override { return f.ConnectMainServerAndMySQL(); }
    bool RunMainCommand(const QByteArray &c) override { return f.RunMainCommand(c); }
    QByteArray RunMainCommandOutput(const QByteArray &c) override { return f.RunMainCommandOutput(c); }
    void AddServerInfo(const QByteArray &t) override { f.AddServerInfo(t); }
    void AddLog(const QByteArray &t) override { f.AddLog(t); }
    bool ChangeRemoteFolder(const QByteArray &p) override { return f.ChangeRemoteFolder(p); }
    bool IsRemoteFileListed(const QByteArray &n) const override { return f.IsRemoteFileListed(n); }
    bool MakeRemoteFolder(const QByteArray &n) override { return f.MakeRemoteFolder(n); }
    bool UploadIfExists(const QString &p) override { return f.UploadIfExists(p); }
    QList<RemoteFileEntry> RemoteListing() const override { return f.WindowListing(); }
    TKAVSSHClient &MainSession() override { return *f.MainSession; }
    MySQLConnection &MainMySQL() override { return f.MainServerMySQLConnection; }
    QByteArray MainServerMySQLVersion() const override { return f.MainServerMySQLVersion; }
    QByteArray LocalRootMySQLPassword() const override { return unicodeToTis620(f.LocalRootMySQLPassword->text()); }
    bool SkipCheckFreeSpace() const override { return f.SkipCheckFreeFolder->isChecked(); }
    QString ProgramFolder() const override { return f.ProgramFolder(); }
    bool OpenBackupCopy(const QString &name) override { return f.BackupDetail->OpenBackupCopy(name); }
    EmbeddedServer &Embedded() override { return f.BackupDetail->Embedded(); }
    ProgressSink *PG() override { return f.ProgressPG(); }
    ProgressSink *Pg2() override { return f.ProgressPg2(); }
    void ProcessEvents() override {
        if (f.MainSession)
            f.MainSession->ProcessPendingMessages();
        else
            QCoreApplication::processEvents();
    }
    bool CancelRequested() const override { return f.CancelRequested(); }
    void ShowTransferProgress(const QByteArray &text) override {
        f.StatusBar1->showMessage(QString::fromLatin1(text));
        if (onProgress)
            onProgress(text);
    }
    std::function<void(const QByteArray &)> onProgress;

private:
    TQuorvexMainForm &f;
};

// Prints every line a list gets, as it gets it.
void echoList(QListWidget *list, const char *prefix) {
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list,
                     [list, prefix](const QModelIndex &, int first, int last) {
                         for (int r = first; r <= last; ++r)
                             if (QListWidgetItem *item = list->item(r))
                                 std::printf("%s%s\n", prefix, qPrintable(item->text()));
                         std::fflush(stdout);
                     });
}

bool runOnForm(TQuorvexMainForm &form, bool showMessageBox, WindowBackupHost &host, QString *folderName = nullptr,
               QByteArray *replayCount = nullptr) {
    form.cxButton1->setEnabled(false);
    HotBackupRun run(host);
    bool ok = false;
    try {
        ok = run.StartBackup();
    } catch (const std::exception &e) {
        form.AddServerInfo("Backup failed: " + QByteArray(e.what()));
    }
    form.cxButton1->setEnabled(true);
    if (folderName)
        *folderName = run.BackupFolderName();
    if (replayCount && run.ReplayRan())
        *replayCount = run.ReplayCountLine();
    if (ok) {
        if (showMessageBox)
            QMessageBox::information(&form, QStringLiteral("Quorvex"), QStringLiteral("Backup done."));
        else
            std::printf("Backup done.\n");
    } else if (showMessageBox) {
        QMessageBox::warning(&form, QStringLiteral("Quorvex"),
                             QStringLiteral("Backup failed: %1").arg(QString::fromLatin1(run.FailedStep())));
    }
    return ok;
}

} // namespace

bool RunStartBackup(TQuorvexMainForm &form, bool showMessageBox) {
    WindowBackupHost host(form);
    return runOnForm(form, showMessageBox, host);
}

void WireStartBackupButton(TQuorvexMainForm &form) {
    form.cxButton1->setEnabled(true);
    QObject::connect(form.cxButton1, &QPushButton::clicked, &form, [&form] { RunStartBackup(form, true); });
}

namespace {
// The options every headless task takes: `--settings FILE` (else $QUORVEX_SETTINGS), and the
// positional values the task names in `positional`. False (usage printed) on anything else.
bool parseHeadlessArgs(const QStringList &args, const char *usage, int positionalCount, MainFormOptions &options,
                       QStringList &positional) {
    options.settingsPath = qEnvironmentVariable("QUORVEX_SETTINGS");
    for (int i = 2; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--settings") && i + 1 < args.size())
            options.settingsPath = args.at(++i);
        else if (!args.at(i).startsWith(QLatin1Char('-')) && positional.size() < positionalCount)
            positional << args.at(i);
        else
            positional << QString(); // too many, or an unknown option
    }
    if (positional.size() != positionalCount || positional.contains(QString())) {
        std::fprintf(stderr, "usage: %s\n", usage);
        return false;
    }
    return true;
}

// Prints the error rows of the event log (a refused login or MySQL connection is reported only
// there); its other rows repeat the shell lines the Log list already shows. A row's icon is set
// just after the row is added, so the rows are looked at when their data changes.
void echoEventErrors(QTreeWidget *tree) {
    auto printed = std::make_shared<QSet<QTreeWidgetItem *>>();
    QObject::connect(tree->model(), &QAbstractItemModel::dataChanged, tree,
                     [tree, printed](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                         if (topLeft.parent().isValid())
                             return;
                         for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
                             QTreeWidgetItem *item = tree->topLevelItem(r);
                             if (!item || printed->contains(item) || item->data(0, kImageIndexRole).toInt() != IconError)
                                 continue;
                             printed->insert(item);
                             std::printf("error: %s\n", qPrintable(item->text(1)));
                             std::fflush(stdout);
                         }
                     });
}

// The window, not shown, with its report lists echoed on standard output.
void prepareHeadlessForm(TQuorvexMainForm &form) {
    echoList(form.ServerInfoMemo, "");
    echoList(form.LogMemo, "log: ");
    echoEventErrors(form.lvLog);
    form.LoadSettings();
}
} // namespace

int RunHeadlessBackup(const QStringList &args) {
    MainFormOptions options;
    QStringList positional;
    if (!parseHeadlessArgs(args, "quorvex backup [--settings FILE]", 0, options, positional))
        return 2;
    options.headless = true;
    TQuorvexMainForm form(options);
    prepareHeadlessForm(form);
    WindowBackupHost host(form);
    qint64 shown = 0;
    host.onProgress = [&shown](const QByteArray &text) {
        // One progress line every few seconds is enough on a console.
        if (++shown % 20 == 1) {
            std::printf("download: %s\n", text.constData());
            std::fflush(stdout);
        }
    };
    QString folderName;
    QByteArray replayCount;
    const bool ok = runOnForm(form, false, host, &folderName, &replayCount);
    if (ok)
        std::printf("Backup copy: %s\n", qPrintable(QDir(form.ProgramFolder()).filePath("Backup/" + folderName)));
    if (!replayCount.isEmpty())
        std::printf("%s\n", replayCount.constData());
    std::fflush(stdout);
    return ok ? 0 : 1;
}

int RunHeadlessCheckData(const QStringList &args) {
    MainFormOptions options;
    QStringList positional;
    if (!parseHeadlessArgs(args, "quorvex check-data FOLDER [--settings FILE]", 1, options, positional))
        return 2;
    options.headless = true;
    TQuorvexMainForm form(options);
    prepareHeadlessForm(form);
    const QString copy = QDir(form.ProgramFolder()).filePath(QStringLiteral("Backup/") + positional.at(0));
    if (!QFileInfo(copy).isDir()) {
        std::printf("No backup copy %s\n", qPrintable(copy));
        return 1;
    }
    BackupDetailTab &tab = *form.BackupDetail;
    if (!tab.OpenBackupCopy(positional.at(0)))
        return 1;
    // Every table of the copy's database with its exact number of rows ("show table status" only
    // estimates them for InnoDB).
    BackupCopyViewer &viewer = tab.Viewer();
    const Dataset status = viewer.BackupTableStatusCDS;
    bool ok = true;
    for (int r = 0; r < status.recordCount(); ++r) {
        const QByteArray table = status.value(r, QStringLiteral("Name")).toByteArray();
        const QByteArray engine = status.value(r, QStringLiteral("Engine")).toByteArray();
        if (engine.isEmpty())
            continue; // a view
        QVariant count;
        if (!viewer.BackupQueryValue("select count(*) from " + sqlQuoteIdentifier(table), count)) {
            ok = false;
            continue;
        }
        std::printf("Table %s (%s) records = %s\n", tis620ToUnicode(table).toLocal8Bit().constData(),
                    engine.constData(), qPrintable(formatCount(count.toLongLong())));
    }
    tab.Embedded().close();
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace quorvex
