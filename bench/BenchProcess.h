#pragma once
// A program run to its end by a benchmark, `input` on its standard input.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace quorvex::bench {

// The program's exit code (-1: it crashed); its output and errors, merged, in `out`.
inline int run(const QString &program, const QStringList &args, const QByteArray &input = {}, QByteArray *out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QByteArray text = p.readAll();
    if (out)
        *out = text;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace quorvex::bench
