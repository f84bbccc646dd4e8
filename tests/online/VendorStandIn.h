#pragma once
// The vendor stand-in as the tests run it: one process per test binary on loopback, with its own
// MariaDB (data directory copied from a template kept in the build folder) and a download tree
// built by lab/vendor/build-tree. Tests switch its faults and read its request counts through the
// loopback admin endpoints.
#include "online/OnlineSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <sys/prctl.h>

namespace quorvex::test {

class VendorStandIn {
public:
    static QString program() { return QStringLiteral(QUORVEX_BINARY_DIR "/tools/vendor/vendor_standin"); }
    static QString labVendorDir() { return QStringLiteral(QUORVEX_SOURCE_DIR "/lab/vendor"); }

    // The process-wide stand-in, started on first use; stopped by the environment below.
    static VendorStandIn &shared() {
        static VendorStandIn s;
        return s;
    }

    bool ensureStarted(QString *error) {
        if (m_proc && m_proc->state() == QProcess::Running)
            return true;
        if (!QFileInfo::exists(program())) {
            *error = "build the vendor_standin target first (" + program() + ")";
            return false;
        }
        m_work = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quorvex-vendor-XXXXXX");
        QProcess tree;
        tree.start(labVendorDir() + "/build-tree", {treeDir()});
        if (!tree.waitForFinished(60000) || tree.exitCode() != 0) {
            *error = "build-tree failed: " + QString::fromLocal8Bit(tree.readAllStandardError());
            return false;
        }
        if (!copyTemplate(error))
            return false;
        m_proc = std::make_unique<QProcess>();
        m_proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_proc->start(program(), {"--tree", treeDir(), "--db-dir", m_work->path() + "/db", "--sql",
                                  labVendorDir() + "/kav_office.sql", "--port", "0", "--admin-port", "0"});
        QByteArray out;
        static const QRegularExpression ready("listening on [^:]+:(\\d+) admin (\\d+)");
        for (int i = 0; i < 1200; ++i) {
            m_proc->waitForReadyRead(100);
            out += m_proc->readAllStandardOutput();
            const auto m = ready.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                port = quint16(m.captured(1).toUInt());
                adminPort = quint16(m.captured(2).toUInt());
                return true;
            }
            if (m_proc->state() != QProcess::Running)
                break;
        }
        *error = "the stand-in did not start: " + QString::fromUtf8(out);
        return false;
    }

    void stop() {
        if (!m_proc)
            return;
        m_proc->terminate();
        if (!m_proc->waitForFinished(60000))
            m_proc->kill();
        m_proc.reset();
        m_work.reset();
    }

    QString treeDir() const { return m_work->path() + "/tree"; }
    QString baseUrl() const { return "http://127.0.0.1:" + QString::number(port); }

    // Settings pointing at this stand-in, with the digests of its tree.
    OnlineSettings settings() const {
        OnlineSettings s;
        s.datasetServer = "127.0.0.1";
        s.datasetPort = QString::number(port);
        s.downloadServer = baseUrl();
        s.sessionDownloadServer = baseUrl();
        QFile f(treeDir() + "/digests.txt");
        f.open(QIODevice::ReadOnly);
        for (const QByteArray &line : f.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                s.digestOverrides.insert(QString::fromUtf8(line.left(eq)), line.mid(eq + 1));
        }
        return s;
    }
    // The digest of a file of the tree, by server path.
    QByteArray digest(const QString &serverPath) const { return settings().digestOverrides.value(serverPath); }

    // "exception=4&drop=2": the next N requests of each kind fail that way.
    void faults(const std::string &query) {
        httplib::Client c("127.0.0.1", adminPort);
        auto r = c.Post(("/faults?" + query).c_str());
        ASSERT_TRUE(r && r->status == 200) << "admin endpoint of the stand-in";
    }
    void reset() {
        httplib::Client c("127.0.0.1", adminPort);
        auto r = c.Post("/reset");
        ASSERT_TRUE(r && r->status == 200) << "admin endpoint of the stand-in";
    }
    // Requests served per path since the last reset.
    QMap<QString, int> hits() {
        QMap<QString, int> out;
        httplib::Client c("127.0.0.1", adminPort);
        auto r = c.Get("/hits");
        if (!r)
            return out;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
        for (auto it = o.begin(); it != o.end(); ++it)
            out.insert(it.key(), it.value().toInt());
        return out;
    }
    int downloadCount() {
        int n = 0;
        const auto h = hits();
        for (auto it = h.begin(); it != h.end(); ++it)
            if (it.key() != "/CDS")
                n += it.value();
        return n;
    }

    quint16 port = 0, adminPort = 0;

private:
    // Installing a data directory takes seconds; one template per build folder serves every run.
    bool copyTemplate(QString *error) {
        const QString tmpl = QStringLiteral(QUORVEX_BINARY_DIR "/vendor-db-template");
        QLockFile lock(tmpl + ".lock");
        lock.setStaleLockTime(0);
        if (!lock.tryLock(300000)) {
            *error = "template lock busy";
            return false;
        }
        if (!QFileInfo::exists(tmpl + "/data/mysql")) {
            QDir(tmpl).removeRecursively();
            QProcess p;
            p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
            // The built tree: the repository rows take the digests of its files.
            p.start(program(), {"--tree", treeDir(), "--db-dir", tmpl, "--sql", labVendorDir() + "/kav_office.sql",
                                "--port", "0"});
            if (!p.waitForReadyRead(180000)) {
                *error = "template server: " + QString::fromLocal8Bit(p.readAllStandardError());
                return false;
            }
            p.terminate();
            p.waitForFinished(60000);
        }
        QProcess cp;
        cp.start("cp", {"-a", tmpl, m_work->path() + "/db"});
        if (!cp.waitForFinished(60000) || cp.exitCode() != 0) {
            *error = "copying the template failed";
            return false;
        }
        for (const char *f : {"/db/mysqld.sock", "/db/mysqld.pid"})
            QFile::remove(m_work->path() + f);
        return true;
    }

    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QProcess> m_proc;
};

// Stops the stand-in (and its MariaDB) while the application object still exists.
class VendorStandInEnvironment : public ::testing::Environment {
public:
    void TearDown() override { VendorStandIn::shared().stop(); }
};

// Test fixture base: the stand-in up, its faults and counts cleared.
class WithVendorStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(vendor().ensureStarted(&error)) << error.toStdString();
        vendor().reset();
    }
    static VendorStandIn &vendor() { return VendorStandIn::shared(); }
};

} // namespace quorvex::test
