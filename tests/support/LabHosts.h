#pragma once
#include <QString>
#include <QStringList>
#include <utility>

namespace quorvex::test {

// The lab's hosts as lab/hosts.conf defines them.
struct LabHost {
    QString name;    // "main", "second", "third"
    QString address; // address on the lab bridge
    QString hostName;
};

struct Lab {
    static QString value(const QString &key); // any key of hosts.conf
    static LabHost host(const QString &name);
    static QString rootPassword() { return value("LAB_ROOT_PASSWORD"); }
    static QString mysqlUser() { return value("LAB_MYSQL_USER"); }
    static QString mysqlPassword() { return value("LAB_MYSQL_PASSWORD"); }
    static QString labctl(); // path of lab/labctl
    // Runs `lab/labctl ARGS`; returns its exit code and standard output.
    static int run(const QStringList &args, QString *out = nullptr, int timeoutMs = 120000);
    // Runs a shell command inside a host (labctl exec); returns exit code.
    static int exec(const QString &host, const QString &command, QString *out = nullptr, int timeoutMs = 120000);
    // The trimmed output of a shell command inside a host.
    static QString answer(const QString &host, const QString &command);
    // /tmp/mysql_rpm made first by another user (pvxuser, mode 0777), holding under each given name a
    // link to a junk file of that user; returns the folder's state (names, owners, links, MD5s) for a
    // comparison after a run. A run that used the folder reads junk, or writes through a link.
    static QString plantForeignPackageFolder(const QString &host, const QStringList &names);
    static QString foreignPackageFolderState(const QString &host);
};

// A host's MySQL port closed to everything outside the host, by a real firewall rule in its network
// namespace, for as long as the object lives.
struct ClosedMySQLPort {
    explicit ClosedMySQLPort(QString hostName) : host(std::move(hostName)) { Lab::run({"firewall", host, "close"}); }
    ~ClosedMySQLPort() { Lab::run({"firewall", host, "open"}); }
    ClosedMySQLPort(const ClosedMySQLPort &) = delete;
    ClosedMySQLPort &operator=(const ClosedMySQLPort &) = delete;
    // "main 3306 closed" or "main 3306 open"
    QString state() const {
        QString out;
        Lab::run({"firewall", host, "status"}, &out);
        return out.trimmed();
    }
    QString host;
};

// A lab host's link limited to `rate` (tc, both directions) for the scope's life.
struct LimitedLink {
    LimitedLink(QString hostName, const QString &rate) : host(std::move(hostName)) {
        ok = Lab::run({"link", host, "limit", rate}) == 0;
    }
    ~LimitedLink() { Lab::run({"link", host, "open"}); }
    LimitedLink(const LimitedLink &) = delete;
    LimitedLink &operator=(const LimitedLink &) = delete;
    QString host;
    bool ok = false;
};

} // namespace quorvex::test

// Lab tests fail, not skip, when the lab is missing: scripts/test brings it up first.
#define REQUIRE_LAB()                                                                                        \
    do {                                                                                                     \
        if (qEnvironmentVariableIsEmpty("QUORVEX_LAB"))                                                      \
            GTEST_SKIP() << "lab tests run under scripts/test (QUORVEX_LAB=1)";                              \
    } while (0)
