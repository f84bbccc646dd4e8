#pragma once
#include "provisioning/MyCnf.h"

#include <QByteArrayList>
#include <QProcess>
#include <QString>

namespace quorvex::test {

// A real interactive bash (history expansion on, as in a server's root shell), one per command line,
// started in a working folder. The answer is the last non-empty output line, as a session gives it.
// `failAfter` lets a test cut the shell off after that many lines, as a lost session would.
class BashShell : public CommandShell {
public:
    explicit BashShell(QString workDir) : workDir_(std::move(workDir)) {}

    QByteArrayList sent;
    int failAfter = -1;

    bool run(const QByteArray &line) override {
        QByteArray ignored;
        return runOutput(line, ignored);
    }

    bool runOutput(const QByteArray &line, QByteArray &answer) override {
        answer.clear();
        if (failAfter >= 0 && sent.size() >= failAfter)
            return false;
        sent << line;
        QProcess p;
        p.setWorkingDirectory(workDir_);
        p.start("bash", {"--norc", "--noprofile", "-i"});
        p.write(line + "\n");
        p.closeWriteChannel();
        if (!p.waitForFinished(30000))
            return false;
        const QByteArrayList lines = p.readAllStandardOutput().split('\n');
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (!it->trimmed().isEmpty()) {
                answer = it->trimmed();
                break;
            }
        }
        return true;
    }

private:
    QString workDir_;
};

} // namespace quorvex::test
