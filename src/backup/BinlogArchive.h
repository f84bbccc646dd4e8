#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace quorvex {

// The main server's binary log as it is kept here, in <program folder>/Backup/binlog/ under the
// server's own file names, by `quorvex binlog follow`. A file is the server's byte for byte once the
// server has moved on to the next one; the one being written is a prefix of the server's (its
// in-use flag aside). The files of one server are numbered without a hole: a number missing between
// two files is a gap (a file the server purged before it was received), and no copy standing before
// a gap can be rolled forward across it.
class BinlogArchive {
public:
    explicit BinlogArchive(QString programFolder);

    static constexpr const char *kFolder = "binlog";
    // <program folder>/Backup/binlog
    QString folder() const { return m_folder; }

    struct File {
        QString name;   // "mysql-bin.000003"
        QString base;   // "mysql-bin"
        qint64 number = 0;
        qint64 size = 0;
    };
    // The kept files of the newest base name, by number. Other names in the folder are left out.
    QList<File> files() const;
    // The numbers missing between the first and the last kept file, by name.
    static QStringList gaps(const QList<File> &files);

    // The time of the last whole event of a kept file (invalid when it holds none), and where that
    // event ends. Reads the events' headers only.
    // `closed` tells whether that event ends the file (a rotation to the next file or the server's stop).
    static QDateTime lastEventTime(const QString &path, qint64 *end = nullptr, bool *closed = nullptr);
    // Whether a kept file holds a row event (or a table map) starting at or after `from` and before
    // `to` (-1: the end). Reads the events' headers only.
    static bool holdsRowEvents(const QString &path, qint64 from, qint64 to = -1);

    // How far a copy that stands at `position` ("mysql-bin.000003:1234") can be rolled forward with
    // the kept log: the moment of its last event, or why not ("no binary log position", "mysql-bin.000003
    // is not kept here", "gap: mysql-bin.000005 is missing").
    struct Reach {
        QDateTime until;
        QString why; // empty when `until` holds
    };
    Reach reachFrom(const QString &position) const;

    // Retention: removes the kept files before `oldestNeeded` (a file name; empty: no kept copy needs
    // the log, only the newest file stays, the one the follower writes). Never the newest file. Says
    // each removal; false when a file could not be removed.
    bool prune(const QString &oldestNeeded, const std::function<void(const QByteArray &)> &report) const;

    // "mysql-bin.000003" -> base "mysql-bin", number 3; false for any other name.
    static bool parseName(const QString &name, QString *base, qint64 *number);

private:
    QString m_folder;
};

} // namespace quorvex
