/*
 * Downloads files over HTTP into memory and writes them to disk only once the whole body has
 * arrived. HttpFetch makes one blocking request on a local event loop; the two download classes
 * add retries, progress, cancelling and messages around it in their fetch(). Their other methods
 * decide when a local file is kept, removed or replaced, and the checked variants compare the MD5
 * digest before anything is written.
 */
#include "online/Downloads.h"

#include "common/KAVApplicationUtil.h"
#include "online/OnlineDatasetClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

namespace quorvex {

QByteArray PathText(const QString &path) { return QFile::encodeName(QDir::toNativeSeparators(path)); }

QString DownloadUrl(const QString &base, const QString &address) {
    if (address.contains("://"))
        return address;
    QString b = base;
    while (b.endsWith('/'))
        b.chop(1);
    return address.startsWith('/') ? b + address : b + '/' + address;
}

// toHex() gives lower case; toUpper() fixes the form in which digests are compared, since
// QByteArray comparison is case-sensitive.
QByteArray BodyMD5Hex(const QByteArray &body) {
    return QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex().toUpper();
}

// QSaveFile writes to a temporary file and replaces the target in commit(), so a failed or short
// write leaves an existing file as it was. `error` must not be null; it is set only on failure.
bool WriteFileAtomically(const QString &localPath, const QByteArray &body, QString *error) {
    QSaveFile f(localPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(body) != body.size() || !f.commit()) {
        *error = "Cannot write " + QDir::toNativeSeparators(localPath) + " : " + f.errorString();
        return false;
    }
    return true;
}

// Blocks the caller until the request ends, while events of this thread go on being handled. The
// result is ok only for status 200 with no network error and no length mismatch; another success
// status such as 204 counts as a failure. On failure the body is empty and `error` holds the text.
FetchResult HttpFetch(const QString &url, const FetchProgress &progress, const FetchLimits &limits) {
    FetchResult r;
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // This limits silence, not total time: a slow download that keeps receiving bytes is not cut
    // off.
    if (limits.stallTimeoutMs > 0)
        request.setTransferTimeout(limits.stallTimeoutMs);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QTimer cancelPoll;
    if (limits.cancelled) {
        // abort() makes the reply finish with an error, which ends the loop below, so a cancel is
        // noticed about 100 ms after it is asked for even when no data arrives. The caller asks
        // `cancelled` again to tell this from a network failure.
        QObject::connect(&cancelPoll, &QTimer::timeout, reply, [&] {
            if (limits.cancelled())
                reply->abort();
        });
        cancelPoll.start(100);
    }
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        r.chunked = reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
        bool ok = false;
        const qint64 len = reply->rawHeader("Content-Length").toLongLong(&ok);
        // -1 means that the length is missing or unreadable; the progress callbacks then show no
        // percentage and the size check below is skipped.
        r.contentLength = ok ? len : -1;
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64) {
        if (progress)
            progress(received, r.contentLength, r.chunked);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished() again, so entering the loop then
    // would wait forever.
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        r.error = reply->errorString();
    } else if (status != 200) {
        r.error = "HTTP status " + QString::number(status) + " for " + url;
    } else {
        r.body = reply->readAll();
        // With a Content-Length of 1000 and 900 bytes received the download fails and can be
        // retried. A chunked reply or an unknown length gives nothing to compare, so the body is
        // accepted.
        if (!r.chunked && r.contentLength >= 0 && r.body.size() != r.contentLength)
            r.error = "Incomplete download of " + url + " (" + QString::number(r.body.size()) + " of " +
                      QString::number(r.contentLength) + " bytes)";
        else
            r.ok = true;
    }
    if (!r.ok)
        r.body.clear();
    // Deleted after the loop has returned, so not from within one of its own signals, and while
    // its manager still exists.
    delete reply;
    return r;
}

// ---- the sessions' family --------------------------------------------------------------------

void SessionDownloads::log(const QByteArray &text) const {
    if (m_target.log)
        m_target.log(text);
}

// Fills `body` and returns true on success; on failure `body` is left alone. Nothing is written to
// localPath here, it only appears in the log.
bool SessionDownloads::fetch(const QString &address, const QString &localPath, QByteArray &body) {
    // Only a relative address needs the configured server; a full one works without it.
    if (!address.contains("://") && m_settings.sessionDownloadServer.trimmed().isEmpty()) {
        log(OnlineSettings::NotConfiguredText("SessionDownloadServer"));
        return false;
    }
    log("Downloading... " + PathText(localPath));
    const QString url = DownloadUrl(m_settings.sessionDownloadServer, address);
    ProgressSink *bar = m_target.progressBar;
    bool done = false;
    for (int attempt = 1; attempt <= maxAttempts && !done; ++attempt) {
        // Reset for each attempt, so a retry starts again from 0 instead of the point where the
        // last one broke off.
        if (bar) {
            bar->setVisible(true);
            bar->setPosition(0);
            bar->setMaximum(100);
        }
        if (!m_target.threadMode)
            QCoreApplication::processEvents();
        const FetchResult r = HttpFetch(url, [this, bar](qint64 received, qint64 length, bool chunked) {
            if (!chunked && length > 0) {
                // Multiplied before dividing to keep the integer result useful: 512 of 2048 bytes
                // gives 25. The length test above also prevents a division by zero.
                const qint64 percent = received * 100 / length;
                if (bar)
                    bar->setPosition(percent);
                // The row index is read through the pointer at every report, so a changed index
                // takes effect during the download; a negative one means there is no row to
                // update.
                if (m_target.eventLog && m_target.lastEventItem && *m_target.lastEventItem >= 0)
                    m_target.eventLog->setRowText(*m_target.lastEventItem,
                                                  "Download status : " + QByteArray::number(percent) + "%");
            }
            if (!m_target.threadMode)
                QCoreApplication::processEvents();
        }, FetchLimits{stallTimeoutMs, m_target.cancelled});
        if (r.ok) {
            body = r.body;
            // Asked only after r.ok, so a body that arrived complete is kept even if a cancel came
            // at the last moment. A cancel ends the attempts at once.
            done = true;
        } else if (m_target.cancelled && m_target.cancelled()) {
            if (bar)
                bar->setVisible(false);
            log("Download cancelled : " + url.toUtf8());
            return false;
        } else {
            log(r.error.toUtf8());
            // No pause after the last attempt, as nothing follows it.
            if (attempt < maxAttempts)
                OnlinePause(retryPauseMs);
        }
    }
    if (bar)
        bar->setVisible(false);
    if (!done)
        log("Download failed after " + QByteArray::number(maxAttempts) + " attempts : " + url.toUtf8());
    return done;
}

// The old file is removed before the request, so a failed download leaves no file;
// WindowDownloads::DownloadFile keeps the old one until the new body is written.
bool SessionDownloads::DownloadFile(const QString &address, const QString &localPath) {
    if (QFileInfo::exists(localPath))
        QFile::remove(localPath);
    QByteArray body;
    if (!fetch(address, localPath, body))
        return false;
    QString error;
    if (!WriteFileAtomically(localPath, body, &error)) {
        log(error.toUtf8());
        return false;
    }
    return true;
}

// Presence alone decides: an existing file is neither compared with the server nor checked for
// damage.
bool SessionDownloads::DownloadIfMissing(const QString &localPath, const QString &address) {
    if (QFileInfo::exists(localPath))
        return true;
    return DownloadFile(address, localPath);
}

// Each digest attempt runs a whole fetch() with its own retries, so limits of 2 and 3 would allow
// up to 6 requests. Only a digest mismatch leads to another round; a failed or cancelled fetch, or
// a failed write, returns at once.
bool SessionDownloads::DownloadFileChecked(const QString &localPath, const QString &address,
                                           const QByteArray &expectedDigest) {
    if (QFileInfo::exists(localPath) && FileMD5Hex(localPath).value_or(QByteArray()) == expectedDigest)
        return true;
    // A damaged copy must not count as present if every attempt below fails.
    QFile::remove(localPath);
    for (int attempt = 1; attempt <= maxDigestAttempts; ++attempt) {
        log("Start download " + address.toUtf8() + " : " + expectedDigest);
        QByteArray body;
        if (!fetch(address, localPath, body))
            return false;
        if (BodyMD5Hex(body) == expectedDigest) {
            QString error;
            if (!WriteFileAtomically(localPath, body, &error)) {
                log(error.toUtf8());
                return false;
            }
            return true;
        }
        log("MD5 check failed : retry download");
    }
    log("MD5 check failed " + QByteArray::number(maxDigestAttempts) + " times : " + PathText(localPath) +
        " not downloaded");
    return false;
}

// ---- the main window's family ----------------------------------------------------------------

void WindowDownloads::addServerInfo(const QByteArray &text) const {
    if (m_target.addServerInfo)
        m_target.addServerInfo(text);
}

// Works like the sessions' fetch(), but handles events in every case and keeps only the last
// error, which is shown once in the final row instead of after each attempt.
bool WindowDownloads::fetch(const QString &address, const QString &localPath, QByteArray &body) {
    if (!address.contains("://") && m_settings.downloadServer.trimmed().isEmpty()) {
        addServerInfo(OnlineSettings::NotConfiguredText("DownloadServer"));
        return false;
    }
    const QString url = DownloadUrl(m_settings.downloadServer, address);
    addServerInfo("Downloading... " + PathText(localPath));
    addServerInfo("From " + url.toUtf8());
    ProgressSink *pg = m_target.pg;
    if (pg) {
        pg->setVisible(true);
        pg->setPosition(0);
        pg->setMaximum(100);
    }
    QCoreApplication::processEvents();
    bool done = false;
    QString lastError;
    for (int attempt = 1; attempt <= maxAttempts && !done; ++attempt) {
        const FetchResult r = HttpFetch(url, [pg](qint64 received, qint64 length, bool chunked) {
            if (!chunked && length > 0 && pg)
                pg->setPosition(received * 100 / length);
            // Keeps the window responsive during the transfer; other handlers of this thread can
            // therefore run before fetch() returns.
            QCoreApplication::processEvents();
        }, FetchLimits{stallTimeoutMs, m_target.cancelled});
        if (r.ok) {
            body = r.body;
            done = true;
        } else if (m_target.cancelled && m_target.cancelled()) {
            if (pg)
                pg->setVisible(false);
            addServerInfo("Download cancelled : " + url.toUtf8());
            return false;
        } else {
            lastError = r.error;
            if (attempt < maxAttempts)
                OnlinePause(retryPauseMs);
        }
    }
    if (pg)
        pg->setVisible(false);
    if (!done)
        addServerInfo("Download failed after " + QByteArray::number(maxAttempts) + " attempts : " + url.toUtf8() +
                      " (" + lastError.toUtf8() + ")");
    return done;
}

bool WindowDownloads::DownloadFile(const QString &address, const QString &localPath) {
    QByteArray body;
    if (!fetch(address, localPath, body))
        return false;
    QString error;
    if (!WriteFileAtomically(localPath, body, &error)) {
        addServerInfo(error.toUtf8());
        return false;
    }
    return true;
}

bool WindowDownloads::DownloadIfMissing(const QString &localPath, const QString &address) {
    if (QFileInfo::exists(localPath))
        return true;
    addServerInfo("Check " + PathText(localPath));
    return DownloadFile(address, localPath);
}

// Takes the address first, whereas the sessions' method takes the local path first; both are
// QString, so the compiler does not notice a swap. The digest may be in either case, since both
// sides are compared in upper case.
bool WindowDownloads::DownloadFileChecked(const QString &address, const QString &localPath,
                                          const QByteArray &expectedDigest) {
    const QByteArray expected = expectedDigest.toUpper();
    if (QFileInfo::exists(localPath) && FileMD5Hex(localPath).value_or(QByteArray()).toUpper() == expected)
        return true;
    // Removed before the attempts, so that DownloadIfMissing cannot later accept it if they all
    // fail.
    QFile::remove(localPath); // the stale copy
    for (int attempt = 1; attempt <= maxDigestAttempts; ++attempt) {
        QByteArray body;
        if (!fetch(address, localPath, body))
            return false;
        QCoreApplication::processEvents();
        // Compared in memory, so a body with the wrong digest never reaches localPath.
        if (BodyMD5Hex(body) == expected) {
            QString error;
            if (!WriteFileAtomically(localPath, body, &error)) {
                addServerInfo(error.toUtf8());
                return false;
            }
            return true;
        }
    }
    addServerInfo("MD5 check failed " + QByteArray::number(maxDigestAttempts) + " times : " + PathText(localPath) +
                  " not downloaded");
    return false;
}

} // namespace quorvex
