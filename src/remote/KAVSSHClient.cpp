#include "remote/KAVSSHClient.h"
#include "remote/ServerProbes.h"

#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "remote/KnownHosts.h"
#include "remote/SshPortForward.h"
#include "remote/SshTransport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRecursiveMutex>
#include <QThread>
#include <QTimer>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// libssh exports it with its server API; the client side only needs this one declaration.
extern "C" LIBSSH_API int ssh_send_keepalive(ssh_session session);

namespace quorvex {

namespace {
// Trim as the shell's own tools do: blanks and control characters at both ends (TIS-620 letters
// are above 0x80 and stay).
QByteArray trimControl(const QByteArray &s) {
    qsizetype b = 0, e = s.size();
    while (b < e && quint8(s[b]) <= 0x20)
        ++b;
    while (e > b && quint8(s[e - 1]) <= 0x20)
        --e;
    return s.mid(b, e - b);
}

KnownHosts &defaultKnownHosts() {
    static KnownHosts store(KnownHosts::defaultPath());
    return store;
}

// Terminal of the shell: "dumb" keeps colour codes, window titles and bracketed-paste markers
// out of the text we parse; wide, so tools do not wrap or cut their lines.
constexpr const char *kTerminalType = "dumb";
constexpr int kTerminalColumns = 1024;
constexpr int kTerminalRows = 24;
// Login of a fresh connection inside a command wait: the first prompt must come within this time.
constexpr int kFirstPromptTimeoutMs = 60000;
} // namespace

struct TKAVSSHClient::Impl {
    explicit Impl(TKAVSSHClient *owner) : q(owner) {}

    TKAVSSHClient *q;
    QRecursiveMutex lock; // guards the libssh objects: the worker sends, the owner thread reads
    ssh_session session = nullptr;
    // Counts the sessions freed: a channel of an earlier session (a tunnel) was freed with it.
    std::atomic<quint64> generation{0};
    ssh_channel channel = nullptr; // ShellChannel
    ssh_channel_callbacks_struct channelCallbacks{};
    bool exitStatusSeen = false, exitSignalSeen = false;
    QElapsedTimer eofSince;
    QTimer *timer = nullptr;
    bool servicing = false;
    // A new shell has not shown its first prompt yet: text sent now would be typed ahead and the
    // login prompt would pass for the end of the command.
    std::atomic<bool> awaitingFirstPrompt{false};

    static void onExitStatus(ssh_session, ssh_channel, int, void *userdata) {
        static_cast<Impl *>(userdata)->exitStatusSeen = true;
    }
    static void onExitSignal(ssh_session, ssh_channel, const char *, int, const char *, const char *, void *userdata) {
        static_cast<Impl *>(userdata)->exitSignalSeen = true;
    }

    bool onOwnerThread() const { return QThread::currentThread() == q->thread(); }

    void setTimerRunning(bool run) {
        if (onOwnerThread()) {
            run ? timer->start() : timer->stop();
        } else {
            QMetaObject::invokeMethod(timer, run ? "start" : "stop", Qt::QueuedConnection);
        }
    }

    bool shellAlive() {
        QMutexLocker l(&lock);
        return session && channel && ssh_is_connected(session);
    }

    void freeChannel() {
        if (!channel)
            return;
        ssh_remove_channel_callbacks(channel, &channelCallbacks);
        if (session && ssh_is_connected(session))
            ssh_channel_close(channel);
        ssh_channel_free(channel);
        channel = nullptr;
    }

    void closeAll() {
        QMutexLocker l(&lock);
        if (session)
            ssh_set_blocking(session, 0);
        freeChannel();
        if (session)
            ++generation;
        sshwire::closeSession(session);
        session = nullptr;
    }

    void channelClosedEvent(bool connectionLost) {
        const char *type = connectionLost ? "Error" : exitSignalSeen ? "Signal" : exitStatusSeen ? "Return" : "Unknown";
        freeChannel();
        q->LogEvent(QByteArray("Tunnel connection closed. Type: ") + type, connectionLost);
    }

    void connectionClosedEvent() {
        QByteArray reason = session ? QByteArray(ssh_get_error(session)) : QByteArray();
        if (channel)
            channelClosedEvent(true);
        q->LogEvent("Connection closed. " + reason, false);
        q->ResendRequested = true;
        if (session)
            ++generation;
        sshwire::closeSession(session);
        session = nullptr;
        setTimerRunning(false);
    }

    // The shell is over when its channel is closed. The exit status comes between end-of-data and
    // the close, so an end of data alone only counts once the close is overdue.
    bool shellEnded() {
        if (ssh_channel_poll(channel, 0) > 0 || ssh_channel_poll(channel, 1) > 0)
            return false;
        if (ssh_channel_is_closed(channel))
            return true;
        if (ssh_channel_is_eof(channel)) {
            // After end of data the channel reads no more packets; pump once without blocking so
            // the exit status and the close still arrive.
            ssh_set_blocking(session, 0);
            if (ssh_channel_get_exit_status(channel) != -1)
                exitStatusSeen = true;
            ssh_set_blocking(session, 1);
            if (!ssh_is_connected(session) || ssh_channel_is_closed(channel))
                return true;
        }
        if (!ssh_channel_is_eof(channel)) {
            eofSince.invalidate();
            return false;
        }
        if (!eofSince.isValid())
            eofSince.start();
        return eofSince.hasExpired(2000);
    }

    // One service round: read what the shell printed, notice closes. Runs on the owner thread.
    void service() {
        if (servicing)
            return;
        servicing = true;
        QMutexLocker l(&lock);
        if (session && channel) {
            char buf[16384];
            bool failed = false;
            for (bool more = true; more && channel;) {
                more = false;
                for (int isStderr = 0; isStderr <= 1 && channel; ++isStderr) {
                    const int n = ssh_channel_read_nonblocking(channel, buf, sizeof buf, isStderr);
                    if (n > 0) {
                        q->HandleReceivedData(QByteArray(buf, n));
                        more = true;
                    } else if (n == SSH_ERROR) {
                        failed = true;
                    }
                }
            }
            if (!ssh_is_connected(session)) {
                connectionClosedEvent();
            } else if (failed) {
                q->LogEvent("SSH Client Error: " + QByteArray::number(ssh_get_error_code(session)), true);
                q->ResendRequested = true;
                if (channel && ssh_channel_is_closed(channel))
                    channelClosedEvent(false);
            } else if (channel && shellEnded()) {
                channelClosedEvent(false);
            }
        } else if (session && !ssh_is_connected(session)) {
            connectionClosedEvent();
        }
        if (session)
            checkAlive();
        servicing = false;
    }

    // --- dead connection vs busy server (the session's own keepalive) ---
    qint64 lastKeepaliveMs = -1, unansweredSinceMs = -1, lastAliveCheckMs = -1;
    QByteArray deadReason;      // under lock: why the last connection was found dead
    bool deadEpisode = false;   // the next command's login is the bounded one after a dead connection
    std::atomic<bool> unreachable{false};
    // Since a connection of this task died, every command is cleanup: its stall limit is short.
    bool afterDead = false;
    // The shell's process id (its session on the server), as the new shell told it; the dead
    // connection's shell, whose session the fresh login ends (what it ran may hold locks).
    qint64 shellPid = -1, deadShellPid = -1;
    // The process sessions of this connection's exec channels still open, and those of the dead
    // connection, which the fresh login ends too.
    QSet<qint64> execSessions, deadExecSessions;

    void resetKeepalive() {
        lastKeepaliveMs = unansweredSinceMs = lastAliveCheckMs = -1;
    }

    // Sends a keepalive when the server has sent nothing for the interval, and finds the connection
    // dead when nothing at all came back for interval * count after one. The kernel's count of the
    // socket's last received data tells whether anything came: any packet of the server (the
    // keepalive's answer, shell text, stream data) counts, whether or not it was read yet.
    bool checkAlive() {
        QMutexLocker l(&lock);
        if (!session || !ssh_is_connected(session) || q->KeepaliveIntervalSeconds <= 0)
            return deadReason.isEmpty();
        const qint64 now = clock.elapsed();
        if (lastAliveCheckMs >= 0 && now - lastAliveCheckMs < 100)
            return true;
        lastAliveCheckMs = now;
        const socket_t fd = ssh_get_fd(session);
        tcp_info info{};
        socklen_t length = sizeof info;
        if (fd == SSH_INVALID_SOCKET || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
            return true;
        const qint64 lastDataAt = now - qint64(info.tcpi_last_data_recv);
        const qint64 interval = qint64(q->KeepaliveIntervalSeconds) * 1000;
        if (unansweredSinceMs >= 0 && lastDataAt >= unansweredSinceMs)
            unansweredSinceMs = -1; // answered
        if (now - lastDataAt >= interval && (lastKeepaliveMs < 0 || now - lastKeepaliveMs >= interval)) {
            // Never blocks: the request goes out, its answer is any packet that comes back. The second
            // call sends when the first only collected the answer to the one before.
            const int wasBlocking = ssh_is_blocking(session);
            ssh_set_blocking(session, 0);
            ssh_send_keepalive(session);
            ssh_send_keepalive(session);
            ssh_set_blocking(session, wasBlocking);
            lastKeepaliveMs = now;
            if (unansweredSinceMs < 0)
                unansweredSinceMs = now;
        }
        const qint64 deadAfter = interval * qMax(1, q->KeepaliveCountMax);
        if (unansweredSinceMs < 0 || now - unansweredSinceMs < deadAfter)
            return true;
        deadReason = "connection dead: no answer to the SSH keepalive for " + QByteArray::number(deadAfter / 1000) + " s";
        deadEpisode = true;
        afterDead = true;
        deadShellPid = shellPid;
        deadExecSessions = execSessions;
        execSessions.clear();
        q->LogEvent("The connection to the server is dead: no answer to the SSH keepalive for " +
                        QByteArray::number(deadAfter / 1000) + " s",
                    true);
        ssh_set_blocking(session, 0);
        connectionClosedEvent();
        q->Connected = false;
        return false;
    }

    QByteArray lostReason() {
        QMutexLocker l(&lock);
        return deadReason.isEmpty() ? QByteArray("connection lost") : deadReason;
    }

    // Opens the shell channel on the authenticated session; reports like the tunnel events.
    bool openShell(const sshwire::Hooks &hooks) {
        QMutexLocker l(&lock);
        ssh_set_blocking(session, 0);
        ssh_channel ch = ssh_channel_new(session);
        auto failTunnel = [&](const char *) {
            const int code = ssh_get_error_code(session);
            if (ch)
                ssh_channel_free(ch);
            ssh_set_blocking(session, 1);
            q->LogEvent("Shell Tunnel Error: " + QByteArray::number(code), true);
            return false;
        };
        if (!ch)
            return failTunnel("new");
        const qint64 budget = 30000;
        if (sshwire::repeatWhileAgain(session, [&] { return ssh_channel_open_session(ch); }, hooks, budget) != SSH_OK)
            return failTunnel("open");
        if (sshwire::repeatWhileAgain(
                session, [&] { return ssh_channel_request_pty_size(ch, kTerminalType, kTerminalColumns, kTerminalRows); },
                hooks, budget) != SSH_OK)
            return failTunnel("pty");
        if (sshwire::repeatWhileAgain(session, [&] { return ssh_channel_request_shell(ch); }, hooks, budget) != SSH_OK)
            return failTunnel("shell");
        ssh_set_blocking(session, 1);
        exitStatusSeen = exitSignalSeen = false;
        eofSince.invalidate();
        channelCallbacks = {};
        channelCallbacks.userdata = this;
        channelCallbacks.channel_exit_status_function = &Impl::onExitStatus;
        channelCallbacks.channel_exit_signal_function = &Impl::onExitSignal;
        ssh_callbacks_init(&channelCallbacks);
        ssh_add_channel_callbacks(ch, &channelCallbacks);
        channel = ch;
        // A new shell starts a new screen: nothing of the old one may pass for its prompt.
        q->ReceiveBuffer.clear();
        q->PromptSeen = false;
        shellSetupSent = false;
        ++shellGeneration;
        awaitingFirstPrompt = true;
        q->LogEvent("Tunnel connection opened.", false);
        q->TunnelOpened = true;
        return true;
    }

    // One wait step: a short wait for the socket, then the owner thread services and pumps events.
    void waitStep(bool pumpEvents) {
        if (onOwnerThread()) {
            ssh_session s;
            {
                QMutexLocker l(&lock);
                s = session;
                if (s)
                    sshwire::waitForSocket(s, 1);
            }
            if (!s)
                QThread::msleep(1);
            service();
            if (pumpEvents)
                QCoreApplication::processEvents();
        } else {
            QThread::msleep(1);
            if (pumpEvents)
                q->ProcessPendingMessages();
        }
    }

    void pause(int ms) {
        QDeadlineTimer t(ms);
        while (!t.hasExpired()) {
            if (q->ThreadMode || !onOwnerThread()) {
                QThread::msleep(qMin<qint64>(10, qMax<qint64>(1, t.remainingTime())));
            } else {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QThread::msleep(1);
            }
        }
    }

    // After a lost connection: log in again and wait for the first prompt of the new shell (within
    // limitMs for the login and the prompt each, when given).
    int handshakeTimeoutMs = 30000;
    bool reconnect(int limitMs = 0) {
        handshakeTimeoutMs = limitMs > 0 ? limitMs : 30000;
        const bool unreach = unreachable, episode = deadEpisode, cleanupOnly = afterDead;
        const qint64 oldShell = deadShellPid;
        const QSet<qint64> oldChannels = deadExecSessions;
        q->Connect();
        deadExecSessions = oldChannels;
        unreachable = unreach;
        deadEpisode = episode;
        afterDead = cleanupOnly;
        deadShellPid = oldShell;
        handshakeTimeoutMs = 30000;
        return q->Connected && waitForFirstPrompt(limitMs > 0 ? limitMs : kFirstPromptTimeoutMs);
    }

    bool waitForFirstPrompt(int limitMs = kFirstPromptTimeoutMs) {
        QDeadlineTimer t(limitMs);
        while (awaitingFirstPrompt) {
            if (q->cancelled_ || !shellAlive() || t.hasExpired())
                return false;
            waitStep(!q->ThreadMode);
        }
        return true;
    }

    // Writes text to the shell channel as it is (under the lock the reader holds).
    void write(const QByteArray &text) {
        QMutexLocker l(&lock);
        if (!channel)
            return;
        qsizetype done = 0;
        while (done < text.size()) {
            const int n = ssh_channel_write(channel, text.constData() + done, uint32_t(text.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
    }

    static QByteArray newMarker() {
        return "qvx-rc-" + QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0') + ':';
    }

    void awaitStatusOf(const QByteArray &marker) {
        QMutexLocker l(&q->outputLock_);
        q->pendingMarker_ = marker;
        q->statusSeen_ = false;
        q->lastStatus_ = -1;
        q->lastPipeStatus_.clear();
    }

    // The first prompt of a new shell: before anything else is typed, history expansion ("!" in a
    // password would rewrite or drop the line) and the history file (every line with a password would
    // stay in /root/.bash_history) are switched off. The shell counts as at its prompt only after that.
    void startShellSetup() {
        shellSetupSent = true;
        const QByteArray marker = newMarker();
        setupMarker = marker;
        awaitStatusOf(marker);
        lastActivity.store(clock.elapsed());
        // Private upload folders a cancelled run could not remove go first (see PrivateRemoteFolder).
        QByteArray leftovers = PrivateRemoteFolder::LeftoverRemovalCommand();
        if (!leftovers.isEmpty())
            leftovers += "; ";
        write(TKAVSSHClient::CommandLineWithStatus("set +H; unset HISTFILE; " + leftovers +
                                                       "echo \"qvx-shell-pid:$$\"; [[ $- != *H* && -z ${HISTFILE+x} ]]",
                                                   marker) +
              '\n');
    }

    bool failWait(const QByteArray &why, const QByteArray &eventText) {
        {
            QMutexLocker l(&q->outputLock_);
            q->lastFailure_ = why;
            q->pendingMarker_.clear();
        }
        q->LogEvent(eventText, true);
        return false;
    }

    // Sends the line with its status echo on a shell that is at its prompt; before the line goes out a
    // lost shell is replaced by a fresh login (a line that never went out is safe to send there).
    bool start(const QByteArray &line) {
        {
            QMutexLocker l(&q->outputLock_);
            q->lastFailure_.clear();
            q->pendingMarker_.clear();
            q->statusSeen_ = false;
            q->lastStatus_ = -1;
            q->lastPipeStatus_.clear();
        }
        for (int attempt = 0;; ++attempt) {
            if (q->cancelled_)
                return failWait("cancelled", "Command cancelled");
            if (shellAlive() && !awaitingFirstPrompt)
                break;
            if (attempt > TKAVSSHClient::kMaxReconnects)
                return failWait(lostReason(), "Command failed : " + lostReason());
            if (!shellAlive() && unreachable) {
                const QByteArray why = "the server cannot be reached since its connection died";
                return failWait(why, "Command failed : " + why);
            }
            if (!shellAlive() && deadEpisode) {
                // After a dead connection one fresh login, with a bound of its own: a cleanup never
                // waits long on a server that is gone.
                const qint64 limitMs = qint64(qMax(1, q->ReloginAfterDeadSeconds)) * 1000;
                if (!reconnect(int(limitMs))) {
                    unreachable = true;
                    deadEpisode = false;
                    if (q->cancelled_)
                        return failWait("cancelled", "Command cancelled");
                    const QByteArray why = "the server cannot be reached since its connection died (no login in " +
                                           QByteArray::number(limitMs / 1000) + " s)";
                    return failWait(why, "Command failed : " + why);
                }
                deadEpisode = false;
                continue;
            }
            if (!shellAlive()) {
                reconnect();
            } else if (!waitForFirstPrompt()) {
                if (q->cancelled_)
                    return failWait("cancelled", "Command cancelled");
                if (shellAlive())
                    return failWait("the shell shows no root prompt", "Command failed : the shell shows no root prompt");
            }
        }
        // The first command of a login first puts right what an earlier task could not (its note).
        if (cleanupCheckedGeneration != shellGeneration.load() && !inCleanup) {
            cleanupCheckedGeneration = shellGeneration.load();
            endDeadShell();
            runPendingCleanup();
            {
                QMutexLocker l(&q->outputLock_);
                q->lastFailure_.clear();
            }
            if (q->cancelled_)
                return failWait("cancelled", "Command cancelled");
            if (!shellAlive() || awaitingFirstPrompt)
                return failWait(lostReason(), "Command failed : " + lostReason());
        }
        q->ResendRequested = false;
        generationAtSend = shellGeneration.load();
        const QByteArray marker = newMarker();
        awaitStatusOf(marker);
        lastActivity.store(clock.elapsed());
        q->SendText(TKAVSSHClient::CommandLineWithStatus(line, marker) + '\n');
        return true;
    }

    bool statusAndPromptSeen() {
        QMutexLocker l(&q->outputLock_);
        return q->statusSeen_ && q->PromptSeen;
    }

    // Waits for the status of the line start() sent and the prompt after it.
    bool wait(int stallLimitSeconds, bool pump) {
        int limit = stallLimitSeconds > 0 ? stallLimitSeconds : q->StallLimitSeconds;
        // After a dead connection every command is the task's cleanup, with a bound of its own.
        if (afterDead && q->CleanupStallLimitSeconds > 0 && (limit <= 0 || limit > q->CleanupStallLimitSeconds))
            limit = q->CleanupStallLimitSeconds;
        while (!statusAndPromptSeen()) {
            if (q->cancelled_)
                return failWait("cancelled", "Command cancelled");
            // A shell that went away, or was replaced, took the line's answer with it: whatever the line
            // did there is unknown, so it has failed.
            if (q->ResendRequested || !shellAlive() || shellGeneration.load() != generationAtSend)
                return failWait(lostReason(), "Command failed : " + lostReason());
            if (limit > 0 && clock.elapsed() - lastActivity.load() > qint64(limit) * 1000) {
                const QByteArray why = "no answer for " + QByteArray::number(limit) + " s";
                failWait(why, "Command failed : " + why);
                // The server may be frozen or the command hung: the connection is closed, so that the
                // server ends the shell and what it runs (hang-up) as soon as it goes on; the next
                // command logs in anew.
                q->Disconnect();
                return false;
            }
            waitStep(pump);
        }
        return true;
    }

    bool run(const QByteArray &line, bool outputVariant, int stallLimitSeconds) {
        if (!start(line))
            return false;
        if (!wait(stallLimitSeconds, !(outputVariant && q->ThreadMode)))
            return false;
        if (!outputVariant) {
            q->ProcessPendingMessages();
            QThread::msleep(20);
            if (onOwnerThread())
                service();
            if (q->ResendRequested)
                q->Connected = false;
        }
        return true;
    }

    // --- the note of what a failed task left on the server ---
    quint64 cleanupCheckedGeneration = 0;
    bool inCleanup = false;

    // The dead connection's shell may still run on the server (sshd waits for the lost connection for
    // a long time) and what it ran may hold locks the cleanup needs: its whole session is ended.
    void endDeadShell() {
        QList<qint64> sessions(deadExecSessions.cbegin(), deadExecSessions.cend());
        if (deadShellPid > 0)
            sessions.prepend(deadShellPid);
        deadShellPid = -1;
        deadExecSessions.clear();
        if (sessions.isEmpty())
            return;
        QByteArray line, sid;
        for (qint64 s : sessions) {
            line += "pkill -KILL -s " + QByteArray::number(s) + "; ";
            sid += (sid.isEmpty() ? "" : ", ") + QByteArray::number(s);
        }
        inCleanup = true;
        const bool done = run(line + "true", false, 30);
        inCleanup = false;
        q->LogEvent(done ? "Ended what the dead connection ran on the server (process sessions " + sid + ")"
                         : "What the dead connection ran on the server (process sessions " + sid + ") could not be ended",
                    !done);
    }

    void runPendingCleanup() {
        QFile note(q->CleanupNotePath());
        if (!note.exists() || !note.open(QIODevice::ReadOnly))
            return;
        QByteArrayList lines = note.readAll().split('\n');
        note.close();
        const QByteArray what = lines.isEmpty() ? QByteArray() : lines.takeFirst();
        inCleanup = true;
        bool allDone = true;
        for (QByteArray line : lines) {
            if (line.trimmed().isEmpty())
                continue;
            line.replace("@MYSQL_ROOT_OPTION@", q->MySQLRootOption);
            if (!run(line, false, 60) || q->LastExitStatus() != 0) {
                allDone = false;
                break;
            }
        }
        inCleanup = false;
        if (allDone) {
            QFile::remove(q->CleanupNotePath());
            q->LogEvent("Put right what an earlier task left on this server: " + what, false);
        } else {
            q->LogEvent("What an earlier task left on this server could not be put right yet (tried again at the "
                        "next login): " + what,
                        true);
        }
    }

    // Shell setup and status bookkeeping (owner thread, inside the received-data handling).
    bool shellSetupSent = false;
    // The set-up line's marker: its echo and its status answer are the session's own, never shown.
    QByteArray setupMarker;
    std::atomic<quint64> shellGeneration{0};
    quint64 generationAtSend = 0;
    QElapsedTimer clock;
    std::atomic<qint64> lastActivity{0};
};

TKAVSSHClient::TKAVSSHClient(QObject *parent) : QObject(parent), d(std::make_unique<Impl>(this)) {
    d->clock.start();
    d->timer = new QTimer(this);
    d->timer->setInterval(10);
    connect(d->timer, &QTimer::timeout, this, [this] { d->service(); });
}

TKAVSSHClient::~TKAVSSHClient() {
    // Its thread works on this session's channels: it ends first.
    mysqlForward_.reset();
    d->timer->stop();
    d->closeAll();
}

QByteArray TKAVSSHClient::lastOutputLine() const {
    QMutexLocker l(&outputLock_);
    return lastOutputLine_;
}

void TKAVSSHClient::Connect() {
    Connected = false;
    TunnelOpened = false;
    ResendRequested = false;
    d->setTimerRunning(false);
    d->closeAll();
    {
        QMutexLocker l(&d->lock);
        d->deadReason.clear();
        d->resetKeepalive();
    }
    d->unreachable = false;
    d->deadEpisode = false;
    d->afterDead = false;
    d->deadShellPid = -1;
    d->shellPid = -1;
    d->deadExecSessions.clear();
    {
        QMutexLocker l(&d->lock);
        d->execSessions.clear();
    }

    // Every password this session is given stays out of every sink from now on.
    registerSecret(Password);
    if (MySQLRootOption.startsWith(" -p"))
        registerSecret(MySQLRootOption.mid(3));

    sshwire::Login login;
    login.host = Host;
    login.port = sshwire::portFromText(Port);
    login.user = UserName;
    login.password = Password;
    login.handshakeTimeoutMs = d->handshakeTimeoutMs;

    LogEvent("Connecting to " + Host.trimmed().toUtf8() + ':' + QByteArray::number(login.port), false);
    if (!ThreadMode)
        QCoreApplication::processEvents();

    sshwire::Hooks hooks;
    hooks.event = [this](const QByteArray &text, bool isError) { LogEvent(text, isError); };
    hooks.authFailed = [this](int) { ResendRequested = true; };
    hooks.step = [this] {
        if (!ThreadMode && d->onOwnerThread())
            QCoreApplication::processEvents();
        return !cancelled_.load();
    };
    QByteArray error;
    ssh_session s = sshwire::openSession(login, HostKeys ? HostKeys : &defaultKnownHosts(), hooks, &error);
    if (!s) {
        LogEvent("SSH connection failed with message [" + error + "]", true);
        d->pause(1000);
        return;
    }
    {
        QMutexLocker l(&d->lock);
        d->session = s;
    }
    d->openShell(hooks);
    LogEvent("SSH connection established", false);
    Connected = true;
    d->setTimerRunning(true);
    if (!ThreadMode)
        QCoreApplication::processEvents();
}

bool TKAVSSHClient::CheckConnection() { return d->checkAlive(); }

QByteArray TKAVSSHClient::DeadConnectionReason() const {
    QMutexLocker l(&d->lock);
    return d->deadReason;
}

bool TKAVSSHClient::ServerUnreachable() const { return d->unreachable; }

QString TKAVSSHClient::CleanupNotePath() const {
    const QString store = HostKeys ? HostKeys->filePath() : KnownHosts::defaultPath();
    QString name = Host.trimmed() + QLatin1Char('_') + QString::number(sshwire::portFromText(Port));
    for (QChar &c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_')))
            c = QLatin1Char('_');
    return QFileInfo(store).absolutePath() + QStringLiteral("/pending-cleanup/") + name;
}

bool TKAVSSHClient::LeaveCleanupForNextLogin(const QByteArray &what, const QByteArrayList &lines) {
    const QString path = CleanupNotePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray text = QByteArray(what).replace('\n', ' ') + '\n';
    for (const QByteArray &line : lines)
        text += QByteArray(line).replace('\n', ' ') + '\n';
    f.write(text);
    return f.commit();
}

void TKAVSSHClient::Disconnect() {
    d->setTimerRunning(false);
    d->closeAll();
    Connected = false;
}

void TKAVSSHClient::SendText(const QByteArray &text) {
    if (!ThreadMode)
        QCoreApplication::processEvents();
    {
        QMutexLocker l(&outputLock_);
        lastOutputLine_.clear();
    }
    {
        // Cleared before the bytes go out, under the lock the reader holds: a prompt that answers
        // this text can only be handled after the clearing, never lost to it.
        QMutexLocker l(&d->lock);
        PromptSeen = false;
        d->write(text);
    }
    if (!ThreadMode)
        QCoreApplication::processEvents();
}

bool TKAVSSHClient::RunCommand(const QByteArray &commandLine, int stallLimitSeconds) {
    return d->run(commandLine, false, stallLimitSeconds);
}

QByteArray TKAVSSHClient::RunCommandOutput(const QByteArray &commandLine, int stallLimitSeconds) {
    if (!d->run(commandLine, true, stallLimitSeconds))
        return {};
    return lastOutputLine();
}

bool TKAVSSHClient::RunCommandChecked(const QByteArray &commandLine, ExitStatusOf which, int stallLimitSeconds) {
    return RunCommand(commandLine, stallLimitSeconds) && LastExitStatus(which) == 0;
}

bool TKAVSSHClient::StartCommand(const QByteArray &commandLine) { return d->start(commandLine); }

bool TKAVSSHClient::WaitForCommand(int stallLimitSeconds) { return d->wait(stallLimitSeconds, !ThreadMode); }

int TKAVSSHClient::LastExitStatus(ExitStatusOf which) const {
    QMutexLocker l(&outputLock_);
    if (!statusSeen_)
        return -1;
    // A shell without PIPESTATUS reports only $?.
    if (which == ExitStatusOf::LastCommand || lastPipeStatus_.isEmpty())
        return lastStatus_;
    if (which == ExitStatusOf::FirstOfPipeline)
        return lastPipeStatus_.first();
    const qsizetype count = which == ExitStatusOf::AllButLastOfPipeline ? lastPipeStatus_.size() - 1 : lastPipeStatus_.size();
    for (qsizetype i = 0; i < count; ++i)
        if (lastPipeStatus_.at(i) != 0)
            return lastPipeStatus_.at(i);
    return 0;
}

QByteArray TKAVSSHClient::LastFailure() const {
    QMutexLocker l(&outputLock_);
    return lastFailure_;
}

QByteArray TKAVSSHClient::CommandLineWithStatus(const QByteArray &commandLine, const QByteArray &marker) {
    // $? and PIPESTATUS are both taken from the line's last pipeline before echo runs.
    const QByteArray echo = "echo \"" + marker + "$? ${PIPESTATUS[*]}\"";
    QByteArray line = commandLine;
    while (!line.isEmpty() && (quint8(line.back()) <= 0x20 || line.back() == ';'))
        line.chop(1);
    if (line.isEmpty())
        return echo;
    // "cmd &" is already a complete command; "cmd &; echo" would not parse.
    if (line.endsWith('&') && !line.endsWith("&&"))
        return line + ' ' + echo;
    return line + "; " + echo;
}

std::optional<QByteArray> TKAVSSHClient::ShownShellText(const QByteArray &text, const QByteArray &marker) {
    const qsizetype at = marker.isEmpty() ? -1 : text.indexOf(marker);
    if (at < 0)
        return text;
    QByteArray shown;
    const QByteArray after = text.mid(at + marker.size());
    if (after.startsWith("$?") || QByteArrayView("$?").startsWith(after)) {
        // The shell's echo of the typed line: the command without the echo we put behind it.
        const qsizetype echoAt = text.lastIndexOf("echo \"", at);
        shown = text.left(echoAt < 0 ? at : echoAt);
        while (!shown.isEmpty() && (shown.back() == ' ' || shown.back() == ';'))
            shown.chop(1);
        if (text.endsWith('\r'))
            shown.append('\r');
    } else {
        // The status answer: only output that had no line end of its own stands in front of it.
        shown = text.left(at);
    }
    if (trimControl(shown).isEmpty())
        return std::nullopt;
    return shown;
}

void TKAVSSHClient::ProcessPendingMessages() {
    if (!ThreadMode && d->onOwnerThread())
        d->service();
    QCoreApplication::processEvents();
}

void TKAVSSHClient::LogEvent(const QByteArray &text, bool isError) {
    if (!EventLog)
        return;
    LastEventItem = EventLog->addRow(currentLongTime(), unicodeToTis620(Host) + ':' + text,
                                     isError ? IconError : IconInfo);
}

void TKAVSSHClient::Log(const QByteArray &text) { LogEvent(text, false); }

bool TKAVSSHClient::InterruptCommand(int timeoutMs) {
    if (!Connected || !d->shellAlive())
        return false;
    ProcessPendingMessages();
    if (PromptSeen)
        return true;
    for (int round = 0; round < 2; ++round) {
        SendText("\x03");
        QDeadlineTimer t(timeoutMs / 2);
        while (!PromptSeen) {
            if (t.hasExpired() || !d->shellAlive())
                break;
            d->waitStep(!ThreadMode);
        }
        if (PromptSeen)
            return true;
    }
    LogEvent("The running command did not stop at Ctrl-C", true);
    return false;
}

void TKAVSSHClient::Cancel() { cancelled_ = true; }
void TKAVSSHClient::ClearCancel() { cancelled_ = false; }

namespace {
// "0 0 1": the status echo's text after its marker ($? then the pipeline's statuses).
bool parseStatusText(const QByteArray &text, int &status, QList<int> &pipe) {
    const QList<QByteArray> parts = text.split(' ');
    QList<int> numbers;
    for (const QByteArray &p : parts) {
        if (p.isEmpty())
            continue;
        bool ok = false;
        const int n = p.toInt(&ok);
        if (!ok || n < 0)
            return false;
        numbers << n;
    }
    if (numbers.isEmpty())
        return false;
    status = numbers.takeFirst();
    pipe = numbers;
    return true;
}
} // namespace

void TKAVSSHClient::HandleReceivedData(const QByteArray &block) {
    d->lastActivity.store(d->clock.elapsed());
    // The line awaiting its status: its echo and its answer carry this marker.
    const QByteArray awaitedMarker = [this] {
        QMutexLocker l(&outputLock_);
        return pendingMarker_;
    }();
    if (LiveTerminal && LiveTerminal->count() == 0)
        LiveTerminal->appendLine(QByteArray(), false);
    ReceiveBuffer.append(block);
    qsizetype lf;
    while ((lf = ReceiveBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = ReceiveBuffer.left(lf);
        bool shellPidLine = false;
        if (d->awaitingFirstPrompt) {
            // The new shell's process id, from its setup line's answer (the typed line shows "$$").
            const qsizetype at = line.indexOf("qvx-shell-pid:");
            bool isNumber = false;
            const qint64 pid = at >= 0 ? trimControl(line.mid(at + 14)).toLongLong(&isNumber) : -1;
            if (isNumber && pid > 1) {
                d->shellPid = pid;
                shellPidLine = true;
            }
        }
        // The views get the command and its output; the status echo and the set-up line are ours.
        const std::optional<QByteArray> shownLine = ShownShellText(line, awaitedMarker);
        if (!shownLine || shellPidLine || (!d->setupMarker.isEmpty() && line.contains(d->setupMarker))) {
            if (LiveTerminal)
                LiveTerminal->replaceLast(QByteArray());
        } else {
            const QByteArray &shown = *shownLine;
            if (TerminalLog)
                TerminalLog->appendLine(shown, true);
            if (OnLine)
                OnLine(shown);
            if (LogShellLines)
                Log(shown);
            if (LiveTerminal) {
                LiveTerminal->replaceLast(shown);
                LiveTerminal->appendLine(QByteArray(), true);
            }
        }
        {
            QMutexLocker l(&outputLock_);
            QByteArray output = line;
            // The awaited status echo: marker, $? and the pipeline's statuses. The typed line's own echo
            // holds the marker too, but followed by "$?", never by numbers. Output without a final line
            // end stands in front of the marker.
            if (!pendingMarker_.isEmpty()) {
                const qsizetype at = line.indexOf(pendingMarker_);
                int status = -1;
                QList<int> pipe;
                if (at >= 0 && parseStatusText(trimControl(line.mid(at + pendingMarker_.size())), status, pipe)) {
                    statusSeen_ = true;
                    lastStatus_ = status;
                    lastPipeStatus_ = pipe;
                    pendingMarker_.clear();
                    output = line.left(at);
                    // Only a prompt after the status ends the command.
                    PromptSeen = false;
                }
            }
            const QByteArray trimmed = trimControl(output);
            if (!trimmed.isEmpty() && !output.startsWith("[root@"))
                lastOutputLine_ = trimmed;
        }
        ReceiveBuffer.remove(0, lf + 1);
    }
    if (LiveTerminal) {
        const bool ours = !d->setupMarker.isEmpty() && ReceiveBuffer.contains(d->setupMarker);
        const std::optional<QByteArray> unfinished = ours ? std::nullopt : ShownShellText(ReceiveBuffer, awaitedMarker);
        LiveTerminal->replaceLast(unfinished.value_or(QByteArray()));
    }

    // The prompt ends the unfinished line, also when output without a final line end stands before it.
    const QByteArray head = '[' + UserName + '@';
    const qsizetype at = ReceiveBuffer.lastIndexOf(head);
    if (at < 0)
        return;
    QByteArray t = trimControl(ReceiveBuffer.mid(at));
    t.replace('\n', QByteArray()).replace('\r', QByteArray()).replace(' ', QByteArray());
    t = trimControl(t);
    if (t.isEmpty() || !t.startsWith(head) || t.indexOf('#') != t.size() - 1)
        return;
    if (at > 0) {
        const QByteArray before = trimControl(ReceiveBuffer.left(at));
        if (!before.isEmpty() && !before.startsWith("[root@")) {
            QMutexLocker l(&outputLock_);
            lastOutputLine_ = before;
        }
    }
    if (d->awaitingFirstPrompt) {
        if (!d->shellSetupSent) {
            d->startShellSetup();
            return;
        }
        bool seen = false;
        int status = -1;
        {
            QMutexLocker l(&outputLock_);
            seen = statusSeen_;
            status = lastStatus_;
        }
        if (!seen)
            return;
        if (status != 0) {
            // Lines with passwords must not go into a shell that keeps them: this shell is given up.
            LogEvent("The shell could not switch off its history: no command is typed into it", true);
            QMutexLocker l(&d->lock);
            d->freeChannel();
            Connected = false;
            return;
        }
        d->awaitingFirstPrompt = false;
    }
    PromptSeen = true;
}

// ---------------------------------------------------------------------------------------------
// SFTP of the session

void TKAVSSHClient::ConnectSFTP() {
    if (SFTPClient.isConnected())
        return;
    bool numeric = false;
    const quint16 port = sshwire::portFromText(Port, &numeric);
    SftpClient::Settings s;
    s.host = Host;
    s.port = port;
    s.user = UserName;
    s.password = Password;
    s.compressionLevel = 9;
    registerSecret(Password);
    SFTPClient.setKnownHosts(HostKeys ? HostKeys : &defaultKnownHosts());
    LogEvent("Connecting sftp to " + unicodeToTis620(Host), false);
    if (!numeric) {
        // The SFTP client takes the port as a whole number only.
        LogEvent("Sftp connection failed with message [" + unicodeToTis620(Port) + " is not a valid port number]", true);
        return;
    }
    if (!SFTPClient.connectTo(s)) {
        LogEvent("Sftp connection failed with message [" + SFTPClient.lastError().toUtf8() + "]", true);
        return;
    }
    LogEvent("Sftp connection established", false);
}

void TKAVSSHClient::ListRemoteFiles(const QByteArray &folder, QByteArrayList &result) {
    Log("Start Sftp File List " + folder);
    result.clear();
    ConnectSFTP();
    SFTPListItems.clear();
    // A folder we could not enter must not be answered with the listing of another one.
    if ((SFTPClient.currentDirectory() != folder && !SFTPClient.changeDirectory(folder)) ||
        !SFTPClient.list(SFTPListItems)) {
        LogEvent("Sftp File List failed : " + SFTPClient.lastError().toUtf8(), true);
        return;
    }
    if (!IgnoreRemoteListing)
        for (const RemoteFileEntry &e : SFTPListItems)
            result.append(e.name);
    LogEvent("ftp File List", false);
}

bool TKAVSSHClient::UploadFile(const QString &localPath, const QByteArray &remoteFolder) {
    Log("Start Sftp Upload");
    const QByteArray fileName = unicodeToTis620(QFileInfo(localPath).fileName());
    const qint64 size = LocalFileSize(localPath);
    QByteArray lastError;
    for (int attempt = 1;; ++attempt) {
        ConnectSFTP();
        SFTPListItems.clear();
        // The same-size test must look at the target folder itself, never at another one.
        const bool listed = (SFTPClient.currentDirectory() == remoteFolder || SFTPClient.changeDirectory(remoteFolder)) &&
                            SFTPClient.list(SFTPListItems);
        if (listed && !IgnoreRemoteListing) {
            bool same = false;
            for (const RemoteFileEntry &e : SFTPListItems)
                if (e.name == fileName && e.size == size)
                    same = true;
            if (same) {
                Log("File exists skip upload : " + fileName);
                break;
            }
        }
        if (ProgressBar)
            ProgressBar->setMaximum(size);
        LogEvent("Starting file upload, \"" + unicodeToTis620(localPath) + "\" Size : " +
                     unicodeToTis620(QLocale::system().toString(double(size) / 1048576.0, 'f', 3)) + " Mb.",
                 false);
        QFile probe(localPath);
        if (!probe.open(QIODevice::ReadOnly)) {
            LogEvent("Failed to open source file: " + unicodeToTis620(probe.errorString()), true);
            return false;
        }
        probe.close();

        auto begin = [this](qint64 total) {
            TransferTotal = total;
            TransferDone = 0;
            if (ProgressBar) {
                ProgressBar->setPosition(0);
                ProgressBar->setVisible(true);
            }
            if (EventLog && LastEventItem >= 0)
                EventLog->setRowText(LastEventItem, "SFTP upload start...");
        };
        auto work = [this](qint64 done) {
            TransferDone = done;
            const qint64 total = TransferTotal;
            if (ProgressBar) {
                if (ProgressBar->maximum() >= done)
                    ProgressBar->setPosition(done);
                if (done == total)
                    ProgressBar->setVisible(false);
            }
            if (EventLog && LastEventItem >= 0) {
                if (done < total)
                    EventLog->setRowText(LastEventItem, "SFTP Upload progress ... " + QByteArray::number(done) + '/' +
                                                            QByteArray::number(total));
                else
                    EventLog->setRowText(LastEventItem, "SFTP upload Done.");
            }
        };
        const QByteArray target = (remoteFolder.endsWith('/') ? remoteFolder : remoteFolder + '/') + fileName;
        if (listed && SFTPClient.upload(localPath, target, begin, work))
            break;
        lastError = SFTPClient.lastError().toUtf8();
        LogEvent("Error during upload : " + lastError, true);
        if (EventLog && LastEventItem >= 0)
            EventLog->setRowText(LastEventItem, "SFTP upload Error : " + lastError);
        if (attempt >= kMaxUploadAttempts) {
            LogEvent("Upload failed after " + QByteArray::number(attempt) + " attempts : " + fileName, true);
            return false;
        }
        // Each attempt starts on a fresh connection: the old one may be half broken.
        SFTPClient.disconnect();
        d->pause(1000);
        if (cancelled_) {
            LogEvent("Upload cancelled : " + fileName, true);
            return false;
        }
    }
    if (EventLog && LastEventItem >= 0)
        EventLog->setRowText(LastEventItem, "SFTP upload Done.");
    LogEvent("Upload finished", false);
    return true;
}

qint64 LocalFileSize(const QString &path) {
    QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile())
        return -1;
    return fi.size();
}

} // namespace quorvex

// --- direct-tcpip channels (the backup stream reaches the server's loopback through the session) ---
namespace quorvex {

std::unique_ptr<TKAVSSHTunnel> TKAVSSHClient::OpenDirectTcpip(const QByteArray &host, int port, QByteArray *error) {
    QMutexLocker l(&d->lock);
    auto fail = [&](const QByteArray &why) -> std::unique_ptr<TKAVSSHTunnel> {
        if (error)
            *error = why;
        return nullptr;
    };
    if (!d->session || !ssh_is_connected(d->session))
        return fail("The SSH connection is not open");
    ssh_channel ch = ssh_channel_new(d->session);
    if (!ch)
        return fail("No channel: " + QByteArray(ssh_get_error(d->session)));
    if (ssh_channel_open_forward(ch, host.constData(), port, "127.0.0.1", 0) != SSH_OK) {
        const QByteArray why = ssh_get_error(d->session);
        ssh_channel_free(ch);
        return fail("The server refused a channel to " + host + ":" + QByteArray::number(port) + ": " + why);
    }
    std::unique_ptr<TKAVSSHTunnel> t(new TKAVSSHTunnel);
    t->m_channel = ch;
    t->m_owner = this;
    t->m_generation = d->generation;
    return t;
}

namespace {
void onExecExitStatus(ssh_session, ssh_channel, int status, void *userdata) {
    *static_cast<int *>(userdata) = status;
}
void onExecExitSignal(ssh_session, ssh_channel, const char *, int, const char *, const char *, void *userdata) {
    // Ended by a signal: no exit status of its own; 128 + some signal as a shell would say.
    *static_cast<int *>(userdata) = 128 + 15;
}
} // namespace

std::unique_ptr<TKAVSSHTunnel> TKAVSSHClient::OpenExecChannel(const QByteArray &commandLine, QByteArray *error) {
    QMutexLocker l(&d->lock);
    auto fail = [&](const QByteArray &why) -> std::unique_ptr<TKAVSSHTunnel> {
        if (error)
            *error = why;
        return nullptr;
    };
    if (!d->session || !ssh_is_connected(d->session))
        return fail("The SSH connection is not open");
    ssh_session session = d->session;
    ssh_channel ch = ssh_channel_new(session);
    if (!ch)
        return fail("No channel: " + QByteArray(ssh_get_error(session)));
    std::unique_ptr<TKAVSSHTunnel> t(new TKAVSSHTunnel);
    t->m_channel = ch;
    t->m_owner = this;
    t->m_generation = d->generation;
    t->m_exec = true;
    auto *callbacks = new ssh_channel_callbacks_struct{};
    callbacks->userdata = &t->m_exitStatus;
    callbacks->channel_exit_status_function = &onExecExitStatus;
    callbacks->channel_exit_signal_function = &onExecExitSignal;
    ssh_callbacks_init(callbacks);
    t->m_callbacks = callbacks;
    // Not blocking, so a frozen server or Cancel cannot hold the window: each step is given a bound.
    sshwire::Hooks hooks;
    hooks.step = [this] {
        if (!ThreadMode && d->onOwnerThread())
            QCoreApplication::processEvents();
        return !cancelled_.load();
    };
    ssh_set_blocking(session, 0);
    const qint64 budget = 30000;
    int rc = sshwire::repeatWhileAgain(session, [&] { return ssh_channel_open_session(ch); }, hooks, budget);
    if (rc == SSH_OK)
        ssh_add_channel_callbacks(ch, callbacks);
    // The command's process session (sshd makes one per channel) is told first, on standard error, so
    // that a fresh login after a dead connection can end what it still runs.
    const QByteArray execLine = "echo \"qvx-channel-sid:$$\" >&2; " + commandLine;
    if (rc == SSH_OK)
        rc = sshwire::repeatWhileAgain(session, [&] { return ssh_channel_request_exec(ch, execLine.constData()); },
                                       hooks, budget);
    if (d->session == session && d->generation == t->m_generation)
        ssh_set_blocking(session, 1);
    if (rc != SSH_OK) {
        QByteArray why = sshwire::takeAbortReason();
        if (why.isEmpty() && d->session == session)
            why = ssh_get_error(session);
        return fail("The server did not run the command in a channel of its own: " +
                    (why.isEmpty() ? QByteArray("no answer") : why));
    }
    return t;
}

// Under the session's lock: the channel belongs to the session that is open now. A channel of a
// session that was closed (or replaced by a new login) was freed with it and is never touched again.
bool TKAVSSHTunnel::sessionAlive() {
    auto *d = m_owner->d.get();
    if (m_channel && d->generation != m_generation)
        m_channel = nullptr;
    if (m_channel && d->session && ssh_is_connected(d->session))
        return true;
    m_error = "The SSH connection was lost";
    m_end = true;
    return false;
}

SshPortForward *TKAVSSHClient::MySQLForward(QByteArray *error) {
    if (!mysqlForward_)
        mysqlForward_ = std::make_unique<SshPortForward>(*this, "127.0.0.1", 3306);
    if (!mysqlForward_->running() && !mysqlForward_->start()) {
        if (error)
            *error = mysqlForward_->lastError();
        return nullptr;
    }
    return mysqlForward_.get();
}

TKAVSSHTunnel::~TKAVSSHTunnel() {
    auto *callbacks = static_cast<ssh_channel_callbacks_struct *>(m_callbacks);
    struct FreeCallbacks {
        ssh_channel_callbacks_struct *c;
        ~FreeCallbacks() { delete c; }
    } freeCallbacks{callbacks};
    if (!m_channel)
        return;
    QMutexLocker l(&m_owner->d->lock);
    if (m_owner->d->generation != m_generation)
        return;
    // Closed on a live connection: sshd ends what the channel ran.
    if (m_sessionId > 0)
        m_owner->d->execSessions.remove(m_sessionId);
    auto ch = static_cast<ssh_channel>(m_channel);
    if (callbacks)
        ssh_remove_channel_callbacks(ch, callbacks);
    // Closing never waits on a server that may be gone.
    ssh_session session = m_owner->d->session;
    if (session && ssh_is_connected(session) && !ssh_channel_is_closed(ch)) {
        const int wasBlocking = ssh_is_blocking(session);
        ssh_set_blocking(session, 0);
        ssh_channel_close(ch);
        ssh_set_blocking(session, wasBlocking);
    }
    ssh_channel_free(ch);
}

void TKAVSSHTunnel::drainStderr() {
    if (!m_exec || !m_channel)
        return;
    auto ch = static_cast<ssh_channel>(m_channel);
    char buf[16384];
    for (;;) {
        const int n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, 1);
        if (n <= 0)
            break;
        // The command's messages (tar -v's file list) go to the terminal views as the shell's did.
        m_stderrLine.append(buf, n);
        qsizetype lf;
        while ((lf = m_stderrLine.indexOf('\n')) >= 0) {
            const QByteArray line = m_stderrLine.left(lf);
            m_stderrLine.remove(0, lf + 1);
            if (m_sessionId < 0 && line.startsWith("qvx-channel-sid:")) {
                bool isNumber = false;
                const qint64 sid = line.mid(16).trimmed().toLongLong(&isNumber);
                m_sessionId = isNumber && sid > 1 ? sid : 0;
                if (m_sessionId > 0)
                    m_owner->d->execSessions.insert(m_sessionId);
                continue;
            }
            m_stderr += line + '\n';
            if (m_stderr.size() > 65536)
                m_stderr.remove(0, m_stderr.size() - 65536);
            if (m_owner->TerminalLog)
                m_owner->TerminalLog->appendLine(line, true);
            if (m_owner->LiveTerminal)
                m_owner->LiveTerminal->appendLine(line, true);
        }
        if (m_stderrLine.size() > 4096)
            m_stderrLine.clear();
    }
}

int TKAVSSHTunnel::waitForExit(int timeoutMs) {
    QDeadlineTimer t(timeoutMs);
    while (m_exitStatus < 0) {
        {
            QMutexLocker l(&m_owner->d->lock);
            if (!m_channel || !sessionAlive())
                break;
            auto ch = static_cast<ssh_channel>(m_channel);
            drainStderr();
            // Reads what came (the exit status arrives as a request of the channel).
            char sink[16384];
            while (ssh_channel_read_nonblocking(ch, sink, sizeof sink, 0) > 0) {
            }
            if (m_exitStatus >= 0 || ssh_channel_is_closed(ch))
                break;
        }
        if (t.hasExpired() || m_owner->IsCancelled() || !m_owner->CheckConnection())
            break;
        m_owner->d->waitStep(!m_owner->ThreadMode);
    }
    return m_exitStatus;
}

qint64 TKAVSSHTunnel::read(char *buffer, qint64 max, int timeoutMs) {
    if (!m_channel || m_end)
        return -1;
    QMutexLocker l(&m_owner->d->lock);
    if (!sessionAlive())
        return -1;
    auto ch = static_cast<ssh_channel>(m_channel);
    drainStderr();
    const int n = timeoutMs <= 0
                      ? ssh_channel_read_nonblocking(ch, buffer, uint32_t(std::min<qint64>(max, 1 << 20)), 0)
                      : ssh_channel_read_timeout(ch, buffer, uint32_t(std::min<qint64>(max, 1 << 20)), 0, timeoutMs);
    if (n > 0)
        return n;
    if (n == SSH_ERROR) {
        m_error = ssh_get_error(m_owner->d->session);
        m_end = true;
        return -1;
    }
    if (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) {
        drainStderr();
        m_end = true;
        return -1;
    }
    return 0;
}

bool TKAVSSHTunnel::write(const char *data, qint64 size) {
    if (!m_channel || m_end)
        return false;
    QMutexLocker l(&m_owner->d->lock);
    if (!sessionAlive())
        return false;
    auto ch = static_cast<ssh_channel>(m_channel);
    qint64 done = 0;
    while (done < size) {
        const int n = ssh_channel_write(ch, data + done, uint32_t(std::min<qint64>(size - done, 1 << 16)));
        if (n <= 0) {
            m_error = ssh_get_error(m_owner->d->session);
            m_end = true;
            return false;
        }
        done += n;
    }
    return true;
}

void TKAVSSHTunnel::sendEof() {
    if (!m_channel || m_end)
        return;
    QMutexLocker l(&m_owner->d->lock);
    if (sessionAlive())
        ssh_channel_send_eof(static_cast<ssh_channel>(m_channel));
}

} // namespace quorvex
