#pragma once
#include "remote/MySQLConnection.h"

#include <QByteArray>
#include <QVariant>

namespace quorvex {

class Dataset;
class TKAVSSHClient;

// SQL over the session's own MySQL connection (to the session's server, see RouteMySQL). The connection belongs to the session: made on first use, closed when the session
// is destroyed. Errors come back as a failed SqlStatus for the workflow to report; nothing throws.

// The session's connection (created on first use).
MySQLConnection &SessionMySQL(TKAVSSHClient &session);

// Aims conn at the MySQL server of the session's host: through the session (its MySQLForward) unless
// session.MySQLThroughSSH is off, then at the session's Host directly. False, with the reason in
// *error, when the forward cannot be made.
bool RouteMySQL(TKAVSSHClient &session, MySQLConnection &conn, QByteArray *error = nullptr);

// (Re)opens the session's connection and logs "Setup mysql connection to user@host/database", then
// "MySQL Connect OK" or "MySQL Connect Failed!!!". Returns whether it is open now; the reason of a
// failure is in SessionMySQL(session).lastStatus().
bool ConnectMySQL(TKAVSSHClient &session, const QByteArray &database, const QByteArray &userName,
                  const QByteArray &password);

// Executes a modifying statement (the packet is left empty), or returns the complete result of any other
// statement as a data packet. Double quotes in the statement are sent as single quotes.
SqlStatus OpenQueryDataset(TKAVSSHClient &session, const QByteArray &sql, QByteArray &packet);
// The same, handing the result over as a dataset (closed for a modifying statement).
SqlStatus OpenQueryDataset(TKAVSSHClient &session, const QByteArray &sql, Dataset &result);

// The first field of the first row; `value` is left untouched when the query gives no row.
SqlStatus QueryScalar(TKAVSSHClient &session, const QByteArray &sql, QVariant &value);

// Executes a statement that returns no rows, logging "Excuting sql : <statement>" before and
// "Excuting sql done." after. A dead connection fails on a probe query before anything is logged.
SqlStatus ExecuteSQL(TKAVSSHClient &session, const QByteArray &sql);

} // namespace quorvex
