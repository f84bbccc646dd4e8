/*
 * Gives each SSH session one MySQL connection and runs the session's statements on it.
 * ConnectMySQL picks the route, directly to the host or through a forwarded socket, fills in the
 * login and connects. The query and execute functions then fetch the same connection through
 * SessionMySQL, so they share its login and its state.
 */
#include "common/Tis620.h"
#include "data/Dataset.h"
#include "remote/KAVSSHClient.h"
#include "remote/SessionSQL.h"
#include "remote/SshPortForward.h"

#include <QCoreApplication>

namespace quorvex {
namespace {

// Keeps the connection as a child of the session, so it lives exactly as long as the session does.
class SessionMySQLHolder : public QObject {
public:
    MySQLConnection connection;
};

const QString kHolderName = QStringLiteral("quorvex-session-mysql");

} // namespace

// The object name is the only key to the holder, and the cast relies on no other direct child of
// the session bearing it. The thread move comes before setParent because Qt does not move an
// object that has a parent.
MySQLConnection &SessionMySQL(TKAVSSHClient &session) {
    auto *holder = static_cast<SessionMySQLHolder *>(
        session.findChild<QObject *>(kHolderName, Qt::FindDirectChildrenOnly));
    if (!holder) {
        holder = new SessionMySQLHolder;
        holder->setObjectName(kHolderName);
        holder->moveToThread(session.thread()); // a worker may ask first; the parent must share the thread
        holder->setParent(&session);
    }
    return holder->connection;
}

bool RouteMySQL(TKAVSSHClient &session, MySQLConnection &conn, QByteArray *error) {
    conn.Host = session.Host.trimmed();
    // Cleared first, so a socket path from an earlier forward is not used for a direct connection
    // or after a failed forward. Host stays set even with a socket, because a closed connection
    // with an empty Host refuses to open itself.
    conn.UnixSocket.clear();
    if (!session.MySQLThroughSSH)
        return true;
    SshPortForward *forward = session.MySQLForward(error);
    if (!forward)
        return false;
    conn.UnixSocket = forward->socketPath();
    return true;
}

bool ConnectMySQL(TKAVSSHClient &session, const QByteArray &database, const QByteArray &userName,
                  const QByteArray &password) {
    MySQLConnection &conn = SessionMySQL(session);
    QByteArray why;
    if (!RouteMySQL(session, conn, &why)) {
        session.LogEvent("MySQL through SSH: " + why, true);
        session.Log("MySQL Connect Failed!!!");
        return false;
    }
    conn.Database = database;
    conn.UserName = userName;
    conn.Password = password;
    session.Log("Setup mysql connection to " + userName + "@" + unicodeToTis620(session.Host) + "/" + database);
    conn.close();
    conn.open();
    session.Log(conn.isOpen() ? QByteArray("MySQL Connect OK") : QByteArray("MySQL Connect Failed!!!"));
    // Lets the window show the new log lines; skipped in thread mode.
    if (!session.ThreadMode)
        QCoreApplication::processEvents();
    return conn.isOpen();
}

SqlStatus OpenQueryDataset(TKAVSSHClient &session, const QByteArray &sql, Dataset &result) {
    MySQLConnection &conn = SessionMySQL(session);
    QByteArray statement = sql;
    statement.replace('"', '\'');
    // Modifying statements empty the dataset even when they fail, whereas a failed query leaves it
    // as it was.
    if (IsModifyingStatement(sql)) {
        result.close();
        return conn.execute(statement);
    }
    return conn.query(statement, result);
}

SqlStatus OpenQueryDataset(TKAVSSHClient &session, const QByteArray &sql, QByteArray &packet) {
    Dataset result;
    SqlStatus status = OpenQueryDataset(session, sql, result);
    packet = status ? result.toPacket() : QByteArray();
    return status;
}

SqlStatus QueryScalar(TKAVSSHClient &session, const QByteArray &sql, QVariant &value) {
    return SessionMySQL(session).queryValue(sql, value);
}

SqlStatus ExecuteSQL(TKAVSSHClient &session, const QByteArray &sql) {
    QVariant unused;
    // Probes the connection first: a closed one is opened by the probe, and a broken one fails
    // here, before the statement is logged or sent.
    if (SqlStatus alive = QueryScalar(session, "select now() as cc", unused); !alive)
        return alive;
    session.Log("Excuting sql : " + sql);
    SqlStatus status = SessionMySQL(session).execute(sql);
    if (status)
        session.Log("Excuting sql done.");
    return status;
}

} // namespace quorvex
