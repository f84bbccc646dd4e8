/*
 * Sends a SQL text to the dataset service and turns the answer into a data packet, and routes the
 * diagnostics written on the way. A query takes the lock of the one process-wide client, which
 * ConfigureOnlineDatasetClient must have given an address first, then goes through
 * OnlineRpcClient::call up to four times. That call posts the encoded request on a worker thread
 * and reports failures as exceptions, which the query loop counts and retries. A separate lock
 * guards the trace path shared by InstallDiagnosticTrace and the message handler.
 */
#include "online/OnlineDatasetClient.h"

#include "common/KAVApplicationUtil.h"
#include "common/SecretMask.h"
#include "data/Dataset.h"
#include "data/DatasetText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <httplib.h>

#include <future>

namespace quorvex {

Q_LOGGING_CATEGORY(lcOnline, "quorvex.online")

namespace {

// False also when no application object exists yet, so waits then block plainly instead of
// processing events.
bool onMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

QMutex traceLock;
QString tracePath;
QtMessageHandler previousHandler = nullptr;

void traceHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    // The 8 compared characters include the dot, so "quorvex.online" matches and "quorvexother"
    // does not.
    if (context.category && qstrncmp(context.category, "quorvex.", 8) == 0) {
        QMutexLocker g(&traceLock);
        if (!tracePath.isEmpty()) {
            // With a trace file the diagnostics go there only, not to the console.
            const char *level = type == QtWarningMsg || type == QtCriticalMsg ? "error" : "message";
            const QString line = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz") + " [" +
                                 context.category + "] " + level + ": " + maskSecrets(message) + "\n";
            // The trace names servers and accounts: the user's only (0600), also a file left 0644
            // by an older version.
            QFile f(tracePath);
            if (OpenPrivateFile(f, QIODevice::Append))
                f.write(line.toUtf8());
            // Reached even when the file could not be opened: the line is then dropped and does
            // not fall back to the previous handler.
            return;
        }
    }
    // The lock's scope has ended here, so the previous handler runs without traceLock held.
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void InstallDiagnosticTrace(const QString &path) {
    QMutexLocker g(&traceLock);
    // The handler is installed once per process. A second installation would return traceHandler
    // itself as the previous handler, and every line passed on would then recurse without end.
    // Later calls therefore change only the path.
    static bool installed = false;
    tracePath = path;
    if (!installed) {
        previousHandler = qInstallMessageHandler(traceHandler);
        installed = true;
    }
}

void OnlinePause(int ms) {
    if (ms <= 0)
        return;
    if (!onMainThread()) {
        QThread::msleep(ulong(ms));
        return;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Sleeps 1 to 10 ms per round: with ms = 3000 and 2996 elapsed it sleeps 4. The lower
        // bound of 1 covers event processing that has overrun the end, where the remainder is
        // negative.
        QThread::msleep(ulong(std::clamp<qint64>(qint64(ms) - t.elapsed(), 1, 10)));
    }
}

RpcAnswer OnlineRpcClient::call(const RpcRequest &request) const {
    // No built-in address: without one nothing is sent anywhere.
    if (server.trimmed().isEmpty())
        throw OnlineTransportError(OnlineSettings::NotConfiguredText("DatasetServer").toStdString());
    // Everything the worker needs is copied into locals here, so the lambda captures values and
    // reads no member of this object.
    const std::string host = server.toStdString();
    const int portNumber = port.toInt();
    const std::string path = modulePath.toStdString();
    const std::string body = encodeRpcRequest(request).toStdString();
    const int connectTimeout = connectTimeoutSeconds, answerTimeout = answerTimeoutSeconds;

    // The blocking client runs beside the caller, so the main thread can keep serving its window.
    auto pending = std::async(std::launch::async, [=]() -> std::pair<std::string, std::string> {
        httplib::Client client(host, portNumber);
        client.set_connection_timeout(connectTimeout, 0);
        client.set_read_timeout(answerTimeout, 0);
        client.set_write_timeout(answerTimeout, 0);
        client.set_keep_alive(false);
        auto res = client.Post(path, body, kRpcContentType);
        // The worker returns a pair of answer body and error text, and an empty error means
        // success. Failures travel as text and are thrown below on the caller's thread.
        if (!res)
            return {{}, "Connection to " + host + ":" + std::to_string(portNumber) + " failed: " +
                            httplib::to_string(res.error())};
        if (res->status != 200)
            return {{}, "HTTP status " + std::to_string(res->status) + " from " + host};
        return {res->body, {}};
    });
    if (onMainThread()) {
        // Checks for the answer every 5 ms and serves events for up to 10 ms in between. On other
        // threads the loop is skipped and get() simply blocks.
        while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const auto [answerBody, error] = pending.get();
    if (!error.empty())
        throw OnlineTransportError(error);
    const auto answer = decodeRpcAnswer(QByteArray::fromStdString(answerBody));
    if (!answer)
        throw OnlineTransportError("Unreadable answer from " + host);
    return *answer;
}

OnlineDatasetClient &onlineDatasetClient() {
    static OnlineDatasetClient client;
    return client; // no address until ConfigureOnlineDatasetClient gives one
}

void ConfigureOnlineDatasetClient(const OnlineSettings &settings) {
    OnlineDatasetClient &c = onlineDatasetClient();
    // Waits for a running query to finish, so the address cannot change between the retries of one
    // query. Module path and timeouts keep their values.
    QMutexLocker g(&c.lock);
    c.rpc.server = settings.datasetServer;
    c.rpc.port = settings.datasetPort;
}

std::optional<QByteArray> KAV_PAVIX_GetDataSet(const QByteArray &sql) {
    OnlineDatasetClient &c = onlineDatasetClient();
    QMutexLocker lock(&c.lock);
    // Checked before the loop because call() would report the missing address as a transport
    // error, which would be retried with pauses although no retry can help.
    if (c.rpc.server.trimmed().isEmpty())
        throw OnlineServiceError(OnlineSettings::NotConfiguredText("DatasetServer").toStdString());
    WriteAppLog("Start online get clientdataset " + c.rpc.server.toUtf8() + ":" + c.rpc.port.toUtf8() + ":" + sql);

    QByteArray payload;
    QByteArray lastError;
    int failed = 0;
    bool answered = false;
    while (!answered && failed < OnlineDatasetClient::kAttempts) {
        try {
            const RpcAnswer answer = c.rpc.call({"GetCDS", {{"sql", sql}}});
            switch (answer.kind) {
            // An exception or null answer uses up an attempt but is retried without a pause, and
            // it leaves lastError alone: the final message quotes transport errors only.
            case RpcAnswer::Kind::Exception:
                qCWarning(lcOnline).noquote() << "Error : " + QString::fromLatin1(answer.text);
                ++failed;
                break;
            case RpcAnswer::Kind::Null:
                qCWarning(lcOnline).noquote() << "Error : rtc_NULL return";
                ++failed;
                break;
            case RpcAnswer::Kind::String:
                payload = answer.text;
                qCInfo(lcOnline).noquote() << "Receive String Length : " + QString::number(payload.size()) + ">" +
                                                  QString::fromLatin1(payload);
                answered = true;
                break;
            // An integer ends the retries with payload still empty, so the result below is
            // nullopt.
            case RpcAnswer::Kind::Integer:
                answered = true;
                break;
            }
        } catch (const OnlineTransportError &e) {
            qCWarning(lcOnline).noquote() << "Error RTCClientModule: " + QString::fromUtf8(e.what());
            lastError = e.what();
            ++failed;
            // No pause after the last failure: four transport errors at the default 3000 ms cost
            // three pauses, 9 seconds in all.
            if (failed < OnlineDatasetClient::kAttempts)
                OnlinePause(c.transportErrorPauseMs);
        }
    }
    if (!answered)
        throw OnlineServiceError(("Too many error : operation abort : " + lastError).toStdString());

    Dataset answerSet;
    // Only text beginning with "object" is parsed as a dataset. Other text leaves answerSet
    // inactive and ends in nullopt, without another request.
    if (payload.startsWith("object")) {
        QString error;
        if (!LoadDatasetFromText(payload, answerSet, &error)) {
            qCWarning(lcOnline).noquote() << "Error StringToComponent: " + error;
            OnlinePause(c.unreadableTextPauseMs);
        }
    }
    if (answerSet.active()) {
        qCInfo(lcOnline).noquote() << "Retrive data : " + QString::number(answerSet.recordCount()) + " Records";
        return answerSet.toPacket();
    }
    qCWarning(lcOnline).noquote() << "Error Client dataset data not active";
    return std::nullopt;
}

} // namespace quorvex
