#pragma once
#include <QProcess>
#include <QByteArray>
#include <QString>

// A private MariaDB server for the stand-in's repository database: data directory under a folder of
// ours, listening on loopback only, stopped with the stand-in.
class OwnDatabase {
public:
    ~OwnDatabase();
    // Creates the data directory when missing, starts the server, loads the SQL files (every
    // "@@VENDOR@@" replaced by `vendorUrl`, "@@MD5:<path>@@" and "@@md5:<path>@@" by the upper- and
    // lower-case digest of that file of the download tree, from `digests`: "path=MD5" lines) and
    // creates the service account with a fresh password. False with `error` set when any step fails,
    // also when a digest is not in `digests`.
    bool start(const QString &folder, const QStringList &sqlFiles, const QByteArray &vendorUrl,
               const QString &digests, QString *error);
    void stop();

    quint16 port() const { return m_port; }
    QByteArray user() const { return "kav_service"; }
    QByteArray password() const { return m_password; }

private:
    bool runClient(const QByteArray &sql, QString *error);

    QString m_folder;
    QProcess m_server;
    quint16 m_port = 0;
    QByteArray m_password;
};
