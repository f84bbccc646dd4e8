/*
 * Builds the lines of a MySQL option file for one of several profiles and changes it on a server
 * through shell commands. The functions that return text or commands do no I/O: myCnfLines
 * supplies the content, and the echo and sed builders turn content and edits into command lines.
 * The operations taking a CommandShell send those lines in order and stop at the first one that
 * fails. Later edits find their place by words that myCnfLines wrote, such as
 * innodb_file_per_table and skip-slave-start, so renaming such a line there also affects the
 * edits.
 */
#include "provisioning/MyCnf.h"

#include "common/Quoting.h"

namespace quorvex {

namespace {

using P = MyCnfProfile;

QByteArray mb(qint64 v) { return QByteArray::number(v) + 'M'; }

// A value read from a server or a backup goes onto one line of the file; a line break in it would
// start a setting of its own.
QByteArray oneLine(const QByteArray &value) {
    // Breaks are dropped, not turned into blanks, so "a\nb" becomes "ab".
    QByteArray v = value;
    v.replace('\r', QByteArray()).replace('\n', QByteArray());
    return v;
}

// A path goes into the command as it is when it is plain, as the fixed /etc/my.cnf always is.
QByteArray shellPath(const QByteArray &path) {
    for (char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '.' || c == '_' || c == '-';
        if (!plain)
            return shellQuote(path);
    }
    return path;
}

// The cat in front gives the pipeline two separate statuses: the first tells whether the file
// could be read, the last whether grep found the word. printsNothing needs both. The word is not
// quoted, so it must be free of shell characters.
QByteArray grepCommand(const QByteArray &path, const char *word) {
    return "cat " + shellPath(path) + " | grep " + word;
}

} // namespace

// Works on magnitudes and puts the sign back at the end, so -3/2 goes to -2 just as 3/2 goes to 2.
// The denominator must not be zero, and value * numerator must fit a qint64.
qint64 roundHalfEven(qint64 value, qint64 numerator, qint64 denominator) {
    const bool negative = (value < 0) != (denominator < 0);
    const qint64 n = (value < 0 ? -value : value) * numerator;
    const qint64 d = denominator < 0 ? -denominator : denominator;
    qint64 q = n / d;
    // Comparing twice the remainder with the divisor finds the half without fractions. For 1027/2,
    // q is 513 and twice the rest equals 2: a tie with q odd, so the result is 514. For 1025/2, q
    // is 512, already even, and stays.
    const qint64 twiceRest = 2 * (n % d);
    if (twiceRest > d || (twiceRest == d && (q % 2) != 0))
        ++q;
    return negative ? -q : q;
}

// SessionSlave swaps the shares of the MyISAM key buffer and the InnoDB pool. With 16384 MB it
// gets 8192 and 1638, the other profiles 1638 and 8192. Memory of 0 makes every size 0.
MyCnfSizes myCnfSizes(MyCnfProfile profile, qint64 memoryMB) {
    MyCnfSizes s;
    const bool sessionSlave = profile == P::SessionSlave;
    s.keyBuffer = roundHalfEven(memoryMB, 1, sessionSlave ? 2 : 10);
    s.queryCacheSize = roundHalfEven(memoryMB, 1, 20);
    // The cap takes effect above 10250 MB, as 10250/20 is 512.5 and rounds to the even 512. The
    // heap table size below uses the same twentieth but has no cap.
    if (profile == P::InstallButton && s.queryCacheSize > 512)
        s.queryCacheSize = 512;
    s.maxHeapTableSize = roundHalfEven(memoryMB, 1, 20);
    s.innodbBufferPoolSize = roundHalfEven(memoryMB, 1, sessionSlave ? 10 : 2);
    return s;
}

qint64 memoryMBFromMemTotal(const QByteArray &memTotalKB) {
    bool ok = false;
    // The command's output ends in a line feed, hence the trim. "16384256" gives 16000, the
    // quarter megabyte left over being cut off.
    const qint64 kb = memTotalKB.trimmed().toLongLong(&ok);
    return ok ? kb / 1024 : 0;
}

// mysql is the first stage of the pipeline, which lets ReadInnoDBFileValues tell a failed login
// from a variable that grep did not find. awk prints the second column, the value, up to its first
// blank.
QByteArray showVariableCommand(const QByteArray &rootOption, const QByteArray &variableName) {
    return "mysql -u root " + rootOption + " -e \"show variables\" | grep " + variableName +
           " | awk '{printf(\"%s\\n\",$2)}'";
}

// Order matters here: an option belongs to the section header above it, and writeMyCnfCommands
// truncates the file with the first line.
QByteArrayList myCnfLines(MyCnfProfile profile, const MyCnfInputs &in) {
    const bool install = profile == P::PackageInstall || profile == P::InstallButton;
    const bool button = profile == P::InstallButton;
    const bool sessionSlave = profile == P::SessionSlave;
    const MyCnfSizes size = myCnfSizes(profile, in.memoryMB);

    // InnoDB checks existing data and log files against these three settings, so only the two
    // install profiles can use fixed values; the others take what the caller put into the inputs.
    const QByteArray dataFilePath = install ? QByteArray("ibdata1:100M:autoextend") : oneLine(in.innodbDataFilePath);
    const QByteArray logFilesInGroup = install ? QByteArray("2") : oneLine(in.innodbLogFilesInGroup);
    const QByteArray logFileSize = install ? QByteArray("256M") : oneLine(in.innodbLogFileSize);

    // The 0 is never written: the replication block below appears under the same conditions that
    // set the id. An id from the inputs is not range-checked here.
    int serverId = 0;
    if (sessionSlave)
        serverId = kSessionSlaveServerId;
    else if (profile == P::WindowSlave && in.replication)
        serverId = in.serverId;
    const bool replicationBlock = sessionSlave || (profile == P::WindowSlave && in.replication);

    QByteArrayList l;
    // Only SessionSlave has blank lines between its sections. They are real list entries and reach
    // echoArgument as empty lines.
    auto sectionGap = [&] {
        if (sessionSlave)
            l << QByteArray();
    };

    l << "[client]"
      << "port\t\t= 3306"
      << "socket\t\t= /var/lib/mysql/mysql.sock"
      << "default-character-set=tis620";
    sectionGap();
    l << "[mysqld]"
      << "port\t\t= 3306"
      << "socket\t\t= /var/lib/mysql/mysql.sock"
      << "skip-external-locking";
    if (install || sessionSlave)
        l << "default_storage_engine=MyISAM";
    l << "key_buffer = " + mb(size.keyBuffer);
    l << (button ? "max_allowed_packet = 512M" : "max_allowed_packet = 128M");
    // InstallButton gets no table_cache line at all, which leaves the server's default in force.
    if (profile == P::PackageInstall)
        l << "table_cache = 20000";
    else if (!button)
        l << "table_cache = 1500";
    l << "sort_buffer_size = 1M"
      << "read_buffer_size = 1M"
      << "read_rnd_buffer_size = 1M"
      << "myisam_sort_buffer_size = 128M"
      << "thread_cache = 8"
      << "query_cache_size= " + mb(size.queryCacheSize);
    // Type 2 caches on demand: only queries that ask for it with SQL_CACHE use the query cache.
    if (button)
        l << "query_cache_type=2";
    // The handshake option makes the server ignore the character set a client asks for, so
    // connections start in tis620. The innodb_file_per_table line is the anchor of
    // EnableBinaryLog, and the innodb_data_home_dir line makes EnsureDataHomeDir leave a file
    // written here unchanged.
    l << "thread_concurrency = 8"
      << "character-set-server=tis620"
      << "skip-name-resolve"
      << "innodb_file_per_table"
      << "skip-character-set-client-handshake"
      << "init_connect = 'SET NAMES tis620'"
      << "max_heap_table_size = " + mb(size.maxHeapTableSize)
      << "innodb_data_home_dir = /var/lib/mysql/"
      << "innodb_data_file_path = " + dataFilePath
      << "innodb_log_files_in_group=" + logFilesInGroup
      << "innodb_log_group_home_dir = /var/lib/mysql/"
      << "innodb_buffer_pool_size = " + mb(size.innodbBufferPoolSize)
      << "innodb_additional_mem_pool_size = 20M"
      << "innodb_thread_concurrency = 0"
      << "innodb_log_file_size = " + logFileSize
      << "innodb_log_buffer_size = 32M"
      << "innodb_flush_log_at_trx_commit = 2"
      << "innodb_lock_wait_timeout = 50"
      << "innodb_doublewrite=0"
      << "innodb_support_xa = 0";
    if (profile == P::PackageInstall)
        l << "innodb_open_files = 30000";
    else if (button)
        l << "innodb_open_files = 3000";
    else
        l << "innodb_open_files = 1500";
    l << "innodb_locks_unsafe_for_binlog=1";
    if (button)
        l << "myisam-recover=FORCE,BACKUP";
    l << "innodb_file_format = Barracuda"
      << "innodb_flush_method=O_DIRECT";
    // skip-slave-start keeps replication from starting with the server until ReleaseSlaveStart
    // comments it out.
    if (replicationBlock)
        l << "server-id=" + QByteArray::number(serverId)
          << "log-warnings"
          << "slave-skip-errors=all"
          << "log_bin_trust_function_creators=1"
          << "skip-slave-start";
    l << "join_buffer_size = 2M"
      << "concurrent_insert = 2"
      << "max_connections=1000";
    sectionGap();
    l << "[mysqldump]"
      << "quick"
      << (button ? "max_allowed_packet = 512M" : "max_allowed_packet = 16M")
      << "allow-keywords";
    sectionGap();
    l << "[mysql]"
      << "no-auto-rehash"
      << "default-character-set=tis620";
    for (const char *section : {"[isamchk]", "[myisamchk]"}) {
        sectionGap();
        l << section
          << "key_buffer = 128M"
          << "sort_buffer_size = 128M"
          << "read_buffer = 2M"
          << "write_buffer = 2M";
    }
    sectionGap();
    l << "[mysqlhotcopy]"
      << "interactive-timeout";
    return l;
}

QByteArray myCnfText(MyCnfProfile profile, const MyCnfInputs &inputs) {
    QByteArray text;
    for (const QByteArray &line : myCnfLines(profile, inputs))
        text += line + '\n';
    return text;
}

// Cuts the line into runs of tabs, runs of ! and other text, each quoted in its own way. The shell
// joins adjacent quoted pieces into one word, so a line "port", two tabs, "= 3306" becomes
// "port"$'\t\t'"= 3306".
QByteArray echoArgument(const QByteArray &line) {
    if (line.isEmpty())
        return "\"\"";
    QByteArray out;
    qsizetype i = 0;
    while (i < line.size()) {
        const char c = line[i];
        qsizetype j = i;
        // For ordinary text this loop does not move j; the last branch below extends the run
        // instead. Either way j ends beyond i, so the outer loop always advances.
        while (j < line.size() && line[j] == c && (c == '\t' || c == '!'))
            ++j;
        if (c == '\t') {
            out += "$'" + QByteArray("\\t").repeated(j - i) + '\'';
        } else if (c == '!') {
            out += '\'' + line.mid(i, j - i) + '\'';
        } else {
            while (j < line.size() && line[j] != '\t' && line[j] != '!')
                ++j;
            out += '"' + shellEscapeInDoubleQuotes(line.mid(i, j - i)) + '"';
        }
        i = j;
    }
    return out;
}

QByteArrayList writeMyCnfCommands(MyCnfProfile profile, const MyCnfInputs &inputs, const QByteArray &path) {
    const QByteArray target = shellPath(path);
    QByteArrayList commands;
    bool first = true;
    for (const QByteArray &line : myCnfLines(profile, inputs)) {
        commands << "echo " + echoArgument(line) + (first ? ">" : ">>") + target;
        first = false;
    }
    return commands;
}

namespace {
// The text between sed's slashes, inside the command's single quotes.
QByteArray sedScriptPart(const QByteArray &text) {
    // A single quote becomes '\'' : close the quotes, add an escaped quote, open them again.
    // Backslashes and & pass through because both parts are sed syntax; plain values must go
    // through sedPatternLiteral or sedReplacementLiteral first.
    QByteArray out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '/')
            out += "\\/";
        else if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out;
}
} // namespace

// Redirecting sed straight onto its input would empty the file before sed read it, hence the
// second file. The && keeps the old file in place when sed fails.
QByteArray editMyCnfCommand(const QByteArray &oldText, const QByteArray &newText, const QByteArray &path) {
    const QByteArray target = shellPath(path);
    const QByteArray staged = shellPath(path + ".new");
    return "sed 's/" + sedScriptPart(oldText) + "/" + sedScriptPart(newText) + "/g' " + target + " > " + staged +
           " && mv -f " + staged + " " + target;
}

// Escapes what is special in a basic regular expression, so "a.b" becomes "a\.b". Characters such
// as + and ( are literal there without a backslash and must stay bare. Slashes are left to
// sedScriptPart.
QByteArray sedPatternLiteral(const QByteArray &text) {
    QByteArray out;
    for (char c : text) {
        switch (c) {
        case '\\': case '.': case '*': case '[': case ']': case '^': case '$':
            out += '\\';
            out += c;
            break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// An unescaped & would insert the matched text, so "R&D" becomes "R\&D". A line feed is spelled
// out because a real one would break the typed command in two.
QByteArray sedReplacementLiteral(const QByteArray &text) {
    QByteArray out;
    for (char c : text) {
        switch (c) {
        case '\\': case '&':
            out += '\\';
            out += c;
            break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

QByteArrayList enableBinaryLogEdits(const QByteArray &syncBinlog, const QByteArray &path) {
    QByteArrayList edits;
    // Existing settings are commented out before the new ones go in; the other way round, the new
    // lines would be commented out too. A second run therefore disables the lines of the first and
    // adds fresh ones.
    for (const char *name : {"server-id", "log-bin", "sync_binlog", "expire_logs_days",
                             "log_bin_trust_function_creators", "innodb_flush_log_at_trx_commit"})
        edits << editMyCnfCommand(name, QByteArray("#") + name, path);
    const QByteArray lines[] = {"server-id=1",
                                "log-bin=mysql-bin",
                                "sync_binlog=" + sedReplacementLiteral(oneLine(syncBinlog)),
                                "expire_logs_days = 30",
                                "log_bin_trust_function_creators=1",
                                "innodb_flush_log_at_trx_commit=2"};
    // Each line lands directly in front of the anchor, behind the one inserted before it, so the
    // file keeps the order of this array.
    for (const QByteArray &line : lines)
        edits << editMyCnfCommand("innodb_file_per_table", line + "\\ninnodb_file_per_table", path);
    return edits;
}

namespace {
// Every line must run and end with status 0: a line that failed (or whose answer was lost) is not done.
bool runAll(CommandShell &shell, const QByteArrayList &commands) {
    for (const QByteArray &command : commands)
        if (!RunChecked(shell, command))
            return false;
    return true;
}

// Runs the check (`cat FILE | grep WORD`); true with `absent` set when grep found nothing (status 1).
// The file must have been read (cat: status 0) and grep must not have failed (status 2): anything
// else, or a line whose status did not come back, is no answer.
bool printsNothing(CommandShell &shell, const QByteArray &command, bool &absent) {
    // The caller's flag is written only on success, so the return value has to be tested first.
    QByteArray answer;
    if (!shell.runOutput(command, answer) || shell.lastStatus(ExitStatusOf::FirstOfPipeline) != 0)
        return false;
    const int grep = shell.lastStatus(ExitStatusOf::LastCommand);
    if (grep != 0 && grep != 1)
        return false;
    absent = grep == 1;
    return true;
}
} // namespace

// The first command truncates the file, so after a false return it may hold only the lines sent
// until then.
bool WriteMyCnf(CommandShell &shell, MyCnfProfile profile, const MyCnfInputs &inputs, const QByteArray &path) {
    return runAll(shell, writeMyCnfCommands(profile, inputs, path));
}

// sed also ends with 0 when nothing matched: true means the command ran, not that the text was
// found.
bool EditMyCnf(CommandShell &shell, const QByteArray &oldText, const QByteArray &newText, const QByteArray &path) {
    return RunChecked(shell, editMyCnfCommand(oldText, newText, path));
}

bool EnableBinaryLog(CommandShell &shell, const QByteArray &syncBinlog, const QByteArray &path) {
    bool noAnchor = false;
    if (!printsNothing(shell, grepCommand(path, "innodb_file_per_table"), noAnchor))
        return false;
    // The six lines are inserted in front of innodb_file_per_table, so it has to exist: in front of
    // innodb_buffer_pool_size in the files this program writes, else right under [mysqld].
    if (noAnchor) {
        bool noPoolLine = false;
        if (!printsNothing(shell, grepCommand(path, "innodb_buffer_pool_size"), noPoolLine))
            return false;
        // The brackets are escaped since bare ones would form a character set. The pattern spans
        // the whole line, so a header like [mysqld_safe] is not touched.
        const bool added = noPoolLine
                               ? EditMyCnf(shell, "^\\[mysqld\\][[:space:]]*$", "[mysqld]\\ninnodb_file_per_table", path)
                               : EditMyCnf(shell, "innodb_buffer_pool_size",
                                           "innodb_file_per_table\\ninnodb_buffer_pool_size", path);
        if (!added)
            return false;
    }
    return runAll(shell, enableBinaryLogEdits(syncBinlog, path));
}

// Running this again only adds another #, and the line stays a comment.
bool ReleaseSlaveStart(CommandShell &shell, const QByteArray &path) {
    return EditMyCnf(shell, "skip-slave-start", "#skip-slave-start", path);
}

bool EnsureXtrabackupSection(CommandShell &shell, const QByteArray &dataDir, const QByteArray &path) {
    bool missing = false;
    if (!printsNothing(shell, grepCommand(path, "xtrabackup"), missing))
        return false;
    if (!missing)
        return true;
    const QByteArray target = shellPath(path);
    // The header has to go first, as datadir belongs to the section opened last.
    return RunChecked(shell, "echo " + echoArgument("[xtrabackup]") + " >> " + target) &&
           RunChecked(shell, "echo " + echoArgument("datadir=" + oneLine(dataDir)) + " >> " + target);
}

bool EnsureDataHomeDir(CommandShell &shell, const QByteArray &path) {
    bool missing = false;
    if (!printsNothing(shell, grepCommand(path, "innodb_data_home_dir"), missing))
        return false;
    if (!missing)
        return true;
    // The matched name is put back after the new line, so the rest of its own line, such as " =
    // 8192M", stays attached to it.
    return EditMyCnf(shell, "innodb_buffer_pool_size", "innodb_data_home_dir=/var/lib/mysql\\ninnodb_buffer_pool_size",
                     path);
}

bool ReadMemoryMB(CommandShell &shell, qint64 &memoryMB) {
    QByteArray kb;
    const bool ok = RunCheckedOutput(shell, kMemTotalCommand, kb, ExitStatusOf::WholePipeline);
    // Set even when the read failed, so a caller must check the result before using the number.
    memoryMB = memoryMBFromMemTotal(kb);
    return ok;
}

bool ReadInnoDBFileValues(CommandShell &shell, const QByteArray &rootOption, MyCnfInputs &inputs) {
    // mysql must have answered (status 0): its "ERROR ..." on stderr is never a value. A variable the
    // server does not have leaves the value empty (grep's status 1), as before.
    auto read = [&](const char *name, QByteArray &value) {
        if (!shell.runOutput(showVariableCommand(rootOption, name), value) ||
            shell.lastStatus(ExitStatusOf::FirstOfPipeline) != 0) {
            // Output may have arrived before the failure was known; clearing it keeps a partial
            // answer out of the file.
            value.clear();
            return false;
        }
        return true;
    };
    // The chain stops at the first failed read, and the fields after it keep what they held before
    // the call.
    return read("innodb_data_file_path", inputs.innodbDataFilePath) &&
           read("innodb_log_files_in_group", inputs.innodbLogFilesInGroup) &&
           read("innodb_log_file_size", inputs.innodbLogFileSize);
}

} // namespace quorvex
