/*
 * Answers the dataset calls and file downloads of the online service over HTTP, and can spoil its
 * answers on request. install() sets up the public routes and installAdmin() the control routes;
 * they meet in the fault counters and hit counts, which m_lock guards because requests are handled
 * on several threads. The control routes arm a fault, and later public requests use it up through
 * take(). Dataset calls go from the /CDS route through call() to getCDS() or updateCDS(), each of
 * which opens a database connection of its own.
 */
#include "VendorService.h"

#include "data/DatasetText.h"
#include "online/SelectStatement.h"
#include "remote/ChangeApply.h"
#include "remote/MySQLConnection.h"
#include "common/Quoting.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <httplib.h>

using namespace quorvex;

namespace {

// Both conversions pass the length along, so zero bytes in binary bodies survive.
std::string str(const QByteArray &b) { return std::string(b.constData(), size_t(b.size())); }
QByteArray bytes(const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); }

} // namespace

// Uses up one armed fault, chosen by member pointer. Test and decrement happen under one lock, so
// a counter of 3 spoils exactly three requests even when they arrive together. The lock is not
// recursive: callers must not hold it.
bool VendorService::take(int Faults::*counter) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_faults.*counter <= 0)
        return false;
    --(m_faults.*counter);
    return true;
}

void VendorService::count(const QString &key) {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_hits[key];
}

// Armed faults come before the real work, in a fixed order. With exception=6 and null=4, calls one
// to six get the exception, seven to ten get null, and the eleventh is served.
RpcAnswer VendorService::call(const RpcRequest &request) {
    if (take(&Faults::exceptionAnswers))
        return RpcAnswer::exception("Service unavailable");
    if (take(&Faults::nullAnswers))
        return RpcAnswer::null();
    if (take(&Faults::stringAnswers)) {
        // take() has released the lock by now, and a control request may be replacing the text, so
        // it is copied under the lock again.
        std::lock_guard<std::mutex> g(m_lock);
        return RpcAnswer::string(m_faults.stringText);
    }
    if (request.function == "GetCDS" && request.hasParam("sql"))
        return getCDS(request.param("sql"));
    if (request.function == "UpdateCDS" && request.hasParam("sql") && request.hasParam("mydata"))
        return updateCDS(request.param("sql"), request.param("mydata"));
    return RpcAnswer::exception("Unknown remote function " + request.function);
}

// Fills in the connection settings and opens the caller's connection. The error text is written
// only on failure.
bool VendorService::open(MySQLConnection &c, QByteArray *error) {
    c.Host = m_db.host;
    c.Port = m_db.port;
    c.UserName = m_db.user;
    c.Password = m_db.password;
    c.Database = m_db.database;
    SqlStatus s = c.open();
    if (!s)
        *error = s.message();
    return bool(s);
}

RpcAnswer VendorService::getCDS(const QByteArray &sql) {
    // Checked before connecting, so a refused statement never reaches the database.
    if (!IsSingleSelectStatement(sql))
        return RpcAnswer::exception("Only a single select statement is served");
    MySQLConnection c;
    c.Host = m_db.host;
    c.Port = m_db.port;
    c.UserName = m_db.user;
    c.Password = m_db.password;
    c.Database = m_db.database;
    if (SqlStatus s = c.open(); !s)
        return RpcAnswer::exception(s.message());
    Dataset result;
    if (SqlStatus s = c.query(sql, result); !s)
        return RpcAnswer::exception(s.message());
    // Without an active result there is no dataset to turn into text, so the caller gets a null
    // answer.
    if (!result.active())
        return RpcAnswer::null();
    return RpcAnswer::string(DatasetToText(result));
}

// The select is not run here: it only names the table to change. The edits themselves come from
// the dataset text, and the answer is the number of affected rows.
RpcAnswer VendorService::updateCDS(const QByteArray &sql, const QByteArray &text) {
    const QByteArray table = SelectTableName(sql);
    if (table.isEmpty())
        return RpcAnswer::exception("UpdateCDS needs a select of one table");
    Dataset edits;
    QString error;
    if (!LoadDatasetFromText(text, edits, &error))
        return RpcAnswer::exception("Cannot read mydata: " + error.toUtf8());
    const ChangeSet changes = edits.changes();
    // A dataset without edits is answered with 0 and needs no connection.
    if (changes.isEmpty())
        return RpcAnswer::number(0);

    MySQLConnection c;
    c.Host = m_db.host;
    c.Port = m_db.port;
    c.UserName = m_db.user;
    c.Password = m_db.password;
    c.Database = m_db.database;
    if (SqlStatus s = c.open(); !s)
        return RpcAnswer::exception(s.message());
    // All edits of one call or none.
    const ChangeApplyResult applied = ApplyChangeSet(c, changes, table, RowMatch::KeyFields, false);
    if (!applied.ok())
        return RpcAnswer::exception(applied.error.message());
    return RpcAnswer::number(applied.affectedRows);
}

void VendorService::install(httplib::Server &server) {
    // Runs ahead of every route on this server. The delay is copied under the lock and slept
    // outside it, so a waiting request does not hold up the others or the control routes. Unlike
    // the counters it is not used up: it applies until it is changed or reset. Unhandled lets
    // normal routing go on.
    server.set_pre_routing_handler([this](const httplib::Request &, httplib::Response &) {
        int delay;
        {
            std::lock_guard<std::mutex> g(m_lock);
            delay = m_faults.delayMs;
        }
        if (delay > 0)
            QThread::msleep(ulong(delay));
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post("/CDS", [this](const httplib::Request &req, httplib::Response &res) {
        // Counted before any fault or decoding, so dropped and unreadable calls show up in the
        // hits too.
        count("/CDS");
        // A dropped call ends before call() is reached, so it leaves the exception, null and
        // string counters untouched.
        if (take(&Faults::dropCalls)) {
            // Headers go out, then the connection closes in place of the body.
            res.set_content_provider(64, kRpcContentType,
                                     [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        }
        const auto request = decodeRpcRequest(bytes(req.body));
        if (!request) {
            res.status = 400;
            res.set_content("unreadable call", "text/plain");
            return;
        }
        res.set_content(str(encodeRpcAnswer(call(*request))), kRpcContentType);
    });

    server.Get(R"(/(xtrabackup|kav)/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
        const QString rel = QString::fromStdString(req.matches[1].str() + "/" + req.matches[2].str());
        // Plain names only: no way up and out of the tree.
        for (const QString &seg : rel.split('/'))
            if (seg.isEmpty() || seg == "." || seg == ".." || seg.contains('\\') || seg.contains(QChar(0))) {
                res.status = 404;
                return;
            }
        // Canonical paths have their symbolic links resolved and are empty for files that don't
        // exist. The slash after the root matters in the comparison: without it, a root of
        // /srv/tree would also match /srv/tree2/file.
        const QString root = QFileInfo(m_tree).canonicalFilePath();
        const QFileInfo info(m_tree + "/" + rel);
        const QString path = info.canonicalFilePath();
        if (root.isEmpty() || path.isEmpty() || !path.startsWith(root + "/") || !info.isFile()) {
            // Misses are counted under a key of their own, such as "/kav/a.zip 404", apart from
            // the served downloads.
            count("/" + rel + " 404");
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        count("/" + rel);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            res.status = 500;
            return;
        }
        // The content providers below run after this handler has returned; their shared pointer
        // keeps the body alive until the last piece is sent.
        auto body = std::make_shared<std::string>(str(f.readAll()));
        // Alters the copy in memory, not the file. XOR with a non-zero value always changes the
        // middle byte while the length stays the same, so only a look at the content reveals it.
        // An empty body has no byte to alter and gets one added. This fault combines with the
        // delivery faults below.
        if (take(&Faults::wrongBodies)) {
            if (body->empty())
                body->push_back('x');
            else
                (*body)[body->size() / 2] ^= 0x5A;
        }
        // The counter is asked first, so a request with chunked=1 also uses up an armed chunked
        // fault. It is used up even when a stall or cut below then decides the delivery.
        const bool chunked = take(&Faults::chunked) || req.get_param_value("chunked") == "1";
        if (take(&Faults::stalledBodies)) {
            int stallMs;
            {
                std::lock_guard<std::mutex> g(m_lock);
                stallMs = m_faults.stallMs;
            }
            // Half the body, then silence: the client has to give up by itself.
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [body, stallMs](size_t offset, size_t, httplib::DataSink &sink) {
                                         if (offset > 0)
                                             return false;
                                         sink.write(body->data(), body->size() / 2);
                                         // Waits in steps of 100 ms so that a client that has gone
                                         // away ends the stall early. The time is rounded up to
                                         // whole steps: 250 ms means three waits, 300 ms.
                                         for (int waited = 0; waited < stallMs && sink.is_writable(); waited += 100)
                                             QThread::msleep(100);
                                         return false;
                                     });
            return;
        }
        // The headers announce the full size but only half is sent. For a body of 10 bytes, the
        // first call writes 5; the next one comes with offset 5 and returns false, which closes
        // the connection.
        if (take(&Faults::cutBodies)) {
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [body](size_t offset, size_t, httplib::DataSink &sink) {
                                         if (offset > 0)
                                             return false;
                                         sink.write(body->data(), body->size() / 2);
                                         return true;
                                     });
            return;
        }
        if (chunked) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [body](size_t offset, httplib::DataSink &sink) {
                                                 // A body of 40000 bytes goes out as 16384, 16384 and
                                                 // 7232 bytes. The call that sends the last piece
                                                 // also ends the stream; an empty body ends it at
                                                 // once.
                                                 const size_t piece = std::min<size_t>(16384, body->size() - offset);
                                                 if (piece > 0)
                                                     sink.write(body->data() + offset, piece);
                                                 if (offset + piece >= body->size())
                                                     sink.done();
                                                 return true;
                                             });
            return;
        }
        res.set_content(*body, "application/octet-stream");
    });
}

void VendorService::installAdmin(httplib::Server &admin) {
    admin.Post("/faults", [this](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard<std::mutex> g(m_lock);
        // Links each request parameter to its field. A new numeric fault can be armed from outside
        // only once it has an entry here.
        const std::pair<const char *, int Faults::*> counters[] = {
            {"exception", &Faults::exceptionAnswers}, {"null", &Faults::nullAnswers},
            {"string", &Faults::stringAnswers},       {"drop", &Faults::dropCalls},
            {"wrongbody", &Faults::wrongBodies},      {"cut", &Faults::cutBodies},
            {"chunked", &Faults::chunked},            {"delay", &Faults::delayMs},
            {"stall", &Faults::stalledBodies},        {"stallms", &Faults::stallMs}};
        // Parameters that are not given leave their fields as they were, so faults can be armed
        // over several requests. Text that is not a number reads as 0, which switches that fault
        // off.
        for (const auto &[name, member] : counters)
            if (req.has_param(name))
                m_faults.*member = QByteArray::fromStdString(req.get_param_value(name)).toInt();
        if (req.has_param("text"))
            m_faults.stringText = bytes(req.get_param_value("text"));
        res.set_content("ok\n", "text/plain");
    });
    admin.Post("/publish", [this](const httplib::Request &req, httplib::Response &res) {
        MySQLConnection c;
        QByteArray error;
        if (!open(c, &error)) {
            res.status = 500;
            res.set_content(str(error), "text/plain");
            return;
        }
        // Text values are quoted for SQL; a parameter that was not sent becomes an empty string.
        auto q = [&](const char *name) { return sqlQuoteString(bytes(req.get_param_value(name))); };
        // The type stands unquoted in the statement, so it goes through an integer first: "abc"
        // becomes 0.
        const QByteArray type = QByteArray::number(QByteArray::fromStdString(req.get_param_value("type")).toInt());
        const QByteArray sql = "replace into kav_application_version (kav_application_exe_name, "
                               "current_application_version, download_url, download_ext, download_md5, update_type_id) "
                               "values (" + q("exe") + ", " + q("version") + ", " + q("url") + ", " + q("ext") + ", " +
                               q("md5") + ", " + type + ")";
        if (SqlStatus st = c.execute(sql); !st) {
            res.status = 500;
            res.set_content(str(st.message()), "text/plain");
            return;
        }
        res.set_content("ok\n", "text/plain");
    });
    // Clears faults and hits under one lock, so no request can see one cleared without the other.
    admin.Post("/reset", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard<std::mutex> g(m_lock);
        m_faults = Faults();
        m_hits.clear();
        res.set_content("ok\n", "text/plain");
    });
    admin.Get("/hits", [this](const httplib::Request &, httplib::Response &res) {
        // Held while the whole object is built, since requests on the public routes may add keys
        // at the same time.
        std::lock_guard<std::mutex> g(m_lock);
        QJsonObject o;
        for (auto it = m_hits.begin(); it != m_hits.end(); ++it)
            o.insert(it.key(), it.value());
        res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });
}
