#pragma once
#include "online/OnlineSettings.h"
#include "online/RpcWire.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <optional>
#include <stdexcept>

namespace quorvex {

// Trace lines of the online clients: info is the message level, warning the error level.
Q_DECLARE_LOGGING_CATEGORY(lcOnline)

// A remote call that could not be made or answered (network, HTTP, unreadable answer).
class OnlineTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The error that ends a task when the online dataset service gave no answer after all attempts.
class OnlineServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One remote-function endpoint of the vendor: POST http://server:port/<module> per call (RpcWire.h).
// Thread-safe: every call has its own connection. A call made on the application's main thread keeps
// processing its events while it waits, so the window stays alive.
class OnlineRpcClient {
public:
    QString server;
    QString port = QStringLiteral("8099");
    QString modulePath = QStringLiteral("/CDS");
    int connectTimeoutSeconds = 15;
    // The service may run a long query; the bound only keeps a dead peer from holding us forever.
    int answerTimeoutSeconds = 600;

    // The answer of the function, or OnlineTransportError.
    RpcAnswer call(const RpcRequest &request) const;
};

// The process-wide client of the online dataset service and the lock that serialises its calls.
struct OnlineDatasetClient {
    OnlineRpcClient rpc;
    QMutex lock; // held for a whole KAV_PAVIX_GetDataSet, retries and pauses included
    static constexpr int kAttempts = 4;
    int transportErrorPauseMs = 3000;
    int unreadableTextPauseMs = 1000;
};
OnlineDatasetClient &onlineDatasetClient();
// Points the process-wide client at the service named by the settings.
void ConfigureOnlineDatasetClient(const OnlineSettings &settings);

// Runs the SELECT on the vendor's repository through "GetCDS" and returns the data packet of the
// answer, or nothing when the answer held no dataset. After four failed attempts throws
// OnlineServiceError "Too many error : operation abort : " + the last transport error's message.
std::optional<QByteArray> KAV_PAVIX_GetDataSet(const QByteArray &sql);

// Waits, processing events when called on the main thread.
void OnlinePause(int ms);

// Sends the trace lines of the "quorvex." categories to this file (appended, secrets masked);
// an empty path stops the file and sends them to the previous handler again.
void InstallDiagnosticTrace(const QString &path);

} // namespace quorvex
