#include "support/LabHosts.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>

namespace quorvex::test {
namespace {
const QHash<QString, QString> &conf() {
    static const QHash<QString, QString> values = [] {
        QHash<QString, QString> v;
        QFile f(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/hosts.conf"));
        if (f.open(QIODevice::ReadOnly)) {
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
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

int Lab::exec(const QString &host, const QString &command, QString *out, int timeoutMs) {
    return run({"exec", host, command}, out, timeoutMs);
}

QString Lab::answer(const QString &host, const QString &command) {
    QString out;
    exec(host, command, &out);
    return out.trimmed();
}

} // namespace quorvex::test
