#pragma once
#include "backup/BackupCopyViewer.h"
#include "backup/EmbeddedServer.h"
#include "common/ReportSinks.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace quorvex {

class TQuorvexMainForm;
class BackupCopiesModel;
struct RollTarget;

// A memo that takes lines as they come (MySQLLog: the embedded server's log text).
class PlainTextLineSink : public LineListSink {
public:
    explicit PlainTextLineSink(QPlainTextEdit *memo) : memo_(memo) {}
    int count() const override;

protected:
    void doAppendLine(const QByteArray &line, bool select) override;
    void doReplaceLast(const QByteArray &line) override;
    void doClear() override;

private:
    QPlainTextEdit *memo_;
};

// "Rows" of the table status grid: a whole number with thousands separators, display format
// " ,0;- ,0" (a blank before the number, "- " before a negative one).
QString formatTableStatusRows(const QVariant &value, const QLocale &locale);

// The "Backup detail" tab's tasks: "Check Data" opens the chosen backup copy with the embedded
// server, "Run" and "Save" work on the Query tab. The window owns it, and with it the embedded
// server connection, for its whole life; the backup run and the general-log replay use the same one.
// Check Data and the Query tab open a working duplicate of the copy and hold the copy's lock while it
// is open (BackupCopyViewer): they never change a copy.
class BackupDetailTab : public QObject {
    Q_OBJECT
public:
    explicit BackupDetailTab(TQuorvexMainForm *form);
    ~BackupDetailTab() override;

    EmbeddedServer &Embedded() { return server_; }
    BackupCopyViewer &Viewer() { return viewer_; }

    // OpenBackupCopy with the window's fields, filling the tab (also called by the backup run, which
    // opens the copy itself for its catch-up).
    bool OpenBackupCopy(const QString &folderName,
                        BackupCopyViewer::Opening how = BackupCopyViewer::Opening::Inspect);
    // The Query tab's "Save" once a file name is chosen; false when nothing was written.
    bool SaveQueryResult(const QString &fileName);

    // --- the Copies tab: the program folder's copies and what can be done with one ---
    BackupCopiesModel *Copies() const { return copies_; }
    QTableView *CopiesView = nullptr;
    QPushButton *RefreshCopiesButton = nullptr, *VerifyCopyButton = nullptr, *DeleteCopyButton = nullptr,
                *RollForwardButton = nullptr, *ExportTableButton = nullptr, *PutTableButton = nullptr,
                *CancelCopyActionButton = nullptr;
    QProgressBar *CopyProgress = nullptr;
    QLabel *CopyTimeLeft = nullptr;
    // Said where recovery is offered while no binary log is kept here.
    QLabel *RecoveryNote = nullptr;

    // The copy selected in the table (empty: none); selecting one also chooses it for Check Data
    // and Restore.
    QString SelectedCopy() const;
    bool SelectCopy(const QString &name);

    // The actions on the selected copy, as the buttons run them once their questions are answered.
    // Each runs on a thread of its own while the window stays alive, reports to the server
    // information list, can be cancelled, and ends with the table read again. False when it did
    // not do its work (refused, failed, cancelled or not confirmed).
    bool VerifySelected();
    bool DeleteSelected(); // asks first, through the window's question hook
    bool RollForwardSelected(const RollTarget &target);
    bool ExportSelectedTable(const QString &table, const QString &where, const QString &file);
    bool PutSelectedTableBack(const QString &table, const QString &asName); // asks first

    // "1 min 20 s left" for `done` of `total` after `elapsedMs` (empty while nothing can be told).
    static QString TimeLeftText(qint64 done, qint64 total, qint64 elapsedMs);

public slots:
    void CheckData(); // "Check Data"
    void RunQuery();  // "Run"
    void SaveQuery(); // "Save": asks for the file name
    void RefreshCopies();

private:
    // What runs off the window's thread sees of the window.
    struct CopyAction {
        std::atomic<bool> cancel{false};
        std::atomic<qint64> done{-1}, total{0};
        std::function<void(const QByteArray &)> report; // callable from the action's thread
        bool cancelled() const { return cancel.load(); }
    };
    // Runs `work` on a thread of its own; this thread keeps the window alive, shows the progress and
    // the time left and passes Cancel on until it ends.
    void runCopyAction(const std::function<void(CopyAction &)> &work);
    void buildCopiesTab();
    void updateCopyButtons();
    void askRollForward();
    void askExportTable();
    void askPutTable();
    void showCopySetUp();
    void showError(const SqlStatus &status);

    BackupCopiesModel *copies_ = nullptr;
    CopyAction *action_ = nullptr; // the running one
    bool syncing_ = false;         // the table's selection and the folder list follow each other

    TQuorvexMainForm *form_;
    EmbeddedServer server_;
    BackupCopyViewer viewer_{server_};
    std::unique_ptr<PlainTextLineSink> logSink_;
};

} // namespace quorvex
