#include "commands/ConsoleRun.h"

#include "common/SecretMask.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <unistd.h>

namespace quorvex {

bool ConsolePasswords::load(const QString &passwordFile, QString *error) {
    const struct {
        const char *env;
        const char *fileName;
        MainFormPassword which;
    } names[] = {{"QUORVEX_SSH_PASSWORD", "ssh", MainFormPassword::Ssh},
                 {"QUORVEX_MYSQL_PASSWORD", "mysql", MainFormPassword::MySQL},
                 {"QUORVEX_MYSQL_ROOT_PASSWORD", "mysql-root", MainFormPassword::LocalRoot}};
    // Read once and taken out of the environment: every program the run starts (the embedded
    // server's helper, mariadb-binlog, ssh) would inherit them otherwise.
    for (const auto &n : names)
        if (qEnvironmentVariableIsSet(n.env)) {
            values.insert(n.which, qEnvironmentVariable(n.env));
            qunsetenv(n.env);
        }
    if (passwordFile.isEmpty())
        return true;

    QFile file(passwordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the password file %1: %2").arg(passwordFile, file.errorString());
        return false;
    }
    // As ssh does with a private key: a file others can read gives the password away.
    if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        *error = QStringLiteral("the password file %1 can be read by other users (chmod 600 it)").arg(passwordFile);
        return false;
    }
    int lineNo = 0;
    while (!file.atEnd()) {
        QByteArray raw = file.readLine();
        ++lineNo;
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        if (raw.trimmed().isEmpty() || raw.trimmed().startsWith('#'))
            continue;
        const qsizetype eq = raw.indexOf('=');
        const QByteArray name = raw.left(eq).trimmed();
        bool known = false;
        for (const auto &n : names) {
            if (eq > 0 && name == n.fileName) {
                values.insert(n.which, QString::fromUtf8(raw.mid(eq + 1)));
                known = true;
            }
        }
        if (!known) {
            // The line itself may be a password: it is not repeated.
            *error = QStringLiteral("the password file %1, line %2: expected ssh=, mysql= or mysql-root=")
                         .arg(passwordFile)
                         .arg(lineNo);
            return false;
        }
    }
    return true;
}

ConsoleCredentialStore::ConsoleCredentialStore(ConsolePasswords given, std::unique_ptr<CredentialStore> fallback)
    : fallback_(std::move(fallback)) {
    for (auto it = given.values.constBegin(); it != given.values.constEnd(); ++it)
        given_.insert(mainFormCredentialKey(it.key()), it.value());
}

const QString *ConsoleCredentialStore::given(const QString &key) const {
    auto it = given_.constFind(key);
    return it == given_.constEnd() ? nullptr : &*it;
}

CredentialStore::Status ConsoleCredentialStore::read(const QString &key, QString &value) {
    if (const QString *v = given(key)) {
        value = *v;
        return Status::Found;
    }
    if (!fallback_)
        return given_.isEmpty() ? Status::Unavailable : Status::NotFound;
    const Status s = fallback_->read(key, value);
    // With some passwords given, a missing store must not throw those away too: the others keep the
    // window's defaults.
    return s == Status::Unavailable && !given_.isEmpty() ? Status::NotFound : s;
}

bool ConsoleCredentialStore::write(const QString &key, const QString &value) {
    if (given(key))
        return true;
    return fallback_ && fallback_->write(key, value);
}

QString ConsoleCredentialStore::lastError() const {
    return fallback_ ? fallback_->lastError() : QStringLiteral("no credential store");
}

ConsoleReport::ConsoleReport(std::FILE *out, bool terminal) : out_(out), terminal_(terminal) {}

ConsoleReport ConsoleReport::forStdout() { return ConsoleReport(stdout, isatty(fileno(stdout)) == 1); }

void ConsoleReport::line(const QByteArray &text) {
    finish();
    // Questions and messages are printed here too, not only the sinks' lines: every one is masked.
    std::fprintf(out_, "%s\n", maskSecrets(text).constData());
    std::fflush(out_);
}

void ConsoleReport::progress(const QByteArray &text) {
    if (terminal_) {
        // Back to the start of the line, the new text, the rest of the old one erased.
        std::fprintf(out_, "\r%s\033[K", maskSecrets(text).constData());
        progressOpen_ = true;
    } else {
        if (sinceProgress_.isValid() && sinceProgress_.elapsed() < kProgressEveryMs)
            return;
        sinceProgress_.start();
        std::fprintf(out_, "%s\n", maskSecrets(text).constData());
    }
    std::fflush(out_);
}

void ConsoleReport::finish() {
    if (!progressOpen_)
        return;
    std::fputc('\n', out_);
    progressOpen_ = false;
    std::fflush(out_);
}

void ReportCondenser::add(const QByteArray &line) {
    static const QRegularExpression uploadName(QStringLiteral("^Upload (\\S+)$"));
    static const QRegularExpression uploadSize(QStringLiteral("^\\S+ Size : [\\d.,]+ Mb\\.$"));
    const QString text = QString::fromLocal8Bit(line);

    if (line.startsWith("Check ") || line.startsWith("Downloading... ") || line.startsWith("From ")) {
        if (run_ != Run::ToolFiles)
            flush();
        run_ = Run::ToolFiles;
        checked_ += line.startsWith("Check ");
        downloaded_ += line.startsWith("Downloading... ");
        return;
    }
    // "Upload NAME" opens a run; the size lines of what it uploaded belong to it. A size line
    // outside such a run (a file written on the workstation) is a report of its own.
    if (const auto m = uploadName.match(text); m.hasMatch()) {
        if (run_ != Run::Uploads)
            flush();
        run_ = Run::Uploads;
        uploaded_ << m.captured(1).toLocal8Bit();
        return;
    }
    if (run_ == Run::Uploads && uploadSize.match(text).hasMatch())
        return;
    flush();
    // A heading whose answer is the next line, and the raw figure the next line states formatted.
    if (line.startsWith("Checking... ") || line.startsWith("MySQL space return ["))
        return;
    report_.line(line);
}

void ReportCondenser::flush() {
    switch (run_) {
    case Run::None:
        return;
    case Run::ToolFiles:
        report_.line("Tool files: " + QByteArray::number(checked_) + " checked, " + QByteArray::number(downloaded_) +
                     " downloaded");
        break;
    case Run::Uploads:
        report_.line("Uploaded: " + uploaded_.join(", "));
        break;
    }
    run_ = Run::None;
    checked_ = downloaded_ = 0;
    uploaded_.clear();
}

namespace {
volatile std::sig_atomic_t stopSignal = 0;
void onStopSignal(int) { stopSignal = 1; }
} // namespace

void CatchStopSignals() {
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
}

bool StopSignalled() { return stopSignal != 0; }

} // namespace quorvex
