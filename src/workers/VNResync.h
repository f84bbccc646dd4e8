#pragma once
#include "common/Money.h"
#include "workers/PavixBaseThread.h"

#include <QDate>
#include <QHash>
#include <atomic>

namespace quorvex {

// Recomputes the derived rows of one outpatient visit (VN) from its recorded rows, as the HIS client
// does after a visit is edited: the patient's last visit, ovst_seq, vn_stat, inc_opd_stat, incoth,
// the item sums of opitemrece, opitemrece_summary, opitemrece_charge and opd_monitor.
//
// The creator owns the thread: it sets VN, starts it and waits for it (or runs Recompute on its own
// thread). Money is exact (Money, ten-thousandths); item totals are rounded once with RoundMoney.
// Two resyncs of one VN never interleave: each holds a server lock named after the VN. A deadlock
// restarts the whole recompute, at most ResyncAttempts times. Every error is logged with the VN and
// step and counted (ErrorCount); the ones the recompute goes on after are counted as well.
class TVNResync : public TPavixBaseThread {
    Q_OBJECT
public:
    explicit TVNResync(const PavixConnectionSettings *settings, QObject *parent = nullptr);
    ~TVNResync() override;

    QByteArray VN;

    // Settings read at the start of the recompute. The income lists are held as items.
    QByteArrayList IncomeDrugList, IncomeNondrugList, ProvinceHospitalList;
    QByteArray FirstDrugIncome, AccountIncome, NurseServiceIncome, DefaultItemIncome;
    bool AccountIncomeSet = false;

    struct PriceItem {
        QByteArray income;
        QVariant cost;
    };
    QHash<QByteArray, PriceItem> ItemPriceTable;

    int ResyncAttempts = 3;
    int LockWaitSeconds = 60;

    // The number of resync threads between the start and the end of their bodies, in this process.
    static int ResyncThreadCount();

    // Connects when needed and recomputes VN here, on the calling thread. False after an error that
    // ended it (logged, counted, LastError); the thread body runs this.
    bool Recompute();

    int ErrorCount() const { return m_errors.load(); }
    QString LastError() const;
    // Where the recompute last was, for messages: "C11 items", ...
    QByteArray Step() const { return m_step; }

    // Parses a setting list of income codes ("'01','02'", "01,02", "\"03\"") into its items: blanks and
    // quotes around each item dropped, empty items left out.
    static QByteArrayList ParseCodeList(const QByteArray &text);
    // The items quoted for an SQL "in (...)", or empty when there are none.
    static QByteArray QuotedList(const QByteArrayList &items);
    // Calendar difference in whole years, months and days (from <= to).
    struct YMD {
        int years = 0, months = 0, days = 0;
    };
    static YMD CalendarDifference(const QDate &from, const QDate &to);

signals:
    // The two messages meant for the user ("Invalid Paidst ...", an error of the region step).
    void userMessage(const QString &text);

protected:
    void run() override;

private:
    void recomputeOnce();
    void readSettings();
    void perVisit(Dataset &visit, int row);
    void items(const Dataset &visit, int row, const QByteArray &visitPaidst);
    void incoth(const Dataset &visit, int row);
    void statisticsMoney(Dataset &stat, Dataset &inc);
    void monitoring();

    QVariant value(const QByteArray &statement, const QByteArrayList &values = {});
    QByteArray text(const QByteArray &statement, const QByteArrayList &values = {});
    Money money(const QByteArray &statement, const QByteArrayList &values = {});
    void exec(const QByteArray &statement, const QByteArrayList &values = {});
    Dataset rows(const QByteArray &statement, const QByteArrayList &values = {});
    // Writes `ds` back when it has changes; a refused write raises unless `mayFail` (then logged, counted).
    void write(Dataset &ds, const QByteArray &select, bool mayFail = false);
    // Runs f; an error is logged with the step, counted, and the recompute goes on.
    template <typename F> void guarded(const char *what, F f);
    void setStep(const char *step) { m_step = step; }
    void noteError(const QByteArray &step, const QString &message);

    std::atomic<int> m_errors{0};
    mutable QMutex m_errorLock;
    QString m_lastError;
    QByteArray m_step;
    QByteArray m_vn; // VN as checked at the start
};

} // namespace quorvex
