/*
 * Gives tests the lab's settings and runs commands on its hosts. Settings come from a table parsed
 * out of hosts.conf; commands go from answer through exec to run, which starts labctl as a child
 * process and waits for it.
 */
#include "support/LabHosts.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>

namespace quorvex::test {
namespace {
// Parsed once, at the first call. If the file can't be opened the table stays empty and each
// lookup gives an empty string.
const QHash<QString, QString> &conf() {
    static const QHash<QString, QString> values = [] {
        QHash<QString, QString> v;
        QFile f(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/hosts.conf"));
        if (f.open(QIODevice::ReadOnly)) {
            // Takes KEY=value or KEY="value": A_1="x y" gives key A_1 and value x y. Other lines
            // are skipped.
            static const QRegularExpression re(QStringLiteral("^([A-Za-z_0-9]+)=\"?([^\"]*)\"?$"));
            for (const QByteArray &raw : f.readAll().split('\n')) {
                auto m = re.match(QString::fromUtf8(raw.trimmed()));
                if (m.hasMatch())
                    v.insert(m.captured(1), m.captured(2));
            }
        }
        return v;
    }();
    return values;
}
} // namespace

QString Lab::value(const QString &key) { return conf().value(key); }

LabHost Lab::host(const QString &name) {
    return {name, value("LAB_ADDR_" + name), value("LAB_NAME_" + name)};
}

QString Lab::labctl() { return QStringLiteral(QUORVEX_SOURCE_DIR "/lab/labctl"); }

int Lab::run(const QStringList &args, QString *out, int timeoutMs) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(labctl(), args);
    // False on a timeout and also when labctl could not start; either way -1 is returned and out
    // is left untouched.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString Lab::plantForeignPackageFolder(const QString &host, const QStringList &names) {
    QString command = "rm -rf /tmp/mysql_rpm && mkdir /tmp/mysql_rpm";
    for (const QString &name : names)
        command += " && echo junk > '/tmp/foreign-" + name + "' && ln -s '/tmp/foreign-" + name + "' '/tmp/mysql_rpm/" +
                   name + "'";
    // With -h the links themselves change owner, not only their targets.
    command += " && chown -h pvxuser: /tmp/mysql_rpm /tmp/mysql_rpm/* /tmp/foreign-* && chmod 0777 /tmp/mysql_rpm";
    if (exec(host, command) != 0)
        return {};
    return foreignPackageFolderState(host);
}

QString Lab::foreignPackageFolderState(const QString &host) {
    // Times are left out and owners are numeric, so two states differ only by real changes; md5sum
    // follows the links to the junk.
    return answer(host, "cd /tmp/mysql_rpm && ls -lan --time-style=+ . | awk 'NR>1{print $1, $3, $4, $5, $6, $7, $8}' && "
                        "md5sum * /tmp/foreign-*");
}

int Lab::exec(const QString &host, const QString &command, QString *out, int timeoutMs) {
    return run({"exec", host, command}, out, timeoutMs);
}

QString Lab::answer(const QString &host, const QString &command) {
    // The exit code is dropped, so a failed command's error text may be the answer.
    QString out;
    exec(host, command, &out);
    return out.trimmed();
}

} // namespace quorvex::test
