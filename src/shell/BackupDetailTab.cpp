/*
 * Fills and drives a window page on which backup copies are opened with an embedded server,
 * queried, verified, deleted, rolled forward and exported from. An action takes the selected
 * copy's name, checks its input on the window's thread, then hands its long part to runCopyAction,
 * which works on a second thread while this one goes on handling events. Report lines come back as
 * queued calls, and the end of an action reads the copies table again. Two pieces of shared state
 * hold this together: action_ is non-null while an action runs and keeps a second one from
 * starting, and syncing_ stops the table and the folder list from answering each other's changes.
 */
#include "shell/BackupDetailTab.h"

#include "backup/BackupCopies.h"
#include "backup/BackupVerify.h"
#include "backup/CopyRollForward.h"
#include "backup/TableExport.h"
#include "common/NumberText.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "data/DatasetModel.h"
#include "shell/BackupCopiesModel.h"
#include "shell/QuorvexMainForm.h"

#include <QApplication>
#include <QCoreApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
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
#include <algorithm>

namespace quorvex {
namespace {

// The busy cursor of a task, back to normal on every way out.
struct BusyCursor {
    // Qt keeps override cursors on a stack, so the one push here needs the one pop in the
    // destructor; nested uses then unwind correctly.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

constexpr int kTableStatusColumnWidth = 150;

// The folder list takes typing, but only towards one of its names: a text that begins no name is
// refused, and one left unfinished becomes the first name it begins (or the chosen one).
class ListedNameValidator : public QValidator {
public:
    // The list is also the validator's parent, so the validator lives as long as the list it
    // points to. Names are read from the list at each call, so a refilled list needs no new
    // validator.
    explicit ListedNameValidator(QComboBox *list) : QValidator(list), list_(list) {}
    State validate(QString &input, int &) const override {
        // An empty field has to stay allowed, or the user could not clear it to type another name.
        if (input.isEmpty())
            return Intermediate;
        bool begun = false;
        for (int i = 0; i < list_->count(); ++i) {
            const QString name = list_->itemText(i);
            // Only the exact spelling is accepted. The same name in another case counts as begun
            // below, and fixup then puts in the spelling of the list.
            if (name == input)
                return Acceptable;
            // With "copy_0101" and "copy_0102" listed, "COPY_01" is Intermediate and can be typed
            // on, while "copy_2" begins neither and is Invalid, so that keystroke is refused.
            begun = begun || name.startsWith(input, Qt::CaseInsensitive);
        }
        return begun ? Intermediate : Invalid;
    }
    // Qt calls this when editing ends on a text that is not Acceptable. The first match in list
    // order wins: "copy_01" becomes "copy_0101" if that one stands first. With no match the
    // current item's text comes back, or an empty text when nothing is chosen.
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
    // A result that is not active goes back as it came; building a view from it would make a
    // dataset out of nothing.
    if (!result.active())
        return result;
    QVector<int> source;
    QVector<FieldDef> fields;
    // source and fields grow together, so view column c is read from result column source[c]. If
    // the result has Comment at 0 and Name at 5 and the names ask for Name first, source is {5,
    // 0}.
    for (const QString &name : names)
        if (const int i = result.fieldIndex(name); i >= 0) {
            source.append(i);
            fields.append(result.field(i));
        }
    Dataset view(fields);
    view.setLogChanges(false);
    // One buffer serves all rows. Each slot is overwritten for each row, so no value of the row
    // before can stay behind.
    QVector<QVariant> values(source.size());
    for (int r = 0; r < result.rowCount(); ++r) {
        for (int c = 0; c < source.size(); ++c)
            values[c] = result.value(r, source[c]);
        view.appendRow(values);
    }
    view.setLogChanges(true);
    // Appending leaves the position to the dataset, so the view is put on its first row before it
    // is handed out.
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

// A text document has at least one block even when nothing is in it, so blockCount() alone would
// report 1 for an empty memo.
int PlainTextLineSink::count() const { return memo_->document()->isEmpty() ? 0 : memo_->blockCount(); }

// Lines arrive as TIS-620 bytes and are decoded here, at the edge to the widget.
void PlainTextLineSink::doAppendLine(const QByteArray &line, bool select) {
    memo_->appendPlainText(tis620ToUnicode(line));
    if (select)
        memo_->ensureCursorVisible();
}

void PlainTextLineSink::doReplaceLast(const QByteArray &line) {
    // An empty memo has no last line to replace, so the line becomes the first one.
    if (count() == 0) {
        memo_->appendPlainText(tis620ToUnicode(line));
        return;
    }
    QTextCursor cursor(memo_->document()->lastBlock());
    // This selection takes in the break before the block as well. The two moves after it narrow
    // the selection to the block's own text; without them insertText would join the new line to
    // the one above.
    cursor.select(QTextCursor::BlockUnderCursor);
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(tis620ToUnicode(line));
}

void PlainTextLineSink::doClear() { memo_->clear(); }

// With comma grouping, 1234567 gives " 1,234,567" and -1234 gives "- 1,234". An invalid value
// gives an empty text, and one that is no whole number is shown as it is.
QString formatTableStatusRows(const QVariant &value, const QLocale &locale) {
    if (!value.isValid())
        return {};
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (!ok)
        return value.toString();
    const QLocale grouped = groupedLocale(locale);
    // The number is negated before formatting so that the minus comes from the prefix alone.
    return n < 0 ? QStringLiteral("- ") + grouped.toString(-n) : QStringLiteral(" ") + grouped.toString(n);
}

// The form's widgets must exist before this runs: they are wired here, and the Copies page is
// built into the form's page control last, once the server and the viewer have their settings and
// callbacks.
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
    // Lets the window repaint and take clicks, Cancel among them, whenever the viewer calls it.
    viewer_.ProcessEvents = [] { QCoreApplication::processEvents(); };
    form->BackupMySQLParamMemo->setPlainText(server_.Params.join(QLatin1Char('\n')));

    // Tied to the field name, not to a column number, so the column order can change freely. The
    // system locale is looked up at each call, not stored.
    form->TableStatusModel->setFormatter(QStringLiteral("Rows"), [](const QVariant &v) {
        return formatTableStatusRows(v, QLocale::system());
    });
    form->cxGrid1->horizontalHeader()->setDefaultSectionSize(kTableStatusColumnWidth);
    for (QTableView *grid : {form->cxGrid1, form->cxGrid2, form->cxGrid3})
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);

    for (QPushButton *b : {form->cxButton3, form->cxButton4, form->cxButton6})
        b->setEnabled(true);
    // Without this, Enter in the editable list would add the typed text as a new item, and the
    // list would name a folder that does not exist.
    form->BackupDirCombobox->setInsertPolicy(QComboBox::NoInsert);
    form->BackupDirCombobox->setValidator(new ListedNameValidator(form->BackupDirCombobox));
    // Check Data and Run go through the window's ConnectTask; Save is an ordinary slot, as it only
    // writes the result already in the grid.
    form->ConnectTask(form->cxButton3, [this] { CheckData(); });
    form->ConnectTask(form->cxButton4, [this] { RunQuery(); });
    connect(form->cxButton6, &QPushButton::clicked, this, &BackupDetailTab::SaveQuery);

    buildCopiesTab();
}

// Builds the page, hooks it up, then reads the copies for the first time. Widgets come before
// connections, because the handlers use the table, the buttons and the folder list together.
void BackupDetailTab::buildCopiesTab() {
    copies_ = new BackupCopiesModel(form_->ProgramFolder(), this);
    // Made without a parent: insertTab below gives the page to the page control, and the layouts
    // make the page the parent of the widgets put into them.
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("CopiesTab"));
    auto *layout = new QVBoxLayout(tab);
    CopiesView = new QTableView;
    CopiesView->setObjectName(QStringLiteral("CopiesView"));
    // setModel gives the view a new selection model. The selectionChanged connection further down
    // is made to that one, so setting another model later would cut it off.
    CopiesView->setModel(copies_);
    CopiesView->setSelectionBehavior(QAbstractItemView::SelectRows);
    CopiesView->setSelectionMode(QAbstractItemView::SingleSelection);
    CopiesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CopiesView->verticalHeader()->setVisible(false);
    CopiesView->horizontalHeader()->setStretchLastSection(true);
    CopiesView->setWordWrap(false);
    layout->addWidget(CopiesView, 1);

    auto button = [](const char *name, const QString &caption) {
        auto *b = new QPushButton(caption);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    auto *buttons = new QHBoxLayout;
    RefreshCopiesButton = button("RefreshCopiesButton", QStringLiteral("Refresh"));
    VerifyCopyButton = button("VerifyCopyButton", QStringLiteral("Verify"));
    DeleteCopyButton = button("DeleteCopyButton", QStringLiteral("Delete"));
    RollForwardButton = button("RollForwardButton", QStringLiteral("Roll forward..."));
    ExportTableButton = button("ExportTableButton", QStringLiteral("Export table..."));
    PutTableButton = button("PutTableButton", QStringLiteral("Put table back..."));
    for (QPushButton *b : {RefreshCopiesButton, VerifyCopyButton, DeleteCopyButton, RollForwardButton, ExportTableButton,
                           PutTableButton})
        buttons->addWidget(b);
    buttons->addStretch(1);
    CancelCopyActionButton = button("CancelCopyActionButton", QStringLiteral("Cancel"));
    CancelCopyActionButton->setEnabled(false);
    buttons->addWidget(CancelCopyActionButton);
    layout->addLayout(buttons);

    // Shown while an action runs.
    auto *progress = new QHBoxLayout;
    CopyProgress = new QProgressBar;
    CopyProgress->setObjectName(QStringLiteral("CopyProgress"));
    CopyProgress->setTextVisible(false);
    CopyTimeLeft = new QLabel;
    CopyTimeLeft->setObjectName(QStringLiteral("CopyTimeLeft"));
    progress->addWidget(CopyProgress, 1);
    progress->addWidget(CopyTimeLeft);
    layout->addLayout(progress);

    RecoveryNote = new QLabel(QStringLiteral(
        "Recovery to a moment needs the main server's binary log kept here (quorvex binlog follow). A server "
        "without one gets it with log_bin in its MySQL settings and a restart of MySQL; Quorvex never switches it on "
        "by itself. Export and Put table back work on any copy."));
    RecoveryNote->setObjectName(QStringLiteral("RecoveryNote"));
    RecoveryNote->setWordWrap(true);
    layout->addWidget(RecoveryNote);

    // Position 0 moves the pages already there up by one, so any code that addresses them by index
    // has to count this page.
    form_->BackupPageControl->insertTab(0, tab, QStringLiteral("Copies"));
    form_->BackupPageControl->setCurrentIndex(0);

    // Refresh is a plain slot, while the five actions go through ConnectTask. RefreshCopies also
    // listens to TaskEnded, so it must be harmless to call more than once.
    connect(RefreshCopiesButton, &QPushButton::clicked, this, &BackupDetailTab::RefreshCopies);
    form_->ConnectTask(VerifyCopyButton, [this] { VerifySelected(); });
    form_->ConnectTask(DeleteCopyButton, [this] { DeleteSelected(); });
    form_->ConnectTask(RollForwardButton, [this] { askRollForward(); });
    form_->ConnectTask(ExportTableButton, [this] { askExportTable(); });
    form_->ConnectTask(PutTableButton, [this] { askPutTable(); });
    // The click is handled inside runCopyAction's event loop. It only raises the flag; the work
    // stops when it next asks cancelled(). With no action running, action_ is null and nothing
    // happens.
    connect(CancelCopyActionButton, &QPushButton::clicked, this, [this] {
        if (action_)
            action_->cancel = true;
    });
    // The window's own Cancel ends a copy action too.
    connect(form_->CancelButton, &QPushButton::clicked, this, [this] {
        if (action_)
            action_->cancel = true;
    });
    // The row selected and the folder chosen for Check Data and Restore are one copy.
    connect(CopiesView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QString name = SelectedCopy();
        // A copy the folder list does not hold leaves that list as it is. When syncing_ is set the
        // change came from code, and writing back would start a loop.
        if (!syncing_ && !name.isEmpty())
            if (const int i = form_->BackupDirCombobox->findText(name, Qt::MatchExactly); i >= 0) {
                // setCurrentIndex fires currentTextChanged at once; the flag makes the handler
                // below ignore that echo.
                syncing_ = true;
                form_->BackupDirCombobox->setCurrentIndex(i);
                syncing_ = false;
            }
        // Outside the syncing_ check on purpose: the buttons must follow the selection even when
        // code made the change.
        updateCopyButtons();
    });
    // This signal comes for typed characters too. A half-typed name matches no row, so the
    // selection is cleared and the actions on a copy are switched off until a full name stands
    // there.
    connect(form_->BackupDirCombobox, &QComboBox::currentTextChanged, this, [this](const QString &name) {
        if (syncing_ || name == SelectedCopy())
            return;
        syncing_ = true;
        if (!SelectCopy(name))
            CopiesView->clearSelection();
        syncing_ = false;
    });
    // Read again whenever a run of the window ends, and when the tab is shown.
    connect(form_, &TQuorvexMainForm::TaskEnded, this, &BackupDetailTab::RefreshCopies);
    connect(form_->PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        // This object carries the same object name, but it is a QObject and no widget, so asking
        // for a QWidget passes it over and finds the page.
        if (form_->PageControl1->widget(index) == form_->findChild<QWidget *>(QStringLiteral("BackupDetailTab")))
            RefreshCopies();
    });
    RefreshCopies();
}

// Keeps the chosen name across the reload by text, since row and item numbers may shift when
// copies come or go.
void BackupDetailTab::RefreshCopies() {
    if (action_)
        return; // the action's end reads the folder again
    // The copy chosen stays chosen: a restore after Check Data works on the copy that was checked.
    const QString chosen = form_->BackupDirCombobox->currentText();
    // Reloading the table and the list can fire their change signals with half-filled contents.
    // With the flag up, these cannot replace the name just remembered.
    syncing_ = true;
    copies_->Refresh();
    form_->ListBackupFolders();
    if (const int i = form_->BackupDirCombobox->findText(chosen, Qt::MatchExactly); i >= 0)
        form_->BackupDirCombobox->setCurrentIndex(i);
    else
        form_->BackupDirCombobox->setEditText(chosen);
    if (!SelectCopy(chosen))
        CopiesView->clearSelection();
    syncing_ = false;
    // RollForward is the last column and stretches to the edge, so the loop stops before it.
    for (int c = 0; c < BackupCopiesModel::RollForward; ++c)
        CopiesView->resizeColumnToContents(c);
    RecoveryNote->setVisible(!copies_->KeptLog());
    updateCopyButtons();
}

// Gives the name by value, so an action can keep it while the table is reloaded under it. The row
// is checked against the list before use, in case the selection and the rows do not agree.
QString BackupDetailTab::SelectedCopy() const {
    const QModelIndexList rows = CopiesView->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.first().row() >= copies_->Rows().size())
        return {};
    return copies_->Rows().at(rows.first().row()).info.name;
}

// When the name is not listed the old selection stays; callers that want none clear it themselves.
bool BackupDetailTab::SelectCopy(const QString &name) {
    const int row = copies_->RowOf(name);
    if (row < 0)
        return false;
    CopiesView->selectRow(row);
    return true;
}

// Reads action_, the selection and the rows as they stand, so it has to be called after any of
// them changes.
void BackupDetailTab::updateCopyButtons() {
    const int row = copies_->RowOf(SelectedCopy());
    const bool idle = !action_;
    // The row test comes first and guards at(), as row is -1 when nothing is selected. Verifying
    // and rolling forward need a Complete copy; delete, export and put back are offered for a copy
    // in any state.
    const bool complete = row >= 0 && copies_->Rows().at(row).info.state == BackupCopyInfo::State::Complete;
    RefreshCopiesButton->setEnabled(idle);
    VerifyCopyButton->setEnabled(idle && complete);
    DeleteCopyButton->setEnabled(idle && row >= 0);
    RollForwardButton->setEnabled(idle && complete && copies_->KeptLog());
    ExportTableButton->setEnabled(idle && row >= 0);
    PutTableButton->setEnabled(idle && row >= 0);
    CancelCopyActionButton->setEnabled(!idle);
    CopyProgress->setVisible(!idle);
    CopyTimeLeft->setVisible(!idle);
}

// Assumes the rest goes as fast as the part done. 20 of 100 in 20000 ms gives 20000 * 80 / 20 =
// 80000 ms, which is 80 s, shown as "1 min 20 s left".
QString BackupDetailTab::TimeLeftText(qint64 done, qint64 total, qint64 elapsedMs) {
    // Too early to tell: nothing done yet, or under a second of measuring.
    if (done <= 0 || total <= 0 || done > total || elapsedMs < 1000)
        return {};
    // The added 999 rounds up to a whole second: 30 of 100 in 10000 ms leaves 23333 ms, and 24332
    // / 1000 gives 24. Multiplying before dividing keeps the precision.
    const qint64 left = (elapsedMs * (total - done) / done + 999) / 1000;
    // 59 is shown as "59 s left", 60 as "1 min 0 s left".
    if (left < 60)
        return QStringLiteral("%1 s left").arg(left);
    return QStringLiteral("%1 min %2 s left").arg(left / 60).arg(left % 60);
}

// Returns only when the work has ended, so callers may let their lambdas capture locals by
// reference and read the results afterwards without a lock. Events are handled meanwhile, so other
// slots can run inside this call; those that must not overlap check action_.
void BackupDetailTab::runCopyAction(const std::function<void(CopyAction &)> &work) {
    CopyAction action;
    // Lines reach the list in their order, on the window's thread.
    action.report = [this](const QByteArray &line) {
        // The line is captured by value because the call runs later, on another thread than the
        // one that made it. The work itself must not touch a widget.
        QMetaObject::invokeMethod(this, [this, line] { form_->AddServerInfo(line); }, Qt::QueuedConnection);
    };
    // The tab's own inspection holds a copy's lock: it lets go (the Query tab opens it again).
    if (viewer_.HoldsCopy())
        viewer_.CloseCopy();
    // Set before updateCopyButtons, which reads it, and before any event is handled, so that no
    // click can start a second action.
    action_ = &action;
    updateCopyButtons();
    // A range of 0 to 0 makes the bar show activity without a measure.
    CopyProgress->setRange(0, 0);
    CopyTimeLeft->clear();
    QElapsedTimer clock;
    clock.start();
    // The thread refers to work and action on this call's stack. They stay valid because the loop
    // below does not end before the thread has finished.
    std::unique_ptr<QThread> thread(QThread::create([&work, &action] { work(action); }));
    thread->start();
    // The window's Cancel, or its closing, ends the action too.
    const bool cancelledBefore = form_->CancelRequested();
    // wait returns false after 50 ms if the thread still runs, so events, Cancel and progress are
    // looked at several times a second.
    while (!thread->wait(50)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // A window Cancel that was already set before the start does not count, or it would end
        // this action at once. The Cancel buttons still work then, as they raise the action's own
        // flag.
        if (!cancelledBefore && form_->CancelRequested())
            action.cancel = true;
        // A measured part (a verification's hashing) shows how far it is; what follows it (the
        // tables' check) and what cannot be measured shows as busy.
        const qint64 done = action.done, total = action.total;
        // done starts at -1 and total at 0, so work that reports no progress stays in the busy
        // display, and so does work whose measured part is complete.
        if (total > 0 && done >= 0 && done < total) {
            CopyProgress->setRange(0, 1000);
            // The bar takes an int, which large byte counts exceed, so it runs in thousandths:
            // 3000000000 of 4000000000 gives 750.
            CopyProgress->setValue(int(done * 1000 / total));
            CopyTimeLeft->setText(TimeLeftText(done, total, clock.elapsed()));
        } else {
            CopyProgress->setRange(0, 0);
            CopyTimeLeft->clear();
        }
    }
    // Lines queued just before the thread ended have not been shown yet. Delivering them here puts
    // them ahead of whatever the caller reports next.
    QCoreApplication::sendPostedEvents(this);
    // Must come before RefreshCopies, which returns early while an action is set, and before
    // action goes out of scope, as the Cancel handlers follow this pointer.
    action_ = nullptr;
    // Takes the bar out of its busy mode; any range other than 0 to 0 does that.
    CopyProgress->setRange(0, 1);
    CopyProgress->setValue(0);
    CopyTimeLeft->clear();
    RefreshCopies();
}

bool BackupDetailTab::VerifySelected() {
    const QString name = SelectedCopy();
    if (name.isEmpty() || action_)
        return false;
    const QString folder = form_->ProgramFolder();
    // Starts as Failed, so a run that sets nothing counts as not passed.
    CopyVerifyRun::Result result = CopyVerifyRun::Result::Failed;
    runCopyAction([&](CopyAction &a) {
        CopyVerifyRun run(folder, a.report);
        run.CancelRequested = [&a] { return a.cancelled(); };
        run.Progress = [&a](qint64 done, qint64 total) {
            // total is stored before done, and the window's loop reads done before total. A fresh
            // done is therefore never measured against the total from before it.
            a.total = total;
            a.done = done;
        };
        result = run.Verify(name);
    });
    // A cancelled verification is false too, not just one that found damage.
    return result == CopyVerifyRun::Result::Passed;
}

// Checks and asks on the window's thread first; the worker thread gets the removal only after a
// yes.
bool BackupDetailTab::DeleteSelected() {
    const QString name = SelectedCopy();
    if (name.isEmpty() || action_)
        return false;
    // The tab's own inspection would count as a run holding the copy.
    if (viewer_.HoldsCopy())
        viewer_.CloseCopy();
    // Reads the folder anew instead of using the table's rows, which are as old as the last
    // refresh: a copy may have changed its state since.
    const QList<BackupCopyInfo> listed = ListBackupCopies(form_->ProgramFolder(), false);
    // An empty text means the deletion may go on; otherwise it is the reason, which goes both to
    // the list and to a message.
    if (const QString refusal = DeleteRefusal(listed, name); !refusal.isEmpty()) {
        const QByteArray why = "Delete refused: " + refusal.toLocal8Bit();
        form_->AddServerInfo(why);
        form_->Questions().message(why, IconError);
        return false;
    }
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const BackupCopyInfo &c) { return c.name == name; });
    const QByteArray question = "Delete the backup copy " + name.toLocal8Bit() + " (" +
                                BackupCopyInfo::stateName(it->state) + ", " + BackupSizeText(it->size).toLocal8Bit() +
                                ")? Its files are removed for good.";
    if (!form_->Questions().confirm(question))
        return false;
    bool removed = false;
    const QString folder = form_->ProgramFolder();
    runCopyAction([&](CopyAction &a) {
        QString why;
        removed = RemoveBackupCopy(folder, name, &why);
        a.report(removed ? "Deleted backup copy " + name.toLocal8Bit() : "Delete failed: " + why.toLocal8Bit());
    });
    return removed;
}

// The new copy's name is fetched on the worker thread into made, as the run object ends with the
// lambda.
bool BackupDetailTab::RollForwardSelected(const RollTarget &target) {
    const QString name = SelectedCopy();
    if (name.isEmpty() || action_)
        return false;
    const QString folder = form_->ProgramFolder();
    CopyRollForward::Result result = CopyRollForward::Result::Failed;
    QString made;
    runCopyAction([&](CopyAction &a) {
        CopyRollForward run(folder, a.report);
        run.CancelRequested = [&a] { return a.cancelled(); };
        result = run.Run(name, target);
        made = run.NewCopy();
    });
    // Works only after runCopyAction, whose refresh brings the new copy into the table. Selecting
    // it also moves the folder list, so Check Data and Restore then mean the new copy.
    if (result == CopyRollForward::Result::Done)
        SelectCopy(made);
    return result == CopyRollForward::Result::Done;
}

// The table name is parsed before any thread starts, so a bad name costs nothing. The window's
// database field serves as the database for a name given without one.
bool BackupDetailTab::ExportSelectedTable(const QString &table, const QString &where, const QString &file) {
    const QString name = SelectedCopy();
    if (name.isEmpty() || action_ || file.isEmpty())
        return false;
    QString error;
    const auto parsed = CopyTableName::parse(table, form_->PavixDBEdit->text(), &error);
    if (!parsed) {
        form_->Questions().message("Export: " + error.toLocal8Bit(), IconError);
        return false;
    }
    const QString folder = form_->ProgramFolder();
    bool written = false;
    runCopyAction([&](CopyAction &a) {
        TableExport run(folder, a.report);
        run.CancelRequested = [&a] { return a.cancelled(); };
        run.Where = unicodeToTis620(where);
        // The file is written only if the copy and the table could be opened; after a failed Open,
        // WriteSqlFile is not called.
        written = run.Open(name, *parsed) == TableExport::Result::Done && run.WriteSqlFile(file);
    });
    return written;
}

// Runs as two actions with the connection to the main server made between them on the window's
// thread. The TableExport object lives across both, so what the first one opened is there for the
// second.
bool BackupDetailTab::PutSelectedTableBack(const QString &table, const QString &asName) {
    const QString name = SelectedCopy();
    if (name.isEmpty() || action_)
        return false;
    QString error;
    const auto parsed = CopyTableName::parse(table, form_->PavixDBEdit->text(), &error);
    // The new name falls back to the source table's database, so "ovst_restored" lands beside
    // "ovst" of the same database. If the first name fails, the second is not parsed and error
    // keeps the first message.
    const auto as = parsed ? CopyTableName::parse(asName, tis620ToUnicode(parsed->database), &error) : std::nullopt;
    if (!parsed || !as) {
        form_->Questions().message("Put table back: " + error.toLocal8Bit(), IconError);
        return false;
    }
    // Shows both names in their parsed form, so the user confirms the database that was filled in
    // as well.
    if (!form_->Questions().confirm("Load the table " + parsed->shown() + " of the copy " + name.toLocal8Bit() +
                                    " into the main server as " + as->shown() +
                                    "? A new table is created there; no existing table is changed."))
        return false;
    const QString folder = form_->ProgramFolder();
    // Has its own report function because it outlives a single CopyAction. The lines are queued to
    // the same object, so runCopyAction still delivers the last ones before it returns.
    TableExport run(folder, [this](const QByteArray &line) {
        QMetaObject::invokeMethod(this, [this, line] { form_->AddServerInfo(line); }, Qt::QueuedConnection);
    });
    TableExport::Result result = TableExport::Result::Failed;
    // The copy and its table first: a name that is not there needs no server.
    runCopyAction([&](CopyAction &a) {
        run.CancelRequested = [&a] { return a.cancelled(); };
        result = run.Open(name, *parsed);
    });
    if (result != TableExport::Result::Done)
        return false;
    if (!form_->ConnectMainServerAndMySQL()) {
        form_->AddServerInfo("Put table failed: connecting to the main server");
        return false;
    }
    runCopyAction([&](CopyAction &a) {
        // Set again for this action: the earlier function refers to the first action's flag, which
        // ended with that action.
        run.CancelRequested = [&a] { return a.cancelled(); };
        result = run.PutInto(form_->MainServerMySQLConnection, as->database, as->table);
    });
    return result == TableExport::Result::Done;
}

// Only gathers a target; RollForwardSelected takes the selected copy again and does the checks
// that matter for the run.
void BackupDetailTab::askRollForward() {
    if (SelectedCopy().isEmpty())
        return;
    QDialog dialog(form_);
    dialog.setWindowTitle(QStringLiteral("Roll forward ") + SelectedCopy());
    auto *form = new QFormLayout(&dialog);
    auto *toMoment = new QRadioButton(QStringLiteral("To the moment"));
    auto *moment = new QDateTimeEdit(QDateTime::currentDateTime());
    moment->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    moment->setCalendarPopup(true);
    auto *beforeText = new QRadioButton(QStringLiteral("Just before the statement holding"));
    auto *text = new QLineEdit;
    text->setPlaceholderText(QStringLiteral("DELETE FROM ovst"));
    toMoment->setChecked(true);
    // addRow gives both buttons the dialog as parent, and radio buttons with one parent exclude
    // each other, so no button group is needed.
    form->addRow(toMoment, moment);
    form->addRow(beforeText, text);
    form->addRow(new QLabel(QStringLiteral("A new copy is made beside this one; this one stays as it is.")));
    auto *ok = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(ok, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(ok, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(ok);
    if (dialog.exec() != QDialog::Accepted)
        return;
    RollTarget target;
    if (beforeText->isChecked()) {
        // Blank text ends the request without a message. The trimmed form is used for this test
        // alone; the text is passed on with its spaces as typed.
        if (text->text().trimmed().isEmpty())
            return;
        target.kind = RollTarget::Kind::Before;
        target.text = unicodeToTis620(text->text());
    } else {
        target.kind = RollTarget::Kind::Until;
        target.until = moment->dateTime();
    }
    // The result is not needed here, since the run reports to the server information list itself.
    RollForwardSelected(target);
}

// Asks in two steps, table and condition first, then the file; cancelling either one ends it with
// nothing written. The condition is passed on as typed, and an empty one stands for every row.
void BackupDetailTab::askExportTable() {
    if (SelectedCopy().isEmpty())
        return;
    QDialog dialog(form_);
    dialog.setWindowTitle(QStringLiteral("Export a table of ") + SelectedCopy());
    auto *form = new QFormLayout(&dialog);
    auto *table = new QLineEdit;
    table->setPlaceholderText(QStringLiteral("[database.]table"));
    auto *where = new QLineEdit;
    where->setPlaceholderText(QStringLiteral("every row"));
    form->addRow(QStringLiteral("Table"), table);
    form->addRow(QStringLiteral("Rows where"), where);
    auto *ok = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(ok, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(ok, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(ok);
    if (dialog.exec() != QDialog::Accepted || table->text().trimmed().isEmpty())
        return;
    // Gives an empty name when cancelled, and asks by itself before an existing file is chosen.
    const QString file = QFileDialog::getSaveFileName(form_, QString(), form_->ProgramFolder(), QStringLiteral("SQL (*.sql)"));
    if (!file.isEmpty())
        ExportSelectedTable(table->text().trimmed(), where->text(), file);
}

void BackupDetailTab::askPutTable() {
    if (SelectedCopy().isEmpty())
        return;
    QDialog dialog(form_);
    dialog.setWindowTitle(QStringLiteral("Put a table of ") + SelectedCopy() + QStringLiteral(" back"));
    auto *form = new QFormLayout(&dialog);
    auto *table = new QLineEdit;
    table->setPlaceholderText(QStringLiteral("[database.]table"));
    auto *as = new QLineEdit;
    as->setPlaceholderText(QStringLiteral("a new name, e.g. ovst_restored"));
    form->addRow(QStringLiteral("Table of the copy"), table);
    form->addRow(QStringLiteral("New name on the main server"), as);
    auto *ok = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(ok, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(ok, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(ok);
    // Both names are required. The new one is not filled in from the old, so the user has to
    // choose it.
    if (dialog.exec() != QDialog::Accepted || table->text().trimmed().isEmpty() || as->text().trimmed().isEmpty())
        return;
    PutSelectedTableBack(table->text().trimmed(), as->text().trimmed());
}

BackupDetailTab::~BackupDetailTab() {
    // The server goes down before the sinks it reports to.
    server_.LogSink = nullptr;
    // logSink_ is declared after server_ and therefore destroyed before it. Clearing both pointers
    // and closing here leaves the server nothing to write to once the members go.
    server_.ErrorSink = nullptr;
    server_.close();
}

// Called by the viewer while it sets a copy up, and once more after the opening, so label and
// parameters are right even when the opening stops early.
void BackupDetailTab::showCopySetUp() {
    form_->CurrentBackupFolderLabel->setText(viewer_.CurrentBackupFolderLabel);
    form_->BackupMySQLParamMemo->setPlainText(server_.Params.join(QLatin1Char('\n')));
}

void BackupDetailTab::showError(const SqlStatus &status) {
    // Not modal-blocking: the task has ended, the window goes on.
    auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Quorvex"),
                                maskSecrets(tis620ToUnicode(status.message())), QMessageBox::Ok, form_);
    // open() returns at once, so the box cannot live on the stack; it deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool BackupDetailTab::OpenBackupCopy(const QString &folderName, BackupCopyViewer::Opening how) {
    // Read at each opening, as the field can be edited between two of them.
    viewer_.PavixDB = unicodeToTis620(form_->PavixDBEdit->text());
    // Makes sure that an error found after the opening belongs to this attempt and not to an
    // earlier query.
    server_.clearLastError();
    const bool ok = viewer_.OpenBackupCopy(folderName, how);
    showCopySetUp();
    // What the steps before an error read stays on show.
    form_->VariablesModel->setDataset(
        gridColumns(viewer_.BackupTableVariableCDS, {QStringLiteral("Variable_name"), QStringLiteral("Value")}));
    // Filled on failure as well, with whatever was read until then. The viewer's own problem is
    // shown in preference to the server's last error, and a failure with neither brings up no box.
    form_->TableStatusModel->setDataset(gridColumns(viewer_.BackupTableStatusCDS, tableStatusColumns()));
    if (!ok && !viewer_.Problem().isEmpty())
        showError(SqlStatus::failure(0, viewer_.Problem()));
    else if (!ok && !server_.lastError().ok())
        showError(server_.lastError());
    return ok;
}

// Acts on a listed name alone; text left from a copy that is gone, or typed halfway, does nothing.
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
    // Emptied first, so that after a failure the grid does not show an earlier query's rows under
    // the new text.
    form_->QueryModel->clear();
    BusyCursor busy;
    // Never on the copy itself (after a backup run the server stands on it): on a working duplicate.
    if (!viewer_.InspectCurrentCopy()) {
        showError(SqlStatus::failure(0, viewer_.Problem()));
        return;
    }
    Dataset result;
    // The query goes to the server as TIS-620 bytes, the encoding its messages are read in too.
    const SqlStatus status = server_.query(unicodeToTis620(form_->BackupQueryMemo->toPlainText()), result);
    if (!status) {
        showError(status);
        return;
    }
    form_->QueryModel->setDataset(std::move(result));
    // Comes after setDataset, since the columns depend on the result just put in.
    form_->SetupQueryGridColumns();
}

// An outcome that is neither Failed nor one of the two formats gives false without a message.
bool BackupDetailTab::SaveQueryResult(const QString &fileName) {
    QString error;
    const auto saved = BackupCopyViewer::SaveQueryResult(form_->QueryModel->dataset(), fileName, &error);
    if (saved == BackupCopyViewer::SaveResult::Failed)
        showError(SqlStatus::failure(0, error.toLocal8Bit()));
    return saved == BackupCopyViewer::SaveResult::Binary || saved == BackupCopyViewer::SaveResult::Xml;
}

void BackupDetailTab::SaveQuery() {
    // Without an active result there is nothing to write, so the file dialog is not opened.
    if (!form_->QueryModel->dataset().active())
        return;
    QFileDialog dialog(form_, QString(), form_->ProgramFolder(),
                       QStringLiteral("Binary Dataset (*.cds);;XML Dataset (*.xml)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added to a name typed without an extension: "visits" becomes "visits.CDS".
    dialog.setDefaultSuffix(QStringLiteral("CDS"));
    dialog.selectFile(QStringLiteral("*.cds"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    SaveQueryResult(dialog.selectedFiles().constFirst());
}

} // namespace quorvex
