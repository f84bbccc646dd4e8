#pragma once
#include <QByteArray>
#include <QByteArrayList>
#include <QtEndian>

namespace quorvex::embedded {

// The pipe between the program and its embedded-server helper (tools/embedded). The helper owns one
// server for its whole life: the library cannot be started twice in one process, and a copy that
// crashes the server must only take the helper down.
//
// Every message is one frame: a type byte, the payload length as 4 bytes little-endian, the payload.
// Program -> helper:
//   Open       NUL-separated fields: database, user name, then the server's parameter lines
//   Query      statement text (TIS-620 bytes); answered by Result or Failure
//   Execute    statement text; answered by Done or Failure
//   Batch      statements to execute one after another: per statement a kind byte (Statement or
//              Control), its length as 4 bytes little-endian, its text. Answered by one Done or
//              Failure per statement run, in order, then BatchEnd. A failed Control statement (a change
//              of database or character set) ends the batch there: what follows would run in the
//              wrong place.
//   End        shut the server down cleanly and exit; answered by Bye
// Helper -> program:
//   LogFile    8 bytes little-endian offset, then the path of the server's error log file (empty
//              when the server logs to standard error): text from that offset on is the server's log
//   Started    the server runs and the connection is open; payload: server version
//   Result     the complete result as a data packet (empty: the statement gave no result set)
//   Done       8 bytes little-endian affected rows
//   Failure    4 bytes little-endian error number, then the message (number 0 and an empty message:
//              the server did not start; its log says why)
//   BatchEnd   the batch is over; payload: 8 bytes little-endian, how many of its statements ran
//   Bye        the server has shut down
enum FrameType : char {
    Open = 'O',
    Query = 'Q',
    Execute = 'X',
    Batch = 'T',
    End = 'E',
    LogFile = 'L',
    Started = 'S',
    Result = 'R',
    Done = 'D',
    Failure = 'F',
    BatchEnd = 'Z',
    Bye = 'B',
};

inline constexpr int kHeaderSize = 5;
// A result is copied whole into memory; far beyond what the tab shows, still a sane ceiling.
inline constexpr quint32 kMaxPayload = 1u << 30;

inline QByteArray frame(char type, const QByteArray &payload) {
    QByteArray out;
    out.reserve(kHeaderSize + payload.size());
    out.append(type);
    char len[4];
    qToLittleEndian<quint32>(quint32(payload.size()), len);
    out.append(len, 4);
    out.append(payload);
    return out;
}

// Takes one complete frame off the front of `buffer`. False while the frame is incomplete; sets
// `damaged` when the header cannot be a frame of ours.
inline bool takeFrame(QByteArray &buffer, char &type, QByteArray &payload, bool *damaged = nullptr) {
    if (damaged)
        *damaged = false;
    if (buffer.size() < kHeaderSize)
        return false;
    const quint32 len = qFromLittleEndian<quint32>(buffer.constData() + 1);
    if (len > kMaxPayload) {
        if (damaged)
            *damaged = true;
        return false;
    }
    if (buffer.size() < kHeaderSize + qsizetype(len))
        return false;
    type = buffer.at(0);
    payload = buffer.mid(kHeaderSize, len);
    buffer.remove(0, kHeaderSize + len);
    return true;
}

inline QByteArray number64(quint64 v) {
    char b[8];
    qToLittleEndian<quint64>(v, b);
    return QByteArray(b, 8);
}

inline quint64 readNumber64(const QByteArray &payload) {
    return payload.size() >= 8 ? qFromLittleEndian<quint64>(payload.constData()) : 0;
}

inline QByteArray failurePayload(quint32 code, const QByteArray &message) {
    char b[4];
    qToLittleEndian<quint32>(code, b);
    return QByteArray(b, 4) + message;
}

inline void readFailure(const QByteArray &payload, quint32 &code, QByteArray &message) {
    code = payload.size() >= 4 ? qFromLittleEndian<quint32>(payload.constData()) : 0;
    message = payload.mid(4);
}

enum BatchKind : char { Statement = 's', Control = 'c' };

inline void appendBatchStatement(QByteArray &payload, char kind, const QByteArray &sql) {
    payload.append(kind);
    char len[4];
    qToLittleEndian<quint32>(quint32(sql.size()), len);
    payload.append(len, 4);
    payload.append(sql);
}

// Takes the next statement off a Batch payload from `at` on; false at its end or when it is damaged.
inline bool nextBatchStatement(const QByteArray &payload, qsizetype &at, char &kind, QByteArray &sql) {
    if (payload.size() - at < 5)
        return false;
    const quint32 len = qFromLittleEndian<quint32>(payload.constData() + at + 1);
    if (quint64(payload.size() - at - 5) < len)
        return false;
    kind = payload.at(at);
    sql = payload.mid(at + 5, len);
    at += 5 + qsizetype(len);
    return true;
}

inline QByteArray openPayload(const QByteArray &database, const QByteArray &user, const QByteArrayList &params) {
    QByteArrayList fields{database, user};
    fields += params;
    return fields.join('\0');
}

} // namespace quorvex::embedded
