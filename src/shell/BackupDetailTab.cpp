#include "shell/BackupDetailTab.h"

#include "common/NumberText.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "data/DatasetModel.h"
#include "shell/QuorvexMainForm.h"

#include <QApplication>
#include <QCoreApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QValidator>

namespace quorvex {
namespace {

// The busy cursor of a task, back to normal on every way out.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

constexpr int kTableStatusColumnWidth = 150;

// The folder list takes typing, but only towards one of its names: a text that begins no name is
// refused, and one left unfinished becomes the first name it begins (or the chosen one).
class ListedNameValidator : public QValidator {
public:
    explicit ListedNameValidator(QComboBox *list) : QValidator(list), list_(list) {}
    State validate(QString &input, int &) const override {
        if (input.isEmpty())
            return Intermediate;
        bool begun = false;
        for (int i = 0; i < list_->count(); ++i) {
            const QString name = list_->itemText(i);
            if (name == input)
                return Acceptable;
            begun = begun || name.startsWith(input, Qt::CaseInsensitive);
        }
        return begun ? Intermediate : Invalid;
    }
    void fixup(QString &input) const override {
        for (int i = 0; i < list_->count(); ++i)
            if (!input.isEmpty() && list_->itemText(i).startsWith(input, Qt::CaseInsensitive)) {
                input = list_->itemText(i);
                return;
            }
        input = list_->currentIndex() >= 0 ? list_->itemText(list_->currentIndex()) : QString();
    }

private:
    QComboBox *list_;
};

// The table status grid's columns, in the grid's order (the server lists more, in its own order).
const char *const kTableStatusColumns[] = {"Name",         "Rows",           "Engine",         "Version",
                                           "Row_format",   "Avg_row_length", "Data_length",    "Max_data_length",
                                           "Index_length", "Data_free",      "Auto_increment", "Create_time",
                                           "Update_time",  "Check_time",     "Collation",      "Checksum",
                                           "Create_options", "Comment"};

// The grid's columns of a result: the named fields in the given order; a field the result lacks is
// left out.
Dataset gridColumns(const Dataset &result, const QStringList &names) {
    if (!result.active())
        return result;
    QVector<int> source;
    QVector<FieldDef> fields;
    for (const QString &name : names)
        if (const int i = result.fieldIndex(name); i >= 0) {
            source.append(i);
            fields.append(result.field(i));
        }
    Dataset view(fields);
    view.setLogChanges(false);
    QVector<QVariant> values(source.size());
    for (int r = 0; r < result.rowCount(); ++r) {
        for (int c = 0; c < source.size(); ++c)
            values[c] = result.value(r, source[c]);
        view.appendRow(values);
    }
    view.setLogChanges(true);
    view.first();
    return view;
}

QStringList tableStatusColumns() {
    QStringList names;
    for (const char *n : kTableStatusColumns)
        names << QString::fromLatin1(n);
    return names;
}

} // namespace

int PlainTextLineSink::count() const { return memo_->document()->isEmpty() ? 0 : memo_->blockCount(); }

void PlainTextLineSink::doAppendLine(const QByteArray &line, bool select) {
    memo_->appendPlainText(tis620ToUnicode(line));
    if (select)
        memo_->ensureCursorVisible();
}

void PlainTextLineSink::doReplaceLast(const QByteArray &line) {
    if (count() == 0) {
        memo_->appendPlainText(tis620ToUnicode(line));
        return;
    }
    QTextCursor cursor(memo_->document()->lastBlock());
    cursor.select(QTextCursor::BlockUnderCursor);
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(tis620ToUnicode(line));
}

void PlainTextLineSink::doClear() { memo_->clear(); }

QString formatTableStatusRows(const QVariant &value, const QLocale &locale) {
    if (!value.isValid())
        return {};
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (!ok)
        return value.toString();
    const QLocale grouped = groupedLocale(locale);
    return n < 0 ? QStringLiteral("- ") + grouped.toString(-n) : QStringLiteral(" ") + grouped.toString(n);
}

BackupDetailTab::BackupDetailTab(TQuorvexMainForm *form) : QObject(form), form_(form) {
    setObjectName(QStringLiteral("BackupDetailTab"));
    logSink_ = std::make_unique<PlainTextLineSink>(form->MySQLLog);
    server_.WorkingDirectory = form->ProgramFolder();
    server_.LogSink = logSink_.get();
    server_.ErrorSink = form->ServerInfoSink();
    // A wait for the embedded server ends at the task's Cancel too.
    server_.CancelRequested = [form] { return form->CancelRequested(); };
    viewer_.ProgramFolder = form->ProgramFolder();
    viewer_.ServerInfo = form->ServerInfoSink();
    viewer_.OnCopySetUp = [this] { showCopySetUp(); };
    viewer_.ProcessEvents = [] { QCoreApplication::processEvents(); };
    form->BackupMySQLParamMemo->setPlainText(server_.Params.join(QLatin1Char('\n')));

    form->TableStatusModel->setFormatter(QStringLiteral("Rows"), [](const QVariant &v) {
        return formatTableStatusRows(v, QLocale::system());
    });
    form->cxGrid1->horizontalHeader()->setDefaultSectionSize(kTableStatusColumnWidth);
    for (QTableView *grid : {form->cxGrid1, form->cxGrid2, form->cxGrid3})
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);

    for (QPushButton *b : {form->cxButton3, form->cxButton4, form->cxButton6})
        b->setEnabled(true);
    form->BackupDirCombobox->setInsertPolicy(QComboBox::NoInsert);
    form->BackupDirCombobox->setValidator(new ListedNameValidator(form->BackupDirCombobox));
    form->ConnectTask(form->cxButton3, [this] { CheckData(); });
    form->ConnectTask(form->cxButton4, [this] { RunQuery(); });
    connect(form->cxButton6, &QPushButton::clicked, this, &BackupDetailTab::SaveQuery);
}

BackupDetailTab::~BackupDetailTab() {
    // The server goes down before the sinks it reports to.
    server_.LogSink = nullptr;
    server_.ErrorSink = nullptr;
    server_.close();
}

void BackupDetailTab::showCopySetUp() {
    form_->CurrentBackupFolderLabel->setText(viewer_.CurrentBackupFolderLabel);
    form_->BackupMySQLParamMemo->setPlainText(server_.Params.join(QLatin1Char('\n')));
}

void BackupDetailTab::showError(const SqlStatus &status) {
    // Not modal-blocking: the task has ended, the window goes on.
    auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Quorvex"),
                                maskSecrets(tis620ToUnicode(status.message())), QMessageBox::Ok, form_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool BackupDetailTab::OpenBackupCopy(const QString &folderName, BackupCopyViewer::Opening how) {
    viewer_.PavixDB = unicodeToTis620(form_->PavixDBEdit->text());
    server_.clearLastError();
    const bool ok = viewer_.OpenBackupCopy(folderName, how);
    showCopySetUp();
    // What the steps before an error read stays on show.
    form_->VariablesModel->setDataset(
        gridColumns(viewer_.BackupTableVariableCDS, {QStringLiteral("Variable_name"), QStringLiteral("Value")}));
    form_->TableStatusModel->setDataset(gridColumns(viewer_.BackupTableStatusCDS, tableStatusColumns()));
    if (!ok && !viewer_.Problem().isEmpty())
        showError(SqlStatus::failure(0, viewer_.Problem()));
    else if (!ok && !server_.lastError().ok())
        showError(server_.lastError());
    return ok;
}

void BackupDetailTab::CheckData() {
    const QString name = form_->BackupDirCombobox->currentText();
    if (name.isEmpty() || form_->BackupDirCombobox->findText(name, Qt::MatchExactly) < 0)
        return;
    BusyCursor busy;
    // A copy that opened may be restored.
    if (OpenBackupCopy(name))
        form_->RestoreButton->setEnabled(true);
}

void BackupDetailTab::RunQuery() {
    form_->QueryModel->clear();
    BusyCursor busy;
    // Never on the copy itself (after a backup run the server stands on it): on a working duplicate.
    if (!viewer_.InspectCurrentCopy()) {
        showError(SqlStatus::failure(0, viewer_.Problem()));
        return;
    }
    Dataset result;
    const SqlStatus status = server_.query(unicodeToTis620(form_->BackupQueryMemo->toPlainText()), result);
    if (!status) {
        showError(status);
        return;
    }
    form_->QueryModel->setDataset(std::move(result));
    form_->SetupQueryGridColumns();
}

bool BackupDetailTab::SaveQueryResult(const QString &fileName) {
    QString error;
    const auto saved = BackupCopyViewer::SaveQueryResult(form_->QueryModel->dataset(), fileName, &error);
    if (saved == BackupCopyViewer::SaveResult::Failed)
        showError(SqlStatus::failure(0, error.toLocal8Bit()));
    return saved == BackupCopyViewer::SaveResult::Binary || saved == BackupCopyViewer::SaveResult::Xml;
}

void BackupDetailTab::SaveQuery() {
    if (!form_->QueryModel->dataset().active())
        return;
    QFileDialog dialog(form_, QString(), form_->ProgramFolder(),
                       QStringLiteral("Binary Dataset (*.cds);;XML Dataset (*.xml)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("CDS"));
    dialog.selectFile(QStringLiteral("*.cds"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    SaveQueryResult(dialog.selectedFiles().constFirst());
}

} // namespace quorvex
