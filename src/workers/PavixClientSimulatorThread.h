#pragma once
#include "workers/PavixBaseThread.h"
#include "workers/WorkerStatus.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QMutex>
#include <QRandomGenerator>
#include <atomic>
#include <functional>

namespace quorvex {

// Shared by every simulator thread of the process.
// Set by "Stop thread": simulator threads end at the next patient, visit or pass. Cleared when a thread
// is started.
extern std::atomic<bool> StopAllThreads;
// Held only while a thread picks a row that other threads of the same database may also want and
// marks it as taken. Threads on other databases (another one entered while these run) never wait
// for it.
QMutex &SimulatorLock(const QString &host, int port, const QByteArray &database);

// "Check serial": (re)creates the counter function every generator draws its record numbers from.
// Drop "drop function get_serialnumber " first (its error ignored: the function may be missing).
extern const char kCreateGetSerialNumber[];

// An error of the simulator's own making (bad word list, a bound reached), raised like a statement
// error and reported the same way.
class SimulatorError : public std::runtime_error {
public:
    explicit SimulatorError(const QByteArray &message) : std::runtime_error(message.toStdString()) {}
};

// One word list file: its lines as TIS-620 bytes, the first being a header that is never drawn.
struct SimulatorWordList {
    QString fileName;
    QList<QByteArray> lines;
};

// Fills a test Pavix database the way a busy hospital would: new patients (and, as they are built,
// visits, admissions and public-health data), many threads at once against one database.
//
// Randomness: each thread has its own generator, seeded from the system's entropy source, so threads
// started together never draw the same numbers. Every draw and retry is bounded and ends with an error
// that names what ran out. A stop (StopAllThreads or stop()) ends the thread at the next unit of work.
class TPavixClientSimulatorThread : public TPavixBaseThread {
    Q_OBJECT
public:
    explicit TPavixClientSimulatorThread(const PavixConnectionSettings *settings, QObject *parent = nullptr);

    // --- fields set by the window before start ---
    int VisitVariation = 0; // days back over which visits are spread; 0 means 300
    int PCUFlag = 0;
    int ListRow = 0;        // the window's row ID; travels with every status line
    // Where the word lists and picture folders lie (the program folder).
    QString ProgramFolder;

    // --- state ---
    int HNLength = 7;
    SimulatorWordList FirstNameList, LastNameList, PName1List, PName2List, ICD10List, PECodeList;
    QList<QByteArray> DrugUsageList, DrugCodeList;
    QByteArray LastHN;

    // Bounds of the loops that wait for a fresh value.
    int MaxDraws = 200;         // word-list and lookup draws until an unused or non-empty value
    int MaxInsertAttempts = 10; // a patient row that lost its HN, CID or name to another thread
    int PatientCountLimit = 50000;

    QString StatusText() const;
    // The list row's text: database@host:status.
    QString StatusLine() const;
    int ErrorCount() const { return m_errors.load(); }
    int PatientsRegistered() const { return m_patients.load(); }
    int Passes() const { return m_passes.load(); }

    // Both ends of the stop: this thread asked, or every simulator thread.
    bool Stopping() const { return Terminated() || StopAllThreads.load(); }

    void SetStatus(const QString &message);

    // A random line of the list other than its first (the header). Throws SimulatorError when the list
    // has no line after its header, or no non-empty one after MaxDraws draws.
    QByteArray PickLine(const SimulatorWordList &list);
    // The date as text with its Buddhist-era year (Gregorian + 543), by the format codes of the HIS
    // ("eemmdd", "dd/mm/yyyy", ...). Month names come from `locale`. TIS-620 bytes.
    static QByteArray FormatThaiDate(const QString &format, const QDateTime &date, const QLocale &locale = QLocale());
    static QByteArray FormatThaiDate(const QString &format, const QDate &date, const QLocale &locale = QLocale()) {
        return FormatThaiDate(format, QDateTime(date, QTime(0, 0)), locale);
    }
    // An ordinary date format of the HIS (d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz,
    // "..." or '...' literals, m after h is minutes); every other character stays as it is.
    static QByteArray FormatDelphiDate(const QString &format, const QDateTime &date, const QLocale &locale = QLocale());

    // Reads the six word lists from ProgramFolder; throws SimulatorError naming a missing file.
    void LoadWordLists();
    static SimulatorWordList LoadWordList(const QString &path);
    void SeedDoctors();
    void SwitchSerialConnection();

    // Patient registration.
    QByteArray GetNewHN();
    static QByteArray FormatCID(const QByteArray &cid);
    // 12 random digits and their check digit.
    QByteArray RandomCID();
    void RegisterPatient();

    // --- visits ---
    // Creates one outpatient visit with everything a visit produces (rights, diagnoses, screening,
    // appointments, laboratory, items, emergency room, pictures, doctors), resyncs its money and
    // returns its VN. Raises on an error that ends the visit ("Visit regist error : ").
    QByteArray RegisterVisit();
    // A picture of the "pe_image" folder (1.jpg to 12.jpg); throws SimulatorError when MaxDraws draws
    // found none.
    QString PickPEImage();
    // The pass's visits: random 1..10 of them; true when one was written.
    bool RegisterVisits();
    QByteArray LastVN;
    int VisitsRegistered() const { return m_visits.load(); }
    int ResyncErrors() const { return m_resyncErrors.load(); }
    // Public-health register: villages, houses, persons copied from patients (SimulatorPublicHealth.cpp).
    // Each block reports its own errors in the status line and goes on with the next one.
    void SimulateVillageData();
    // Antenatal registrations of young women and services attached to their visits; errors are raised.
    void SimulateAncData();
    // Inpatient admission of a random visit: ipt, iptadm, iptdiag, iptbedmove (SimulatorAdmission.cpp).
    // Returns the AN written, empty when nothing was admitted.
    QByteArray SimulateAdmission();
    // Area code of the hospital: province, district and sub-district of its hospcode row, 6 digits.
    QByteArray HospitalAreaCode();
    // Pause after an error of an admission part or a register block (tests shorten them).
    int AdmissionErrorPauseMs = 5000;
    int RegisterErrorPauseMs = 3000;
    int PersonErrorPauseMs = 1000;

    // One pass of the loop; Execute runs them until stopped. Public for tests.
    void RunPass();

    // Uniform draw from a..b, both included.
    int Random(int a, int b);
    QByteArray RandomDigits(int n);

signals:
    // Every status change, for the window's list (queued: the thread never waits for the window).
    void statusChanged(int listRow, const QString &line);

protected:
    void run() override;

private:
    QByteArray stripName(const QByteArray &s) const;
    QVariant value(const QByteArray &statement, const QByteArrayList &values = {});
    // The next number of a serial that no row of table.column holds yet; a bounded number of draws.
    int FreeSerialNumber(const QByteArray &serialName, const QByteArray &table, const QByteArray &column);
    QByteArray text(const QByteArray &statement, const QByteArrayList &values = {});
    bool pauseMs(int ms);
    void noteError(const QString &message);
    // Register blocks: run `block`, report its error as the status line and pause.
    void registerBlock(const std::function<void()> &block);
    void addVillage(const QByteArray &name, const QByteArray &moo, const QByteArray &code6, bool outside);
    bool addPerson();
    QVariant optionalValue(const QByteArray &statement, const QByteArrayList &values = {});
    QTime randomTimeOfDay();
    // The admission parts; each reports its own error.
    bool admissionPart(const char *prefix, const std::function<void()> &part);

    QRandomGenerator m_rng;
    WorkerStatus m_status;
    std::atomic<int> m_errors{0};
    std::atomic<int> m_patients{0};
    std::atomic<int> m_passes{0};
    // Steps after the visit row: diagnoses to doctors seen.
    void writeVisitDetails(const QByteArray &vn, const QByteArray &hn, const QDate &date, const QTime &time);
    // Whether drugitems / nondrugitems carry a unitprice column. Our test schema has one, a hospital's
    // own database does not: the items are priced only where it is there. Read once per connection.
    struct ItemPriceColumns {
        bool known = false;
        bool drug = false;
        bool nondrug = false;
    };
    const ItemPriceColumns &itemPriceColumns();
    ItemPriceColumns m_priceColumns;
    std::atomic<int> m_visits{0};
    std::atomic<int> m_resyncErrors{0};
};

} // namespace quorvex
