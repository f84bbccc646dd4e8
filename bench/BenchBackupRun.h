#pragma once
// `quorvex backup` run by a benchmark as a user runs it: a child process with its settings, keys, tools
// and copies in a temporary folder of its own, aimed at the lab's main host and the vendor stand-in.
#include "backup/Restore.h"
#include "support/LabHosts.h"
#include "support/ProgramHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>

namespace quorvex::bench {

using quorvex::test::Lab;
using quorvex::test::ProgramEnvironment;
using quorvex::test::WriteLabMainForm;

inline const QString kBenchHost = QStringLiteral("main");
constexpr int kRunLimitMs = 3 * 3600 * 1000;
inline const QString kTimeProgram = QStringLiteral("/usr/bin/time");

struct OursResult {
    int exitCode = -1;
    qint64 wallMs = 0;
    std::optional<qint64> downloadStartMs, extractDoneMs; // since the program started
    double mbReceived = -1;                               // the last progress line's figure (every 5 s)
    qint64 archiveBytes = -1;                             // the .tgz the program kept, if any
    qint64 copyBytes = -1;
    qint64 peakRssKb = -1;
    QByteArray packing; // the run's "Stream compression : " line, without its label
    QByteArray lastLines;
    bool ok() const { return exitCode == 0; }
    qint64 downloadMs() const { return downloadStartMs && extractDoneMs ? *extractDoneMs - *downloadStartMs : -1; }
};

// One run of `quorvex backup`, every output line printed with its time since the start.
inline OursResult runProgramOnce(const QString &work, const QString &settingsFile) {
    OursResult r;
    QProcess p;
    // Settings, trusted keys, tool files, the copy: all in the run's own folder, never the real home.
    QProcessEnvironment env = ProgramEnvironment(work);
    env.insert("QUORVEX_DOCUMENTS_FOLDER", work + "/documents");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = QStringLiteral(QUORVEX_BINARY_DIR "/src/quorvex");
    const QStringList args = {"backup", "--settings", settingsFile};
    const QString rssFile = work + "/rss";
    const bool timed = QFileInfo(kTimeProgram).isExecutable();
    QElapsedTimer clock;
    clock.start();
    if (timed)
        p.start(kTimeProgram, QStringList{"-f", "%M", "-o", rssFile, program} + args);
    else
        p.start(program, args);
    if (!p.waitForStarted(30000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return r;
    }
    static const QRegularExpression received(QStringLiteral("([0-9.]+) MB received"));
    QByteArray pending;
    QByteArrayList tail;
    auto take = [&](const QByteArray &raw) {
        const qint64 at = clock.elapsed();
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        std::printf("  [%7.1f s] %s\n", at / 1000.0, line.constData());
        std::fflush(stdout);
        if (!r.downloadStartMs && line.startsWith("Start download backup archive"))
            r.downloadStartMs = at;
        if (!r.extractDoneMs && line == "Extract done.")
            r.extractDoneMs = at;
        if (line.startsWith("Stream compression : "))
            r.packing = line.mid(21);
        if (const auto m = received.match(QString::fromLatin1(line)); m.hasMatch())
            r.mbReceived = m.captured(1).toDouble();
        if (line.startsWith("Backup copy: "))
            r.copyBytes = FolderSize(QString::fromLocal8Bit(line.mid(13)));
        tail.append(line);
        if (tail.size() > 20)
            tail.removeFirst();
    };
    for (;;) {
        const bool running = p.state() != QProcess::NotRunning;
        if (running)
            p.waitForReadyRead(500);
        pending += p.readAll();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            take(pending.left(nl));
            pending.remove(0, nl + 1);
        }
        if (!running)
            break;
        if (clock.elapsed() > kRunLimitMs) {
            std::fprintf(stderr, "quorvex backup still running after %d s: stopped\n", kRunLimitMs / 1000);
            p.kill();
            p.waitForFinished(30000);
            break;
        }
    }
    if (!pending.isEmpty())
        take(pending);
    r.wallMs = clock.elapsed();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.lastLines = tail.join('\n');
    if (timed) {
        QFile f(rssFile);
        if (f.open(QIODevice::ReadOnly)) {
            // GNU time writes "Command exited with non-zero status N" before the figure on a failure.
            const QByteArrayList lines = f.readAll().trimmed().split('\n');
            r.peakRssKb = lines.last().trimmed().toLongLong();
        }
    }
    for (const QFileInfo &tgz : QDir(work + "/program/Backup").entryInfoList({"*.tgz"}, QDir::Files))
        r.archiveBytes = tgz.size();
    return r;
}

// `quorvex backup` with settings aimed at the lab's main host and the vendor stand-in. A server that
// still has the usual 1024 open files refuses the first run, which raises the limit for the next
// login: then it runs once more, as a user would.
inline OursResult runOurs(const QString &vendorSettings) {
    QTemporaryDir work(QDir::tempPath() + "/qvx-bench-ours-XXXXXX");
    for (const char *d : {"config", "program", "documents"})
        QDir(work.path()).mkpath(d);
    const QString settingsFile = work.filePath("Quorvex.ini");
    {
        QSettings ini(settingsFile, QSettings::IniFormat);
        WriteLabMainForm(ini, kBenchHost);
    }
    {
        // The stand-in's [Online] group as labctl prints it.
        QFile f(settingsFile);
        if (!f.open(QIODevice::Append)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(settingsFile));
            return {};
        }
        f.write("\n" + vendorSettings.toUtf8());
    }
    OursResult r = runProgramOnce(work.path(), settingsFile);
    if (!r.ok() && r.lastLines.split('\n').contains("Current user limit is too low")) {
        std::printf("  the run raised the server's open-file limit for new logins; running again\n");
        Lab::exec(kBenchHost, "rm -rf /xtrabackup/backup/*");
        r = runProgramOnce(work.path(), settingsFile);
    }
    if (!r.ok())
        std::fprintf(stderr, "quorvex backup failed (exit code %d):\n%s\n", r.exitCode, r.lastLines.constData());
    // The server's copy and ours go at once (disk); the next run starts from the same state.
    Lab::exec(kBenchHost, "rm -rf /xtrabackup/backup/*");
    return r;
}


// The vendor stand-in the program downloads its tools from, started for the scope's life unless
// somebody runs it already; `settings` is the program's [Online] group for it (empty on a failure).
struct VendorStandIn {
    bool started = false;
    QString settings;
    VendorStandIn() {
        using quorvex::test::Lab;
        if (Lab::run({"vendor", "status"}) != 0) {
            QString out;
            if (Lab::run({"vendor", "start"}, &out, 600000) != 0) {
                std::fprintf(stderr, "labctl vendor start failed\n%s\n", qPrintable(out));
                return;
            }
            started = true;
        }
        if (Lab::run({"vendor", "settings"}, &settings) != 0 || !settings.startsWith("[Online]")) {
            std::fprintf(stderr, "labctl vendor settings failed\n");
            settings.clear();
        }
    }
    ~VendorStandIn() {
        if (started)
            quorvex::test::Lab::run({"vendor", "stop"}, nullptr, 300000);
    }
    VendorStandIn(const VendorStandIn &) = delete;
    VendorStandIn &operator=(const VendorStandIn &) = delete;
};

// A fresh host logs in with 1024 open files, which the backup refuses.
inline void RaiseOpenFileLimit(const QString &host) {
    quorvex::test::Lab::exec(host, "printf 'root    soft    nofile  50000\\nroot    hard    nofile  50000\\n' > /etc/security/limits.conf");
}

} // namespace quorvex::bench
