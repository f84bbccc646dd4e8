#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>

namespace quorvex {

// Where a copy is rolled forward to: a position of the server's binary log ("mysql-bin.000005:1234",
// the events before it), a moment (every event up to that second of this computer's clock), or just
// before the first event whose statement holds a text (the accidental DELETE).
struct RollTarget {
    enum class Kind { Position, Until, Before } kind = Kind::Position;
    QString file;
    qint64 pos = 0;
    QDateTime until;
    QByteArray text; // TIS-620, as the log holds it

    // "FILE:POS"; false for any other text.
    static bool parsePosition(const QString &text, RollTarget *target);
};

// `quorvex recover COPY`: a new copy beside the old one (named by the time it is made), the old one
// unchanged and locked while its files are duplicated. The duplicate is caught up with the binary log
// kept here (BinlogArchive) from the copy's own position to the target, counted, given its manifest
// (its closePosition: where it now stands; rolledForward: from which copy and on what) and verified.
//
// A log of statements only is applied on the embedded server with the catch-up's rules
// (BinlogCatchUp): a change whose table cannot be told fails the run. Where the log between the two
// points holds any row event, which the embedded server cannot run, the whole of it is applied on a
// server process started here on the duplicate (CopyServerProcess) by the log's own reader and client.
// A target before the copy's position, past the kept log's end or across a gap is refused; the new
// folder is removed whenever the run does not end Done.
class CopyRollForward {
public:
    enum class Result { Done, Failed, Refused, Busy };

    CopyRollForward(QString programFolder, std::function<void(const QByteArray &)> report);

    QString HelperPath;                                  // the embedded server's helper (empty: default)
    QString ReaderProgram = QStringLiteral("mariadb-binlog");
    QString ServerProgram = QStringLiteral("mariadbd");     // for row events
    // Asked while the log is read and during the long waits: true ends the run as Failed ("Recover
    // cancelled"), the new folder removed.
    std::function<bool()> CancelRequested;
    // Where a long apply stands ("Applying the binary log: mysql-bin.000004:1234 of ..."), now and then.
    std::function<void(const QByteArray &)> Progress;

    Result Run(const QString &copyName, const RollTarget &target);
    // The new copy's name once Run is Done.
    QString NewCopy() const { return m_newCopy; }
    QString ClosePosition() const { return m_close; }

private:
    Result refuse(const QByteArray &why);
    QString m_programFolder;
    std::function<void(const QByteArray &)> m_report;
    QString m_newCopy;
    QString m_close;
};

} // namespace quorvex
