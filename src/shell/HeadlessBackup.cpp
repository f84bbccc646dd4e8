#include "shell/HeadlessBackup.h"

#include "backup/HotBackup.h"
#include "common/Tis620.h"
#include "shell/BackupDetailTab.h"
#include "shell/QuorvexMainForm.h"
#include "shell/ToolFileTasks.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <cstdio>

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

bool runOnForm(TQuorvexMainForm &form, bool showMessageBox, WindowBackupHost &host) {
    form.cxButton1->setEnabled(false);
    HotBackupRun run(host);
    bool ok = false;
    try {
        ok = run.StartBackup();
    } catch (const std::exception &e) {
        form.AddServerInfo("Backup failed: " + QByteArray(e.what()));
    }
    form.cxButton1->setEnabled(true);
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

int RunHeadlessBackup(const QStringList &args) {
    MainFormOptions options;
    options.settingsPath = qEnvironmentVariable("QUORVEX_SETTINGS");
    for (int i = 2; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--settings") && i + 1 < args.size()) {
            options.settingsPath = args.at(++i);
        } else {
            std::fprintf(stderr, "usage: quorvex backup [--settings FILE]\n");
            return 2;
        }
    }
    TQuorvexMainForm form(options);
    form.LoadSettings();
    echoList(form.ServerInfoMemo, "");
    echoList(form.LogMemo, "log: ");
    WindowBackupHost host(form);
    qint64 shown = 0;
    host.onProgress = [&shown](const QByteArray &text) {
        // One progress line every few seconds is enough on a console.
        if (++shown % 20 == 1) {
            std::printf("download: %s\n", text.constData());
            std::fflush(stdout);
        }
    };
    const bool ok = runOnForm(form, false, host);
    if (ok)
        std::printf("Backup copy: %s/Backup/%s\n", qPrintable(form.ProgramFolder()),
                    qPrintable(form.CurrentBackupFolderLabel->text()));
    return ok ? 0 : 1;
}

} // namespace quorvex
