#pragma once
#include "common/ReportSinks.h"
#include "online/OnlineSettings.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace quorvex {

// HTTP downloads of tool files from the vendor's download server. Every body is held in memory,
// written to a temporary file beside the target and renamed into place only when complete (and, for
// verified downloads, only when its MD5 matches): a broken transfer never leaves a file that a later
// run would take as present. Retries are bounded; giving up is reported and returns false.

// What one GET saw.
struct FetchResult {
    bool ok = false;
    QByteArray body;
    QString error;
    bool chunked = false;
    qint64 contentLength = -1;
};

// Progress of one GET: bytes so far, the announced length (-1 when none) and whether the answer is
// sent in chunks. Called on the caller's thread.
using FetchProgress = std::function<void(qint64 received, qint64 contentLength, bool chunked)>;

// Bounds of one GET: a transfer that receives nothing for stallTimeoutMs (0: no bound) is given up,
// and one whose `cancelled` answers true is aborted at once.
struct FetchLimits {
    int stallTimeoutMs = 0;
    std::function<bool()> cancelled;
};

// The one stall limit of every download (tool files, packages, the self-update): a transfer that
// receives nothing for a minute is given up (and retried as its family retries).
inline constexpr int kDownloadStallMs = 60000;

// One GET of the whole body (Qt Network, a fresh manager per call, run in a local event loop, so any
// thread may call it). A body shorter than its Content-Length is a failure.
FetchResult HttpFetch(const QString &url, const FetchProgress &progress = {}, const FetchLimits &limits = {});

// `address` as a full URL: an address with a scheme stays as it is, a server path is put after `base`.
QString DownloadUrl(const QString &base, const QString &address);

// Upper-case hex MD5 of a body.
QByteArray BodyMD5Hex(const QByteArray &body);

// Writes the body to a temporary file and renames it over `localPath`. False with `error` set when
// the folder or file cannot be written (nothing is left behind then).
bool WriteFileAtomically(const QString &localPath, const QByteArray &body, QString *error);

// The sessions' download family: reports through the session's Log, shows progress on the session's
// progress bar and in the Event text of its last event row.
struct SessionDownloadTarget {
    std::function<void(const QByteArray &)> log;
    ProgressSink *progressBar = nullptr;
    EventLogSink *eventLog = nullptr;
    const int *lastEventItem = nullptr; // row whose Event text shows "Download status : N%"
    bool threadMode = false;
    std::function<bool()> cancelled; // the task's Cancel: aborts the transfer, no retry follows
};

class SessionDownloads {
public:
    SessionDownloads(SessionDownloadTarget target, OnlineSettings settings)
        : m_target(std::move(target)), m_settings(std::move(settings)) {}

    int maxAttempts = 5;       // transfers per download before giving up
    int retryPauseMs = 3000;   // pause after a failed transfer
    int stallTimeoutMs = kDownloadStallMs;
    int maxDigestAttempts = 3; // verified downloads whose digest did not match before giving up

    // Deletes the local file, then downloads the address into it.
    bool DownloadFile(const QString &address, const QString &localPath);
    // DownloadFile when the local file does not exist; true when it exists.
    bool DownloadIfMissing(const QString &localPath, const QString &address);
    // Keeps a local file whose digest matches exactly; otherwise downloads until the digest matches.
    bool DownloadFileChecked(const QString &localPath, const QString &address, const QByteArray &expectedDigest);

    const OnlineSettings &settings() const { return m_settings; }
    void log(const QByteArray &text) const;

private:
    bool fetch(const QString &address, const QString &localPath, QByteArray &body);

    SessionDownloadTarget m_target;
    OnlineSettings m_settings;
};

// The main window's download family: reports in the server information list, progress on PG.
struct WindowDownloadTarget {
    std::function<void(const QByteArray &)> addServerInfo;
    ProgressSink *pg = nullptr;
    std::function<bool()> cancelled; // the task's Cancel: aborts the transfer, no retry follows
};

class WindowDownloads {
public:
    WindowDownloads(WindowDownloadTarget target, OnlineSettings settings)
        : m_target(std::move(target)), m_settings(std::move(settings)) {}

    int maxAttempts = 5;
    int retryPauseMs = 1000;
    int maxDigestAttempts = 3;
    int stallTimeoutMs = kDownloadStallMs;

    // Downloads the address into the local path, replacing it.
    bool DownloadFile(const QString &address, const QString &localPath);
    // When the local file does not exist: "Check " + local path, then DownloadFile.
    bool DownloadIfMissing(const QString &localPath, const QString &address);
    // Keeps a local file whose digest matches ignoring case; otherwise downloads until it does.
    bool DownloadFileChecked(const QString &address, const QString &localPath, const QByteArray &expectedDigest);

    const OnlineSettings &settings() const { return m_settings; }
    void addServerInfo(const QByteArray &text) const;

private:
    bool fetch(const QString &address, const QString &localPath, QByteArray &body);

    WindowDownloadTarget m_target;
    OnlineSettings m_settings;
};

// Local path text as the report lines show it.
QByteArray PathText(const QString &path);

} // namespace quorvex
