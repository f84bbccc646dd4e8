#pragma once
#include "backup/BackupCopyViewer.h"
#include "backup/EmbeddedServer.h"
#include "common/ReportSinks.h"

#include <QObject>
#include <QString>
#include <memory>

class QPlainTextEdit;

namespace quorvex {

class TQuorvexMainForm;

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

public slots:
    void CheckData(); // "Check Data"
    void RunQuery();  // "Run"
    void SaveQuery(); // "Save": asks for the file name

private:
    void showCopySetUp();
    void showError(const SqlStatus &status);

    TQuorvexMainForm *form_;
    EmbeddedServer server_;
    BackupCopyViewer viewer_{server_};
    std::unique_ptr<PlainTextLineSink> logSink_;
};

} // namespace quorvex
