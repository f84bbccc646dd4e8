#pragma once
#include "provisioning/MyCnf.h"
#include "remote/KAVSSHClient.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QString>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvex::test {

// A real interactive bash on a pseudo-terminal, driven the way a session drives a server's root shell:
// each line is typed, and the command is finished when the prompt shows again. The line editor and
// history expansion are live, as they are on a server. The answer is the last non-empty output line.
// `failAfter` cuts the shell off after that many lines, as a lost session would.
class PtyShell : public CommandShell {
public:
    explicit PtyShell(const QString &workDir) {
        struct winsize size = {};
        size.ws_row = 50;
        size.ws_col = 4000; // no line wrapping of long typed commands
        pid_ = forkpty(&fd_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(workDir.toLocal8Bit().constData()) != 0)
                _exit(126);
            setenv("PS1", kPrompt, 1);
            setenv("TERM", "xterm", 1);
            unsetenv("PROMPT_COMMAND");
            execlp("bash", "bash", "--norc", "--noprofile", "-i", static_cast<char *>(nullptr));
            _exit(127);
        }
        QByteArray ignored;
        ready_ = pid_ > 0 && readToPrompt(ignored);
    }
    ~PtyShell() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }

    QByteArrayList sent;
    int failAfter = -1;

    bool run(const QByteArray &line) override {
        QByteArray ignored;
        return runOutput(line, ignored);
    }

    bool runOutput(const QByteArray &line, QByteArray &answer) override {
        answer.clear();
        status_ = -1;
        pipe_.clear();
        if (!ready_ || (failAfter >= 0 && sent.size() >= failAfter))
            return false;
        sent << line;
        // Typed as a session types it: with the line's own status echo.
        const QByteArray typed = TKAVSSHClient::CommandLineWithStatus(line, kMarker) + '\n';
        if (write(fd_, typed.constData(), size_t(typed.size())) != typed.size())
            return false;
        QByteArray screen;
        if (!readToPrompt(screen))
            return ready_ = false;
        // Lines between the echoed command and the next prompt, without terminal control sequences.
        QByteArrayList lines = plain(screen).split('\n');
        lines.removeFirst();
        lines.removeLast();
        for (QByteArray &l : lines) {
            const qsizetype at = l.indexOf(kMarker);
            if (at < 0)
                continue;
            // "$? ${PIPESTATUS[*]}", as a session reads it.
            QList<int> numbers;
            for (const QByteArray &part : l.mid(at + qstrlen(kMarker)).trimmed().split(' ')) {
                bool ok = false;
                const int n = part.toInt(&ok);
                if (ok)
                    numbers << n;
            }
            if (!numbers.isEmpty()) {
                status_ = numbers.takeFirst();
                pipe_ = numbers;
                l.truncate(at);
            }
        }
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (!it->trimmed().isEmpty()) {
                answer = it->trimmed();
                break;
            }
        }
        return true;
    }

    // As TKAVSSHClient::LastExitStatus: $?, or the pipeline's statuses.
    int lastStatus(ExitStatusOf which) const override {
        if (status_ < 0 || which == ExitStatusOf::LastCommand || pipe_.isEmpty())
            return status_;
        if (which == ExitStatusOf::FirstOfPipeline)
            return pipe_.first();
        const qsizetype count = which == ExitStatusOf::AllButLastOfPipeline ? pipe_.size() - 1 : pipe_.size();
        for (qsizetype i = 0; i < count; ++i)
            if (pipe_.at(i) != 0)
                return pipe_.at(i);
        return 0;
    }

private:
    static constexpr const char *kPrompt = "[root@pty-lab ~]# ";
    static constexpr const char *kMarker = "qvx-pty-rc:";
    int status_ = -1;
    QList<int> pipe_;

    bool readToPrompt(QByteArray &screen) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[4096];
                const ssize_t n = read(fd_, buf, sizeof buf);
                if (n <= 0)
                    return false;
                screen.append(buf, n);
                if (screen.endsWith(kPrompt))
                    return true;
            }
        }
        return false;
    }

    static QByteArray plain(const QByteArray &screen) {
        QByteArray out;
        for (qsizetype i = 0; i < screen.size(); ++i) {
            const char c = screen[i];
            if (c == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
                i += 2;
                while (i < screen.size() && !(screen[i] >= '@' && screen[i] <= '~'))
                    ++i;
            } else if (c != '\r' && c != '\a') {
                out += c;
            }
        }
        return out;
    }

    int fd_ = -1;
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace quorvex::test
