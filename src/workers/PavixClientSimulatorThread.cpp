/*
 * Fills a hospital database with random but plausible test data from a worker thread. The run
 * starts by connecting, loading the word lists and seeding doctors, then repeats passes until a
 * stop: patients first, then visits, admissions and register data. Each patient is one row that
 * has to win its HN, CID and name against other threads, followed by dependent rows keyed by that
 * HN. Record numbers come from counters in the database, while texts and choices come from the
 * thread's own generator, word lists and random lookups. Errors travel as exceptions to the pass
 * or the run loop, which counts them, shows them in the status and pauses before going on.
 */
#include "workers/PavixClientSimulatorThread.h"

#include "common/Tis620.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <algorithm>
#include <map>
#include <tuple>

namespace quorvex {

std::atomic<bool> StopAllThreads{false};

// An empty name is counted under 'test'. When a name has no row with a number, its null rows are
// removed and a row with 0 is inserted, so the update that follows always has a row to raise: the
// first call for a new name returns 1, the next one 2.
const char kCreateGetSerialNumber[] =
    "create function get_serialnumber(param1 varchar(150)) returns int DETERMINISTIC READS SQL DATA  begin   "
    "declare serial_exist int;   declare xserial_no  int;   if param1='' then      select 'test' into param1;   end "
    "if;    select count(serial_no) into serial_exist from serial where name = param1 and serial_no is not null;   "
    "if serial_exist = 0 then   delete from serial where name = param1 and serial_no is null;   insert into serial "
    "(name,serial_no) values (param1,0);   end if;   update serial set serial_no = serial_no + 1 where name = "
    "param1;   select serial_no into xserial_no from serial where name = param1;   return xserial_no;  end; ";

// The guard protects only the map and is released on return; the caller locks the returned mutex
// itself. A std::map never moves its nodes, so the reference stays valid while other threads add
// entries, and no entry is ever erased. The host is lowered so that two spellings of one host
// share a lock, but the database name is compared byte for byte.
QMutex &SimulatorLock(const QString &host, int port, const QByteArray &database) {
    static QMutex guard;
    static std::map<std::tuple<QString, int, QByteArray>, QMutex> locks;
    QMutexLocker g(&guard);
    return locks[{host.toLower(), port, database}];
}

namespace {

// Server and simulator messages carry TIS-620 bytes (Thai names, values of the statement).
QString message(const std::exception &e) { return tis620ToUnicode(QByteArray(e.what())); }

// Looks for the wording of MySQL's duplicate-key error. The registration loops retry with fresh
// numbers on this error alone and raise any other refusal at once.
bool isDuplicateKey(const QByteArray &error) { return error.contains("Duplicate entry"); }

// The numbered pictures (1.jpg, 2.jpg, ...) of a folder, by number.
QList<int> numberedPictures(const QString &folder, int highest) {
    QList<int> found;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.jpg")}, QDir::Files)) {
        bool ok = false;
        const int n = QStringView(name).chopped(4).toInt(&ok);
        // The name must equal the number written back, because callers rebuild the file name from
        // the number. This refuses "01.jpg", and also "1.JPG", which the case-insensitive filter
        // lets through.
        if (ok && n >= 1 && n <= highest && name == QString::number(n) + QLatin1String(".jpg"))
            found << n;
    }
    // The folder listing is ordered by name, with 10.jpg before 2.jpg, so the numbers are sorted
    // again by value.
    std::sort(found.begin(), found.end());
    return found;
}

QByteArray readPicture(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw SimulatorError("Cannot read picture " + path.toUtf8() + ": " + f.errorString().toUtf8());
    return f.readAll();
}

} // namespace

TPavixClientSimulatorThread::TPavixClientSimulatorThread(const PavixConnectionSettings *settings, QObject *parent)
    : TPavixBaseThread(settings, parent), ProgramFolder(QDir::currentPath()), m_rng(QRandomGenerator::securelySeeded()) {}

// ---- status ----

QString TPavixClientSimulatorThread::StatusText() const { return m_status.text(); }

QString TPavixClientSimulatorThread::StatusLine() const {
    QString line = WorkerStatus::line(DatabaseName, HostName, StatusText());
    if (const int errors = m_errors.load())
        line += QStringLiteral("  [errors: %1]").arg(errors);
    return line;
}

// The text is stored before the signal goes out, since StatusLine() builds the emitted line from
// the stored status.
void TPavixClientSimulatorThread::SetStatus(const QString &message) {
    m_status.set(message);
    emit statusChanged(ListRow, StatusLine());
}

// Counts and logs only. Callers run it before SetStatus so that the line sent to the window
// already includes the new error in its count.
void TPavixClientSimulatorThread::noteError(const QString &message) {
    ++m_errors;
    qCWarning(lcWorkers).noquote() << message;
}

bool TPavixClientSimulatorThread::pauseMs(int ms) {
    QDeadlineTimer deadline(ms);
    // The wait is cut into slices of at most 50 ms so that a stop is noticed soon, even during a
    // pause of several seconds. The result is false when a stop ended the wait or came by its end.
    while (!Stopping() && !deadline.hasExpired())
        pause(int(qMin<qint64>(deadline.remainingTime(), 50)));
    return !Stopping();
}

// ---- random draws ----

int TPavixClientSimulatorThread::Random(int a, int b) { return a + int(m_rng.bounded(quint32(b - a + 1))); }

// The result is text, so leading zeros are kept and the length is exactly n.
QByteArray TPavixClientSimulatorThread::RandomDigits(int n) {
    QByteArray digits;
    for (int i = 0; i < n; ++i)
        digits += char('0' + Random(0, 9));
    return digits;
}

// The line is returned as it stands in the file, blanks and quotes included; callers that need a
// plain name pass it through stripName().
QByteArray TPavixClientSimulatorThread::PickLine(const SimulatorWordList &list) {
    const qsizetype count = list.lines.size();
    if (count < 2)
        throw SimulatorError("Word list " + list.fileName.toUtf8() + " has no line after its header line");
    for (int attempt = 0; attempt < MaxDraws; ++attempt) {
        int index = int(m_rng.bounded(quint32(count)));
        if (index == 0)
            index = 1;
        if (!list.lines[index].trimmed().isEmpty())
            return list.lines[index];
    }
    throw SimulatorError("Word list " + list.fileName.toUtf8() + ": no non-empty line found in " +
                         QByteArray::number(MaxDraws) + " draws");
}

// Blanks are trimmed before the quotes and slashes are dropped, so a blank that stood just inside
// a quote remains. The result is empty when the line held nothing but such characters.
QByteArray TPavixClientSimulatorThread::stripName(const QByteArray &s) const {
    QByteArray out;
    for (char c : s.trimmed())
        if (c != '\'' && c != '"' && c != '\\' && c != '/')
            out += c;
    return out;
}

// Each round takes a new number from the counter, so a number already in use is skipped for good:
// if 41 is taken, the next round tests 42. Table and column are pasted into the statement as they
// are and must be fixed identifiers; only the number goes in as a value.
int TPavixClientSimulatorThread::FreeSerialNumber(const QByteArray &serialName, const QByteArray &table,
                                                  const QByteArray &column) {
    for (int draw = 0; draw < MaxDraws; ++draw) {
        const int id = GetSerialNumber(serialName);
        if (value("select count(*) as cc from " + table + " where " + column + " = {1}", {QByteArray::number(id)})
                .toLongLong() == 0)
            return id;
    }
    throw SimulatorError("No free " + serialName + " in " + QByteArray::number(MaxDraws) + " numbers");
}

QVariant TPavixClientSimulatorThread::value(const QByteArray &statement, const QByteArrayList &values) {
    // Starts invalid. If the call leaves it so, toLongLong() in the count checks reads it as 0 and
    // text() returns an empty array.
    QVariant v;
    GetSQLValueWith(statement, values, v);
    return v;
}

QByteArray TPavixClientSimulatorThread::text(const QByteArray &statement, const QByteArrayList &values) {
    const QVariant v = value(statement, values);
    if (!v.isValid())
        return {};
    // Bytes are passed on unchanged. Going through QString would decode them as UTF-8 and damage
    // TIS-620 text.
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    // Dates become yyyy-MM-dd whatever the locale, the form MySQL reads.
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(Qt::ISODate).toLatin1();
    return v.toString().toUtf8();
}

// ---- Buddhist-era dates ----

QByteArray TPavixClientSimulatorThread::FormatDelphiDate(const QString &format, const QDateTime &date, const QLocale &locale) {
    const QDate d = date.date();
    const QTime t = date.time();
    QString out;
    const qsizetype n = format.size();
    // Decides whether a following m means minutes. Separators and quoted literals leave it alone,
    // so the colon in "hh:mm" does not break the link; every format code other than h clears it.
    bool lastWasHour = false;
    // Length of the run of one letter from i, upper and lower case counted together, so "Dd" is a
    // run of two.
    auto run = [&](qsizetype i, QChar c) {
        qsizetype j = i;
        while (j < n && format[j].toLower() == c)
            ++j;
        return j - i;
    };
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    for (qsizetype i = 0; i < n;) {
        const QChar ch = format[i];
        const QChar c = ch.toLower();
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            // A literal without its closing quote takes the rest of the format, and i then moves
            // to n, which ends the loop.
            const qsizetype end = format.indexOf(ch, i + 1);
            const qsizetype stop = end < 0 ? n : end;
            out += format.mid(i + 1, stop - i - 1);
            i = end < 0 ? n : end + 1;
            continue;
        }
        if (c == QLatin1Char('d')) {
            const qsizetype k = run(i, c);
            if (k == 1)
                out += QString::number(d.day());
            else if (k == 2)
                out += two(d.day());
            else if (k == 3)
                out += locale.dayName(d.dayOfWeek(), QLocale::ShortFormat);
            else
                out += locale.dayName(d.dayOfWeek(), QLocale::LongFormat);
            i += k;
            lastWasHour = false;
        } else if (c == QLatin1Char('m')) {
            const qsizetype k = run(i, c);
            // Only m and mm can be minutes. A run of three or more is a month name even straight
            // after an hour.
            if (lastWasHour && k <= 2)
                out += k == 1 ? QString::number(t.minute()) : two(t.minute());
            else if (k == 1)
                out += QString::number(d.month());
            else if (k == 2)
                out += two(d.month());
            else if (k == 3)
                out += locale.monthName(d.month(), QLocale::ShortFormat);
            else
                out += locale.monthName(d.month(), QLocale::LongFormat);
            i += k;
            lastWasHour = false;
        } else if (c == QLatin1Char('y')) {
            const qsizetype k = run(i, c);
            // One or two letters give the last two digits, three or more the full year: for 2024,
            // "yy" gives 24 and "yyy" gives 2024.
            out += k <= 2 ? two(d.year() % 100) : QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
            i += k;
            lastWasHour = false;
        } else if (c == QLatin1Char('h')) {
            const qsizetype k = run(i, c);
            out += k == 1 ? QString::number(t.hour()) : two(t.hour());
            i += k;
            lastWasHour = true;
        } else if (c == QLatin1Char('n') || c == QLatin1Char('s')) {
            const qsizetype k = run(i, c);
            const int v = c == QLatin1Char('n') ? t.minute() : t.second();
            out += k == 1 ? QString::number(v) : two(v);
            i += k;
            lastWasHour = false;
        } else if (c == QLatin1Char('z')) {
            const qsizetype k = run(i, c);
            // Fewer than three letters print the milliseconds without padding, so 7 ms is "7" with
            // "z" and "007" with "zzz".
            out += k >= 3 ? QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0')) : QString::number(t.msec());
            i += k;
            lastWasHour = false;
        } else {
            out += ch;
            ++i;
        }
    }
    return unicodeToTis620(out);
}

// Replaces the year code with Buddhist-era digits and leaves the rest to FormatDelphiDate(). For 5
// March 2024 the year is 2567: "eemmdd" becomes "67mmdd" and then 670305, and "dd/mm/yyyy" becomes
// 05/03/2567. Once an "ee" is found, y codes in the same format are left alone and print the
// Gregorian year.
QByteArray TPavixClientSimulatorThread::FormatThaiDate(const QString &format, const QDateTime &date, const QLocale &locale) {
    const QString be = QString::number(date.date().year() + 543);
    const QString be2 = be.right(2);
    QString f = format;
    // The Buddhist-era year goes in as digits, which the date format keeps as they are.
    if (f.contains(QLatin1String("ee"))) {
        // The four-letter code is tested first because it also contains "ee"; replaced in pairs,
        // it would print 6767 instead of 2567.
        if (f.contains(QLatin1String("eeee")))
            f.replace(QLatin1String("eeee"), be);
        else
            f.replace(QLatin1String("ee"), be2);
    } else if (f.contains(QLatin1String("yyyy"))) {
        f.replace(QLatin1String("yyyy"), be);
    } else if (f.contains(QLatin1String("yy"))) {
        f.replace(QLatin1String("yy"), be2);
    }
    return FormatDelphiDate(f, date, locale);
}

// ---- inputs ----

SimulatorWordList TPavixClientSimulatorThread::LoadWordList(const QString &path) {
    SimulatorWordList list;
    list.fileName = QFileInfo(path).fileName();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw SimulatorError("Cannot read word list " + path.toUtf8() + ": " + f.errorString().toUtf8());
    QByteArray all = f.readAll();
    // Without this the split would add an empty line after the final line break. Blank lines
    // further up are kept, and PickLine() draws again when it meets one.
    if (all.endsWith('\n'))
        all.chop(1);
    // Splitting an empty array would give one empty line; returning here leaves the list with no
    // lines at all, so the entry check of LoadWordLists() refuses it.
    if (all.isEmpty())
        return list;
    for (QByteArray line : all.split('\n')) {
        // Files with CRLF line ends would otherwise carry the carriage return into names and
        // codes.
        if (line.endsWith('\r'))
            line.chop(1);
        list.lines << line;
    }
    return list;
}

void TPavixClientSimulatorThread::LoadWordLists() {
    const QDir dir(ProgramFolder);
    // Lists and file names are paired by position, so both arrays must keep the same order and
    // length as the loop bound.
    SimulatorWordList *lists[] = {&FirstNameList, &LastNameList, &PName1List, &PName2List, &ICD10List, &PECodeList};
    const char *names[] = {"fname.txt", "lname.txt", "pname1.txt", "pname2.txt", "icd10.txt", "pe_code.txt"};
    for (int i = 0; i < 6; ++i) {
        *lists[i] = LoadWordList(dir.filePath(QString::fromLatin1(names[i])));
        const auto &lines = lists[i]->lines;
        // The header is skipped, and qMin keeps the start within an empty list. Checking here
        // makes a useless file fail at the start of the run instead of in the middle of a patient.
        if (std::none_of(lines.begin() + qMin<qsizetype>(1, lines.size()), lines.end(),
                         [](const QByteArray &l) { return !l.trimmed().isEmpty(); }))
            throw SimulatorError(QByteArray("Word list ") + names[i] + " has no entries after its header line");
    }
}

void TPavixClientSimulatorThread::SeedDoctors() {
    if (value("select count(*) as cc from doctor").toLongLong() != 0 || Stopping())
        return;
    // The table is empty at this point; the query is there to give the dataset its columns for the
    // rows appended below.
    Dataset doctors;
    GetSQLData("select * from doctor", doctors);
    auto anyLine = [this](const SimulatorWordList &list) {
        for (int attempt = 0; attempt < MaxDraws; ++attempt) {
            // A line may be blank or lose everything in stripName(), so the draw is repeated until
            // some text is left.
            const QByteArray line = stripName(list.lines.value(Random(0, int(list.lines.size()) - 1)));
            if (!line.isEmpty())
                return line;
        }
        throw SimulatorError("Word list " + list.fileName.toUtf8() + " gave no name for a doctor");
    };
    for (int i = 1; i <= 20; ++i) {
        const int row = doctors.appendRow();
        // The codes are the fixed values 0001 to 0020, the same in every thread, so of several
        // threads seeding at once the later ones collide with the first.
        doctors.setValue(row, "code", PadZero(QByteArray::number(i), 4));
        doctors.setValue(row, "name", anyLine(FirstNameList) + " " + anyLine(LastNameList));
        doctors.setValue(row, "licenseno", RandomDigits(10));
        doctors.setValue(row, "active", QByteArray("Y"));
    }
    const PavixApplyResult r = ApplyDelta(doctors, "select * from doctor");
    // Threads started together all find the table empty; the first one's doctors serve them all.
    if (!r.ok() && !Stopping() && value("select count(*) as cc from doctor").toLongLong() == 0)
        throw SimulatorError("The doctors could not be written: " + r.error);
}

// Moves only the connection used for the counters to the address of cluster node 1; the data
// connection is not touched. It runs after Connect() and before the run draws its first counter
// number.
void TPavixClientSimulatorThread::SwitchSerialConnection() {
    try {
        Dataset node;
        GetSQLData("select * from kav_cluster_server where cluster_node_id = 1", node);
        if (node.rowCount() == 0 || node.fieldIndex("cluster_ip_address") < 0 || !SerialConnection)
            return;
        const QString address = QString::fromLatin1(node.value(0, "cluster_ip_address").toByteArray()).trimmed();
        // The switch is made only when the node's address starts with the same five characters as
        // HostName, a rough test that both lie in the same network. A host given by name will
        // normally not match and keeps its connection.
        if (address.isEmpty() || address.left(5) != HostName.left(5))
            return;
        qCInfo(lcWorkers).noquote() << "Switch serial connection to : " + address;
        SerialConnection->close();
        SerialConnection->Host = address;
    } catch (const std::exception &) {
        // without a cluster table the counters stay on the primary server
    }
}

// ---- patient registration ----

QByteArray TPavixClientSimulatorThread::FormatCID(const QByteArray &cid) {
    // 17 characters is the size of the finished form, 13 digits and 4 dashes, so such a value is
    // returned as it is. Any length other than 17 or 13 gives an empty result.
    if (cid.size() == 17)
        return cid;
    if (cid.size() != 13)
        return {};
    // Groups of 1, 4, 5, 2 and 1 digits: 1234567890123 becomes 1-2345-67890-12-3.
    return cid.left(1) + "-" + cid.mid(1, 4) + "-" + cid.mid(5, 5) + "-" + cid.mid(10, 2) + "-" + cid.mid(12, 1);
}

// The twelve digits are weighted 13 down to 2, and the check digit is the last digit of 11 minus
// the sum modulo 11. For eleven zeros and a 1 the sum is 2 and the digit 9; remainders 0 and 1
// give 11 and 10, hence the digits 1 and 0.
QByteArray TPavixClientSimulatorThread::RandomCID() {
    const QByteArray digits = RandomDigits(12);
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (digits[i] - '0') * (13 - i);
    return digits + QByteArray::number(11 - sum % 11).right(1);
}

QByteArray TPavixClientSimulatorThread::GetNewHN() {
    // Numbers already taken (rows imported beside the counter) are skipped; a long run of them ends
    // with an error rather than a loop without end.
    const int bound = 10000;
    for (int attempt = 0; attempt < bound; ++attempt) {
        // Padded to HNLength, so counter value 123 gives 0000123 with a length of 7. The number is
        // used up even when a stop or a taken HN follows.
        const QByteArray hn = PadZero(QByteArray::number(GetSerialNumber("PCU-HN")), HNLength);
        if (Stopping())
            throw SimulatorError("Stopped");
        if (value("select count(*) as cc from patient where hn = {1}", {hn}).toLongLong() == 0)
            return hn;
    }
    throw SimulatorError("No free HN among the next " + QByteArray::number(bound) + " numbers of PCU-HN");
}

// The patient row is written first and settled against other threads, because everything after it
// refers to its HN. A throw later on leaves the rows written so far in place; only a loss to
// another thread removes the patient row again.
void TPavixClientSimulatorThread::RegisterPatient() {
    QByteArray hn = GetNewHN();
    SetStatus(QStringLiteral("Register patient ") + QString::fromLatin1(hn) + QStringLiteral(" total = ") +
              QString::fromUtf8(text("select count(*) as cc from patient")));

    // Chronic clinics are chosen first; their rows are written once the patient is there.
    QList<QByteArray> clinics;
    if (value("select count(*) as cc from clinic where chronic=\"Y\"").toLongLong() > 0) {
        // The two draws are independent and may give the same clinic, which then gets two
        // membership rows with different numbers.
        for (int i = 0; i < 2; ++i)
            clinics << text("select clinic from clinic where chronic=\"Y\"  ORDER BY RAND() LIMIT 0,1");
    }
    QByteArrayList clinicItems;
    for (const QByteArray &clinic : clinics)
        clinicItems << "'" + text("select name from clinic where clinic = {1}", {clinic}) + "'";
    QByteArray clinicNames = CleanList(clinicItems.isEmpty() ? QByteArray("''") : clinicItems.join(','));
    clinicNames.replace('"', QByteArray()).replace('\'', QByteArray());

    // The patient row. Another thread may write the same name or CID between our check and our insert:
    // after the insert, a row of another HN with either one makes us take ours back and draw again.
    QByteArray cid;
    // Each round builds a whole new row with freshly drawn values. The HN is kept from round to
    // round unless the insert fails on a duplicate key.
    for (int attempt = 1;; ++attempt) {
        if (Stopping())
            throw SimulatorError("Stopped");
        Dataset p;
        // "limit 0" fetches the columns without any patient, so the appended row is the only one
        // in the delta.
        GetSQLData("select * from patient limit 0", p);
        const int row = p.appendRow();
        auto set = [&](const char *field, const QVariant &v) { p.setValue(row, QString::fromLatin1(field), v); };
        set("pvx_guid", NewGUID());
        set("hn", hn);
        QByteArray first, last;
        for (int draw = 0;; ++draw) {
            if (draw >= MaxDraws)
                throw SimulatorError("No unused first and last name found in " + QByteArray::number(MaxDraws) + " draws");
            first = stripName(PickLine(FirstNameList));
            last = stripName(PickLine(LastNameList));
            if (value("select count(*) as cc from patient where fname={1} and lname = {2}", {first, last}).toLongLong() == 0)
                break;
        }
        set("fname", first);
        set("lname", last);
        set("occupation", text("select occupation from occupation ORDER BY RAND() LIMIT 0,1"));
        // Kept in a variable because the title must fit it: code 1 draws from PName1List, every
        // other code from PName2List.
        const QByteArray sex = text("select code from sex ORDER BY RAND() LIMIT 0,1");
        set("sex", sex);
        set("religion", text("select religion from religion ORDER BY RAND() LIMIT 0,1"));
        set("citizenship", text("select nationality from nationality ORDER BY RAND() LIMIT 0,1"));
        set("nationality", text("select nationality from nationality ORDER BY RAND() LIMIT 0,1"));
        set("pttype", text("select pttype from pttype ORDER BY RAND() LIMIT 0,1"));
        static const char *const groups[] = {"A", "B", "AB", "O"};
        set("bloodgrp", QByteArray(groups[Random(0, 3)]));
        set("addrpart", QByteArray::number(Random(1, 150)));
        set("moopart", QByteArray::number(Random(1, 20)));
        set("pname", PickLine(sex == "1" ? PName1List : PName2List));
        set("hometel", "0" + RandomDigits(2) + "-" + RandomDigits(6));
        for (int draw = 0;; ++draw) {
            if (draw >= MaxDraws)
                throw SimulatorError("No unused CID found in " + QByteArray::number(MaxDraws) + " draws");
            cid = RandomCID();
            if (value("select count(*) as cc from patient where cid={1}", {cid}).toLongLong() == 0)
                break;
        }
        set("cid", cid);
        QByteArray chw, amp, tmb;
        for (int draw = 0;; ++draw) {
            if (draw >= MaxDraws)
                throw SimulatorError("No province, district and sub-district found in thaiaddress in " +
                                     QByteArray::number(MaxDraws) + " draws");
            // Each level is looked up within the one above. A province without districts leaves
            // amp empty and so tmb too, which is why testing tmb alone is enough to reject the
            // whole triple.
            chw = text("select chwpart from thaiaddress where codetype=\"1\" ORDER BY RAND() LIMIT 0,1");
            amp = text("select amppart from thaiaddress where chwpart={1} and codetype=\"2\" ORDER BY RAND() LIMIT 0,1", {chw});
            tmb = text("select tmbpart from thaiaddress where chwpart={1} and amppart={2} and codetype=\"3\" ORDER BY "
                       "RAND() LIMIT 0,1",
                       {chw, amp});
            // A stop may leave the loop with an empty sub-district; the check before the insert
            // throws then, so such a row is not written.
            if (!tmb.trimmed().isEmpty() || Stopping())
                break;
        }
        set("chwpart", chw);
        set("amppart", amp);
        set("tmbpart", tmb);
        set("birthday", QDate::currentDate().addDays(-Random(0, 36499)));
        set("drugallergy", text("select genericname from drugstdgeneric ORDER BY RAND() LIMIT 0,1"));
        set("marrystatus", text("select code from marrystatus ORDER BY RAND() LIMIT 0,1"));
        set("clinic", clinicNames);
        set("oldcode", QByteArray("-"));
        if (Stopping())
            throw SimulatorError("Stopped");

        const PavixApplyResult r = ApplyDelta(p, "select * from patient limit 0");
        // Tested before the result, so a write cut short by stop() is not reported as a refused
        // patient. StopAllThreads is left out on purpose here: a row already written is completed.
        if (Terminated())
            throw SimulatorError("Stopped");
        if (!r.ok()) {
            // Another row already holds a unique value of ours, so a new HN is taken and the row
            // drawn again. On the last attempt the error is raised instead.
            if (isDuplicateKey(r.error) && attempt < MaxInsertAttempts) {
                hn = GetNewHN();
                continue;
            }
            throw SimulatorError("Patient " + hn + " was refused: " + r.error);
        }
        // Looks for rows of other patients only, since our own row is now in the table and would
        // match itself. Two threads that see each other's row may both withdraw; each then draws
        // new values, at the cost of one attempt.
        if (value("select count(*) as cc from patient where hn <> {1} and (cid = {2} or (fname = {3} and lname = {4}))",
                  {hn, cid, first, last})
                .toLongLong() == 0)
            break;
        Dataset none;
        GetSQLDataWith("delete from patient where hn = {1}", {hn}, none);
        // Checked after the delete, so that giving up leaves no patient row behind.
        if (attempt >= MaxInsertAttempts)
            throw SimulatorError("Patient " + hn + ": name or CID taken by other threads " +
                                 QByteArray::number(attempt) + " times");
    }

    // From here on the patient is finished even when StopAllThreads comes meanwhile (a unit takes well
    // under a second); only stop() of this thread cuts it short.

    // Chronic-clinic memberships.
    if (!clinics.isEmpty() && value("select count(*) as cc from clinicmember where hn = {1}", {hn}).toLongLong() == 0) {
        // A refused batch is rebuilt from an empty dataset with new numbers; sending the old rows
        // again would meet the same duplicate key.
        for (int attempt = 1;; ++attempt) {
            Dataset cm;
            GetSQLData("select * from clinicmember limit 0", cm);
            for (const QByteArray &clinic : clinics) {
                // The check sees only rows already in the table. The rows of this batch differ
                // from each other because the counter moves on with every call.
                const int id = FreeSerialNumber("clinicmember_id", "clinicmember", "clinicmember_id");
                const int row = cm.appendRow();
                cm.setValue(row, "clinicmember_id", id);
                cm.setValue(row, "clinic", clinic);
                cm.setValue(row, "hn", hn);
                cm.setValue(row, "regdate", QDate::currentDate().addDays(-Random(0, 1824)));
            }
            const PavixApplyResult r = ApplyDelta(cm, "select * from clinicmember limit 0");
            if (r.ok() || Terminated())
                break;
            if (!isDuplicateKey(r.error) || attempt >= MaxInsertAttempts)
                throw SimulatorError("Clinic members of " + hn + " were refused: " + r.error);
        }
    }

    // Identification card.
    {
        Dataset card;
        GetSQLDataWith("select * from ptcardno where hn = {1} and cardtype=\"01\"", {hn}, card);
        // A card that is already there is left as it is; a dataset that did not open is skipped
        // too.
        if (card.active() && card.rowCount() == 0) {
            // The CID is read back from the table so that the card shows what was stored there.
            // FormatCID() leaves the card number empty unless that value has 13 or 17 characters.
            const QByteArray storedCid = text("select cid from patient where hn = {1}", {hn});
            const int row = card.appendRow();
            card.setValue(row, "hn", hn);
            card.setValue(row, "cardno", FormatCID(storedCid));
            card.setValue(row, "cardtype", QByteArray("01"));
            const PavixApplyResult r = ApplyDelta(card, "select * from ptcardno");
            if (!r.ok() && !Terminated())
                throw SimulatorError("Card of " + hn + " was refused: " + r.error);
        }
    }

    // Photograph: a picture drawn among those present (patient_image first, else its convert folder).
    const QDir images(QDir(ProgramFolder).filePath(QStringLiteral("patient_image")));
    const QDir converted(images.filePath(QStringLiteral("convert")));
    // Picture 1 tells whether a collection is installed. It is itself one of the numbers gathered
    // below, so the draw has at least one entry to choose from.
    if (images.exists(QStringLiteral("1.jpg")) || converted.exists(QStringLiteral("1.jpg"))) {
        QList<int> numbers = numberedPictures(images.path(), 16956) + numberedPictures(converted.path(), 16956);
        std::sort(numbers.begin(), numbers.end());
        // unique drops only equal neighbours, hence the sort before it. A number present in both
        // folders is then as likely as any other.
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        const int n = numbers[Random(0, int(numbers.size()) - 1)];
        const QString name = QString::number(n) + QLatin1String(".jpg");
        const QString file = images.exists(name) ? images.filePath(name) : converted.filePath(name);
        Dataset photo;
        GetSQLDataWith("select * from patient_image where hn = {1}", {hn}, photo);
        if (photo.active() && photo.rowCount() == 0) {
            const int row = photo.appendRow();
            photo.setValue(row, "hn", hn);
            photo.setValue(row, "image_name", QByteArray("OPD"));
            photo.setValue(row, "image", readPicture(file));
            const PavixApplyResult r = ApplyDelta(photo, "select * from patient_image");
            if (!r.ok() && !Terminated())
                throw SimulatorError("Photograph of " + hn + " was refused: " + r.error);
        }
    }

    // Drug allergies: 1 to 3 agents, none twice for one patient.
    {
        Dataset allergy;
        GetSQLDataWith("select * from opd_allergy where hn = {1}", {hn}, allergy);
        QList<QByteArray> agents;
        const int count = Random(1, 3);
        for (int i = 0; i < count; ++i) {
            QByteArray agent;
            for (int draw = 0; draw < MaxDraws && !Terminated(); ++draw) {
                const QByteArray a = text("select genericname from drugstdgeneric ORDER BY RAND() LIMIT 0,1");
                // The table check cannot see agents chosen in this round, whose rows are written
                // together at the end, so the local list is checked as well.
                if (!agents.contains(a) &&
                    value("select count(*) as cc from opd_allergy where hn = {1} and agent={2}", {hn, a}).toLongLong() == 0) {
                    agent = a;
                    break;
                }
            }
            if (agent.isNull())
                break; // fewer generics than allergies drawn
            agents << agent;
            const int row = allergy.appendRow();
            allergy.setValue(row, "hn", hn);
            allergy.setValue(row, "report_date", QDate::currentDate().addDays(-Random(0, 2999)));
            allergy.setValue(row, "agent", agent);
            allergy.setValue(row, "symptom", PickLine(PECodeList));
        }
        // A refusal here is only logged: it does not raise the error count, and the patient goes
        // on without these rows.
        const PavixApplyResult r = ApplyDelta(allergy, "select * from opd_allergy");
        if (!r.ok())
            qCWarning(lcWorkers).noquote() << "Drug allergies of " + QString::fromLatin1(hn) + " : " +
                                                  QString::fromLatin1(r.error);
    }

    // Scanned documents: 20 different pictures of scan_image (as many as there are, when fewer).
    const QDir scans(QDir(ProgramFolder).filePath(QStringLiteral("scan_image")));
    if (scans.exists(QStringLiteral("1.jpg"))) {
        QList<int> numbers = numberedPictures(scans.path(), 30);
        // Shuffles from the end, swapping each position with one at or below it. Taking the first
        // 20 afterwards gives pictures without repeats in random order.
        for (qsizetype i = numbers.size() - 1; i > 0; --i)
            numbers.swapItemsAt(i, Random(0, int(i)));
        numbers = numbers.mid(0, 20);
        for (int n : numbers) {
            // Each scan is written on its own, so stop() can end the work between two pictures.
            // StopAllThreads is not looked at and lets all of them finish.
            if (Terminated())
                throw SimulatorError("Stopped");
            Dataset scan;
            GetSQLDataWith("select * from opdscan where hn = {1} limit 0", {hn}, scan);
            const int row = scan.appendRow();
            scan.setValue(row, "scan_id", GetSerialNumber("scan_id"));
            scan.setValue(row, "hn", hn);
            scan.setValue(row, "pageno", 1);
            scan.setValue(row, "image_type", QByteArray("jpg"));
            scan.setValue(row, "scan_date_time", wallClock(QDate::currentDate(), QTime::currentTime()).addDays(-Random(0, 999)));
            scan.setValue(row, "scan_image", readPicture(scans.filePath(QString::number(n) + QLatin1String(".jpg"))));
            const PavixApplyResult r = ApplyDelta(scan, "select * from opdscan");
            if (!r.ok() && !Terminated())
                throw SimulatorError("Scan of " + hn + " was refused: " + r.error);
        }
    }

    Dataset none;
    // Reached only when no step above has thrown, so LastHN and the count stand for patients
    // carried through to the end.
    GetSQLDataWith("delete from hnlock where hn = {1}", {hn}, none);
    LastHN = hn;
    ++m_patients;
}

// ---- the loop ----

void TPavixClientSimulatorThread::RunPass() {
    // Tells whether the pass wrote a patient, visit or admission. RegisterVisits() stands first in
    // its "or" below, because the other way round it would be skipped once a patient had been
    // registered.
    bool worked = false;
    // The limit is checked once per pass, not per patient. At 49999 patients a batch of 309 still
    // runs in full and ends at 50308, plus whatever other threads add.
    if (value("select count(*) as cc from patient").toLongLong() < PatientCountLimit && !Stopping()) {
        const int n = Random(10, 309);
        for (int i = 0; i < n && !Stopping(); ++i) {
            try {
                RegisterPatient();
                worked = true;
            } catch (const std::exception &e) {
                // An exception during a stop is the way out of the unit of work, not a failure, so
                // it is neither counted nor shown.
                if (Stopping())
                    break;
                noteError(QStringLiteral("Patient regist error : ") + message(e));
                SetStatus(QStringLiteral("Patient regist error : ") + message(e));
                pauseMs(1000);
            }
        }
    }
    // Visits, then admissions and the public-health register.
    worked = RegisterVisits() || worked;
    // --- admissions and the public-health register ---
    const int admissions = Random(1, 3);
    for (int i = 0; i < admissions && !Stopping(); ++i) {
        try {
            // An empty AN means that nothing was admitted; it is no error, but it does not count
            // as work either.
            if (!SimulateAdmission().isEmpty())
                worked = true;
        } catch (const std::exception &e) {
            if (Stopping())
                break;
            noteError(QStringLiteral("Admit regist error : ") + message(e));
            SetStatus(QStringLiteral("Admit regist error : ") + message(e));
            pauseMs(1000);
        }
    }
    // The register blocks do not set the work flag. What SimulateAncData() throws leaves RunPass()
    // before the pass is counted and is handled by the run loop.
    if (!Stopping())
        SimulateVillageData();
    if (!Stopping())
        SimulateAncData();
    // --- end of admissions and the public-health register ---
    ++m_passes;
    if (!worked)
        pauseMs(1000); // nothing to do this pass: do not spin on the count
}

// An error during the preparation ends the thread with that error as its last status, while an
// error in a pass only delays the next one. A stop that comes during the preparation without an
// exception skips the loop and ends as a normal stop.
void TPavixClientSimulatorThread::run() {
    if (VisitVariation == 0)
        VisitVariation = 300;
    // Used on both ways out, so a finished thread object does not keep the word and drug lists in
    // memory. The next run loads them again.
    auto freeLists = [this] {
        for (SimulatorWordList *l : {&FirstNameList, &LastNameList, &PName1List, &PName2List, &ICD10List, &PECodeList})
            l->lines.clear();
        DrugUsageList.clear();
        DrugCodeList.clear();
    };
    try {
        m_priceColumns = {}; // read again on this connection
        Connect();
        LoadWordLists();
        // The order matters: the lookup needs the open connection, and the seeding below needs the
        // word lists.
        SwitchSerialConnection();
        LoadStringList(DrugUsageList, "select drugusage from drugusage");
        // Only item codes beginning with 1 are loaded as drugs.
        LoadStringList(DrugCodeList, "select icode from drugitems where icode like \"1%\" ");
        HNLength = 7;
        SeedDoctors();
    } catch (const std::exception &e) {
        Disconnect();
        freeLists();
        noteError(message(e));
        SetStatus(QStringLiteral("Error : ") + message(e));
        return;
    }
    while (!Stopping()) {
        try {
            RunPass();
        } catch (const std::exception &e) {
            if (Stopping())
                break;
            noteError(message(e));
            // The statement text may hold Thai bytes, so it is decoded like the error message
            // before it goes into the status.
            SetStatus(QStringLiteral("Error : ") + message(e) + QStringLiteral(" LastSQL=") +
                      tis620ToUnicode(LastSQL));
            pauseMs(3000);
        }
    }
    // Disconnecting comes before the final status, so "Thread stop" appears once the connection
    // has been given up.
    Disconnect();
    freeLists();
    SetStatus(QStringLiteral("Thread stop"));
}

} // namespace quorvex
