#pragma once
// The lab's settings (lab/hosts.conf) as the benchmarks read them: addresses and logins of the hosts.
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

// The source folder: __FILE__ may be relative to the build folder (ccache's base directory).
inline QString benchSourceDir() {
#ifdef QUORVEX_BENCH_SOURCE_DIR
    return QStringLiteral(QUORVEX_BENCH_SOURCE_DIR);
#else
    return QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/..");
#endif
}

// The value of KEY=value (quotes dropped) in lab/hosts.conf; empty when the key or the file is missing.
inline QString labValue(const QString &key) {
    QFile f(benchSourceDir() + "/lab/hosts.conf");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression re(QStringLiteral("^([A-Za-z_0-9]+)=\"?([^\"]*)\"?$"));
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const auto m = re.match(QString::fromUtf8(raw.trimmed()));
        if (m.hasMatch() && m.captured(1) == key)
            return m.captured(2);
    }
    return {};
}
