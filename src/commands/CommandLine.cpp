/*
 * Turns the program's arguments into a CommandLine value that says what is to happen: show a text,
 * report wrong usage, run a command or, with the default action, open the window. One static table
 * of commands feeds the lookup, the option parser and the help texts, so a new row shows up in all
 * of them. parseCommandLine finds the row by the first argument, builds a parser with the common
 * options and the row's own, and checks the result before it copies the row's runner and the
 * values given into the answer. Nothing is run here; errors come back as a value too, with the
 * text to show.
 */
#include "commands/CommandLine.h"

#include "commands/ConsoleHost.h"
#include "common/KAVApplicationUtil.h"
#include "mainserver/ServerProfile.h"

#include <QCommandLineParser>

namespace quorvex {
namespace {

// A positional argument of a command. The rows hold pointers to string literals and the help reads
// them as Latin-1, so the texts have to stay within that character set.
struct Argument {
    const char *name;
    const char *description;
    bool optional = false; // the command may be given without it (an option stands for it)
};

// An option of one command only; valueName null for a switch.
struct OwnOption {
    // Written without the leading dashes: the help and ownOptions put them in front, while
    // optionValues uses the bare name as its key.
    const char *name;
    const char *valueName;
    const char *description;
};

// One row per command: adding a command is adding a row (and the file with its runner).
struct CommandDef {
    const char *name;
    // Copied into CommandLine::run once the arguments have passed every check of parseCommandLine.
    CommandRunner run;
    // Required arguments must stand before optional ones: the parser only counts what was given
    // and names a missing argument by its place in this list.
    QList<Argument> arguments;
    // The text beside the command in the main help, wrapped there by helpRows.
    const char *brief;
    // Printed as it stands in the command's own help, so its line breaks are set by hand and it
    // ends without one.
    const char *summary;
    bool destructive = false; // takes --yes, and refuses to run without it
    QList<OwnOption> options{};
    // What --yes confirms, for a command that takes it without removing a server's data.
    const char *confirms = nullptr;
};

// The table is built on the first call and never changed afterwards, so references and pointers to
// its rows stay valid for the rest of the run. The order of the rows is the order in which the
// main help and the usage message list the commands.
const QList<CommandDef> &commands() {
    static const QList<CommandDef> all = {
        {"backup", RunBackupCommand,
         {},
         "a hot backup of the main server, downloaded and opened here",
         "Runs \"Start Backup\" on the main server of the settings without a window: the hot backup,\n"
         "its download into <program folder>/Backup/ and the replay of its journal. The last lines are\n"
         "\"Backup done.\" and \"Backup copy: <folder>\". Only one backup or restore runs at a time: another\n"
         "one started meanwhile ends at once with \"Another backup is running (pid N)\" (exit code 3).",
         false,
         {{"keep", "N",
           "after a complete backup, remove the oldest complete copies beyond the N newest, and failed or "
           "incomplete copies older than the newest complete one"}}},
        {"check-data", RunCheckDataCommand,
         {{"FOLDER", "the name of a copy under <program folder>/Backup/"}},
         "the number of records of every table of a backup copy",
         "Opens a backup copy with the embedded server, as \"Check Data\" does, and prints every table of\n"
         "its database with its number of records. The server opens a private working duplicate of the\n"
         "copy, under the copy's lock: the copy itself is not changed. Exit code 3 while another run (a\n"
         "verification, a restore) holds the copy."},
        {"restore", RunRestoreCommand,
         {{"COPY", "the name of a copy under <program folder>/Backup/"}},
         "a backup copy as the complete MySQL of the main server (KAV-Restore)",
         "Runs \"Restore\" of the Backup detail tab on the main server of the settings without a window:\n"
         "removes the server's MySQL, installs it again and puts the copy in place as its data directory.\n"
         "Only on a server whose host name is KAV-Restore, and only with --yes. The last line of a\n"
         "complete run is \"Restore data done.\".",
         true},
        {"install-mysql", RunInstallMySQLCommand,
         {{"RELEASE", "a release of the repository as the window lists it, e.g. \"Percona-Server-5.5.31 EL6 x86_64\""}},
         "MySQL of a release installed afresh on the main server (KAV-Restore)",
         "Runs \"Install MySQL\" on the main server of the settings without a window: fetches and checks the\n"
         "release's packages, removes every MySQL package of the server with its data, installs the\n"
         "release with a my.cnf sized to the server's memory, the Pavix database and the window's MySQL\n"
         "account. Only on a server whose host name is KAV-Restore, and only with --yes. The last line of\n"
         "a complete run is \"Install mysql done.\".",
         true},
        {"simulate", RunSimulateCommand,
         {},
         "simulator and workload threads on a test database (KAV-Restore) for a while",
         "Runs data simulator and client workload threads against one database for a given time, prints\n"
         "each thread's status when it changes and a summary at the end. Only on a server whose host\n"
         "name is KAV-Restore. The MySQL password is the mysql= line of --password-file or\n"
         "$QUORVEX_MYSQL_PASSWORD.",
         false,
         {{"host", "HOST", "the database server (required)"},
          {"database", "NAME", "the test database (required)"},
          {"user", "USER", "the MySQL user (default root)"},
          {"port", "PORT", "the MySQL port (default 3306)"},
          {"simulators", "N", "simulator threads (default 1)"},
          {"workloads", "N", "client workload threads (default 0)"},
          {"seconds", "S", "how long the threads run (default 60)"},
          {"folder", "DIR", "the simulator's word lists and pictures (default: the current folder)"},
          {"visit-variation", "DAYS", "how far back visits may lie (default 300)"},
          {"pcu", nullptr, "primary-care unit data as well"}}},
        {"list", RunListCommand,
         {},
         "the backup copies of the program folder, newest first (or every server's newest)",
         "Lists the copies under <program folder>/Backup/, newest first: name, time, size, server, catch-up\n"
         "mode, state (complete: it has its manifest; failed; incomplete) and the last verification.\n"
         "With --all-servers: one row per server this workstation backs up (the default settings file's\n"
         "and every --server NAME set up), with its newest copy, state, age and last verification, and\n"
         "what is wrong with it. Exit code 1 when any server has no copy yet, or its newest copy is failed\n"
         "or incomplete, or failed its last verification (a backup still running is not counted against\n"
         "it: the copy before it is judged).",
         false,
         {{"all-servers", nullptr, "the newest copy of every server, and exit code 1 when one is missing or failed"}}},
        {"verify", RunVerifyCommand,
         {{"COPY", "the name of a copy under <program folder>/Backup/ (or --all, --newest)", true}},
         "a backup copy checked against its manifest, and every table with CHECK TABLE",
         "Checks every file of a copy against its manifest (a changed, missing or extra file is named), then\n"
         "opens a working duplicate of the copy with the embedded server, runs CHECK TABLE on every table\n"
         "and counts its rows against the manifest. Exit code 0 when all holds, 1 naming what does not, 3\n"
         "when the copy is being verified or restored. The result is kept beside the manifest.",
         false,
         {{"all", nullptr, "every complete copy, newest first"},
          {"newest", nullptr, "the newest complete copy (the one a backup just made)"}}},
        {"export", RunExportCommand,
         {{"COPY", "the name of a copy under <program folder>/Backup/"}},
         "one table of a backup copy as SQL the mysql client loads",
         "Writes one table of a copy, its definition and its rows, as SQL that the mysql client loads into\n"
         "the database it is given (mysql DATABASE < FILE). Every value is kept byte for byte (text as hex\n"
         "literals, TIS-620 Thai included). The copy itself is not opened: a private working duplicate of it\n"
         "is, and the copy's lock is held meanwhile (exit code 3 when a verification or restore holds it).\n"
         "Without --out the SQL goes to standard output and the report to standard error.",
         false,
         {{"table", "[DB.]TABLE", "the table (required); the \"PAVIX DB\" setting's database when none is named"},
          {"where", "EXPR", "only the rows for which this SQL condition holds on the copy"},
          {"out", "FILE", "the file to write (made readable by its owner only)"}}},
        {"put-table", RunPutTableCommand,
         {{"COPY", "the name of a copy under <program folder>/Backup/"}},
         "one table of a backup copy loaded into the main server under a new name",
         "Loads one table of a copy, as export writes it, into the live main server of the settings under a\n"
         "new name in the same database (or the one --as names), so the lost rows can be moved back with\n"
         "SQL of your own. An existing table is never replaced: a name that is taken is refused (exit\n"
         "code 3). The new table has no foreign keys. Only with --yes.",
         false,
         {{"table", "[DB.]TABLE", "the copy's table (required); the \"PAVIX DB\" setting's database when none is named"},
          {"as", "[DB.]NAME", "the new table's name on the main server (required)"},
          {"where", "EXPR", "only the rows for which this SQL condition holds on the copy"}},
         "confirms that a new table may be created on the main server (without it the command refuses "
         "to run, exit code 3)"},
        {"recover", RunRecoverCommand,
         {{"COPY", "the name of a copy under <program folder>/Backup/"}},
         "a new copy: a backup copy rolled forward with the binary log kept here",
         "Makes a new copy beside COPY (COPY stays as it is): its files, caught up with the binary log that\n"
         "binlog follow keeps, from the copy's own position to the point given, with its own manifest and\n"
         "verified. It can then be restored, checked, exported or verified like any copy. A point before\n"
         "the copy's position, past the kept log's end or across a gap is refused (exit code 3), and so is\n"
         "a log the catch-up cannot apply exactly (row events, changes whose table cannot be told).",
         false,
         {{"until", "\"YYYY-MM-DD HH:MM:SS\"", "every event up to that second (this computer's clock)"},
          {"stop-position", "FILE:POS", "the events before that position of the server's log"},
          {"before", "TEXT", "the events before the first whose statement holds TEXT (the accidental DELETE)"}}},
        {"binlog", RunBinlogCommand,
         {{"follow", "receive the main server's binary log continuously"}},
         "the main server's binary log kept here, as it is written",
         "binlog follow receives the main server's binary log as it is written into\n"
         "<program folder>/Backup/binlog/, through the SSH session (no port of the server is opened), byte\n"
         "for byte, with mariadb-binlog run here. After any break (a dropped session, a restart of the\n"
         "server's MySQL) it logs in again and goes on from the newest file kept. A file the server purged\n"
         "before it was received is reported by name (\"Gap: ...\"). It runs until it is stopped (SIGTERM,\n"
         "Ctrl-C; exit code 0); exit code 3 when the server keeps no binary log or another follower runs."},
    };
    return all;
}

// Looks for the exact name, upper and lower case being different; abbreviations are not accepted.
// Null means there is no such command, and the caller has to test for it.
const CommandDef *findCommand(const QString &name) {
    for (const CommandDef &c : commands())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// The usage line of a command, built from its row. restore gives "quorvex restore COPY --yes
// [OPTIONS]", verify gives "quorvex verify [COPY] [OPTIONS]". --yes stands outside the brackets
// because the command does not run without it.
QString synopsis(const CommandDef &c) {
    QString s = QStringLiteral("quorvex ") + QLatin1String(c.name);
    for (const Argument &a : c.arguments)
        s += QLatin1Char(' ') + (a.optional ? QStringLiteral("[%1]").arg(QLatin1String(a.name)) : QLatin1String(a.name));
    return s + (c.destructive || c.confirms ? QStringLiteral(" --yes") : QString()) + QStringLiteral(" [OPTIONS]");
}

struct HelpRow {
    QString head;
    QString text;
};

// Rows of a help table: the heads in one column as wide as the widest (at most kHelpHeadMax), the
// texts beside them, wrapped at kHelpWidth and continued under their column. A head too wide for the
// column stands on a line of its own, its text below it: a head never runs into its text.
constexpr int kHelpWidth = 100;
// The limit includes the two spaces after the head, so a head of 22 characters still counts for
// the column and one of 23 does not. With the two spaces in front, the texts start after 26
// characters at most.
constexpr int kHelpHeadMax = 24;

// Works in two passes: the first finds the width of the column, the second lays out each row word
// by word. No rows give an empty string.
QString helpRows(const QList<HelpRow> &rows) {
    // Stays 0 when no head is narrow enough; the column is then 4 and each text goes below its
    // head.
    qsizetype widest = 0;
    for (const HelpRow &r : rows)
        if (r.head.size() + 2 <= kHelpHeadMax)
            widest = qMax(widest, r.head.size());
    // Two spaces before the head and two after it. In the main help the widest head is
    // "install-mysql RELEASE" with 21 characters, so the texts start after 25.
    const qsizetype column = 2 + widest + 2;
    const QString indent(column, QLatin1Char(' '));
    QString t;
    for (const HelpRow &r : rows) {
        QString line = QStringLiteral("  ") + r.head;
        // True just for the heads left out of the width above. In the help of recover the column
        // is 24, from "--password-file FILE"; the head of --until has 29 characters, which makes
        // 31 with its indent, and gets its own line.
        if (line.size() + 2 > column) {
            t += line + QLatin1Char('\n');
            line = indent;
        } else {
            line = line.leftJustified(column);
        }
        // True while the current line holds no word of the text yet: such a word gets no space
        // before it and is not tested against the width.
        bool first = true;
        // Runs of spaces shrink to one. A line break inside a text would be taken as part of a
        // word and upset the count, so the texts of rows must have none.
        for (const QString &word : r.text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A line may fill the width exactly: at 95 characters a word of 4 still fits, one of 5
            // would make 101 and moves down. A word too long for any line is put on a fresh one
            // and sticks out, instead of being wrapped again and again.
            if (!first && line.size() + 1 + word.size() > kHelpWidth) {
                t += line + QLatin1Char('\n');
                line = indent;
                first = true;
            }
            line += (first ? QString() : QStringLiteral(" ")) + word;
            first = false;
        }
        // Writes the last line of the row, which is also the one that carries the head when the
        // text is empty.
        t += line + QLatin1Char('\n');
    }
    return t;
}

// Help rows only: the parser does not read them. An option added or renamed here has to be changed
// in parseCommandLine as well, and the other way round. --yes is kept apart because just some
// commands take it.
const QList<HelpRow> &commonOptions() {
    static const QList<HelpRow> rows = {
        {QStringLiteral("--settings FILE"),
         QStringLiteral("the window's settings file (default: $QUORVEX_SETTINGS, else ~/.config/Quorvex/Quorvex.ini); "
                        "the vendor's addresses come from it too")},
        {QStringLiteral("--server NAME"),
         QStringLiteral("one of several servers by name: its settings file ~/.config/Quorvex/servers/NAME.ini, its own "
                        "program folder (copies, locks, kept binary log, logs) and its own passwords in the credential "
                        "store. NAME is letters, digits, '-' and '_'. 'quorvex --server NAME' opens its window")},
        {QStringLiteral("--password-file FILE"),
         QStringLiteral("passwords for this run, one per line: ssh=..., mysql=..., mysql-root=... (the file must "
                        "not be readable by other users)")},
        {QStringLiteral("--verbose"), QStringLiteral("also every line of the server's terminal and of the Log tab")},
        {QStringLiteral("-h, --help"), QStringLiteral("this help")},
    };
    return rows;
}

// For destructive commands whose row has no confirms text of its own.
const HelpRow kYesOption = {QStringLiteral("--yes"),
                            QStringLiteral("confirms that the server's MySQL data may be removed (without it the "
                                           "command refuses to run, exit code 3)")};

// Broken by hand, since it does not pass through helpRows. The blank line at its end separates it
// from the password text that follows it in both kinds of help.
const char *const kVendorServices =
    "The vendor's services have no built-in address: set them in group [Online] of the settings file\n"
    "(DatasetServer and DatasetPort for the online dataset service, DownloadServer for the window's\n"
    "downloads, SessionDownloadServer for the tasks' downloads). Without them nothing is sent: a task\n"
    "that needs a download fails before it changes a server, and the window does not update itself.\n"
    "\n";

// The last block of each help text. The variable names and exit codes are plain text here and have
// to be kept in step with what the commands do.
const char *const kPasswordsAndExits =
    "Passwords: from --password-file, else from $QUORVEX_SSH_PASSWORD, $QUORVEX_MYSQL_PASSWORD and\n"
    "$QUORVEX_MYSQL_ROOT_PASSWORD, else from the credential store where the window keeps them. They\n"
    "are never taken from the command line. Passwords given this way are not stored.\n"
    "\n"
    "Exit codes: 0 done; 1 the task failed (its \"... failed: <step>\" line says where); 2 the command\n"
    "line was not understood; 3 refused by a check or a missing confirmation.\n";

QString mainHelp() {
    QString t = QStringLiteral("Usage: quorvex [COMMAND [ARGUMENTS] [OPTIONS]]\n"
                               "       quorvex --server NAME   (the window of server NAME)\n"
                               "       quorvex --help | --version\n"
                               "\n"
                               "Quorvex %1, administration of the Pavix MySQL servers. Without a command the "
                               "window opens.\n\nCommands:\n")
                    .arg(GetProgramVersion());
    QList<HelpRow> rows;
    // The heads are made as in synopsis, but without --yes and [OPTIONS], to keep the column
    // narrow.
    for (const CommandDef &c : commands()) {
        QString head = QLatin1String(c.name);
        for (const Argument &a : c.arguments)
            head += QLatin1Char(' ') + (a.optional ? QStringLiteral("[%1]").arg(QLatin1String(a.name)) : QLatin1String(a.name));
        rows.append({head, QLatin1String(c.brief)});
    }
    t += helpRows(rows);
    t += QStringLiteral("\nOptions:\n  -h, --help     this help\n  --version      the program's version\n\n"
                        "'quorvex COMMAND --help' tells a command's arguments and options.\n\n");
    t += QLatin1String(kVendorServices);
    t += QLatin1String(kPasswordsAndExits);
    return t;
}

// Puts the help together from the command's row: usage and summary, arguments, the command's own
// options before the common ones, then the general notes.
QString commandHelp(const CommandDef &c) {
    // Both texts go in with a single arg call, so a percent sign with a digit in the first is not
    // taken for the place of the second.
    QString t = QStringLiteral("Usage: %1\n\n%2\n").arg(synopsis(c), QLatin1String(c.summary));
    // A command without arguments, such as backup, gets no empty heading.
    if (!c.arguments.isEmpty()) {
        QList<HelpRow> rows;
        for (const Argument &a : c.arguments)
            rows.append({QString::fromLatin1(a.name), QLatin1String(a.description)});
        t += QStringLiteral("\nArguments:\n") + helpRows(rows);
    }
    QList<HelpRow> options;
    // An option with a value shows its name too: keep becomes "--keep N", while the switch pcu
    // becomes "--pcu".
    for (const OwnOption &o : c.options)
        options.append({QStringLiteral("--") + QLatin1String(o.name) +
                            (o.valueName ? QLatin1Char(' ') + QLatin1String(o.valueName) : QString()),
                        QLatin1String(o.description)});
    options += commonOptions();
    // A confirms text wins over the destructive flag, since the standard text speaks of removing
    // data. put-table shows its own text, restore the standard one, and backup has no --yes row at
    // all.
    if (c.confirms)
        options.append({QStringLiteral("--yes"), QLatin1String(c.confirms)});
    else if (c.destructive)
        options.append(kYesOption);
    t += QStringLiteral("\nOptions:\n") + helpRows(options) + QLatin1Char('\n');
    // Wrapped in QLatin1String to compare the characters; two plain char pointers would be
    // compared by address.
    if (QLatin1String(c.name) != QLatin1String("simulate"))
        t += QLatin1String(kVendorServices);
    t += QLatin1String(kPasswordsAndExits);
    return t;
}

// Makes the answer for a command line that cannot be used. With a command known, its usage line
// and a pointer to its help follow the problem; with c null, the names of all commands do.
CommandLine usage(const QString &problem, const CommandDef *c) {
    CommandLine r;
    r.action = CommandLine::Action::Usage;
    // The problem may quote what the user typed. It fills the only placeholder and the rest is
    // appended afterwards, so a "%1" typed by the user stays as it is.
    r.text = QStringLiteral("quorvex: %1\n").arg(problem);
    if (c)
        r.text += QStringLiteral("Usage: %1\nRun 'quorvex %2 --help' for more.\n").arg(synopsis(*c), QLatin1String(c->name));
    else
        r.text += QStringLiteral("Usage: quorvex [COMMAND [ARGUMENTS] [OPTIONS]]\nCommands: %1\n"
                                 "Run 'quorvex --help' for more.\n")
                      .arg(consoleCommands().join(QStringLiteral(", ")));
    return r;
}

// Makes the answer for a text that was asked for, as opposed to a usage error, which carries its
// own action.
CommandLine print(const QString &text) {
    CommandLine r;
    r.action = CommandLine::Action::Print;
    r.text = text;
    return r;
}

} // namespace

// Works from the parsed line alone, so a command can find its folder before it has a ConsoleHost;
// backup places its run lock this way. A server name decides first and settingsPath is then not
// looked at. Without one, settingsPath may be empty, when neither --settings nor the environment
// variable gave a file.
QString CommandProgramFolder(const CommandLine &cl) {
    return cl.server.isEmpty() ? ProgramFolderFor(cl.settingsPath) : ServerProfile(cl.server).programFolder();
}

// The names in table order, which usage joins into its list when no command was recognised.
QStringList consoleCommands() {
    QStringList names;
    for (const CommandDef &c : commands())
        names << QLatin1String(c.name);
    return names;
}

// The first argument decides everything: help, version, a server's window or a command. Each check
// returns at once with its own message, so only the first problem is reported, and a Run answer is
// filled in only after all checks have passed.
CommandLine parseCommandLine(const QStringList &args) {
    // Only the program's own name was given: the default CommandLine stands for the bare window.
    if (args.size() < 2)
        return {};
    const QString &first = args.at(1);
    // Takes nothing after it: "quorvex --help backup" is a usage error, and the help of a command
    // is asked for as "quorvex backup --help".
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help"))
        return args.size() == 2 ? print(mainHelp()) : usage(QStringLiteral("--help takes no arguments"), nullptr);
    if (first == QLatin1String("--version"))
        return args.size() == 2 ? print(QStringLiteral("quorvex %1\n").arg(GetProgramVersion()))
                                : usage(QStringLiteral("--version takes no arguments"), nullptr);
    if (first == QLatin1String("--server") || first.startsWith(QLatin1String("--server="))) {
        // The window of one of several servers: it sets the server up (its settings file is made
        // when the window saves) as the bare window does the default one.
        const bool joined = first.contains(QLatin1Char('='));
        // "--server=NAME" is one argument and "--server NAME" two, besides the program's name. A
        // command after either form makes one too many and is refused here.
        if (args.size() != (joined ? 2 : 3))
            return usage(QStringLiteral("--server NAME opens that server's window and takes nothing else; a command "
                                        "comes first (quorvex COMMAND --server NAME)"),
                         nullptr);
        // Everything after the first equals sign is the name, so "--server=a=b" is judged as "a=b"
        // and not quietly cut to "a".
        const QString name = joined ? first.section(QLatin1Char('='), 1) : args.at(2);
        QString why;
        if (!ServerProfile::isValidName(name, &why))
            return usage(QStringLiteral("--server: %1").arg(why), nullptr);
        // The action keeps its default, the same as for the bare window. Unlike with a command
        // below, the server need not exist yet.
        CommandLine r;
        r.server = name;
        r.settingsPath = ServerProfile(name).settingsPath();
        return r;
    }
    // Options of a command are accepted only after its name: "quorvex --verbose backup" ends here.
    if (first.startsWith(QLatin1Char('-')))
        return usage(QStringLiteral("unknown option '%1'").arg(first), nullptr);
    const CommandDef *c = findCommand(first);
    if (!c)
        return usage(QStringLiteral("unknown command '%1'").arg(first), nullptr);

    QCommandLineParser parser;
    // Reads "-verbose" as --verbose; by default Qt would take it as a row of one-letter options.
    // "-h" works either way.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // An ordinary option, so that the help text is returned like any other answer and Qt neither
    // prints its own nor ends the program.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption settings(QStringLiteral("settings"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption server(QStringLiteral("server"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    const QCommandLineOption yes(QStringLiteral("yes"));
    parser.addOptions({help, settings, server, passwordFile, verbose});
    // Known only to the commands that need it, so "quorvex backup --yes" is an unknown option and
    // not silently ignored.
    if (c->destructive || c->confirms)
        parser.addOption(yes);
    // Filled in the order of c->options and kept the same length: the last loop pairs the two
    // lists by index.
    QList<QCommandLineOption> own;
    // A name in the table must differ from the common options above, because Qt does not add a
    // second option of the same name and merely logs a warning.
    for (const OwnOption &o : c->options) {
        // With a value name Qt demands a value and reports an error when there is none; without
        // one the option is a switch.
        own << (o.valueName ? QCommandLineOption(QLatin1String(o.name), QString(), QLatin1String(o.valueName))
                            : QCommandLineOption(QLatin1String(o.name)));
        parser.addOption(own.last());
    }
    QStringList rest = args.mid(2);
    // parse skips the first entry as the program's name. Without this one, "quorvex restore COPY
    // --yes" would lose its COPY.
    rest.prepend(QStringLiteral("quorvex"));
    // parse hands errors back, where process would print them and end the program.
    if (!parser.parse(rest))
        return usage(QStringLiteral("%1: %2").arg(first, parser.errorText()), c);
    // Tested before the arguments are counted, so "quorvex restore --help" works without a COPY.
    // An unknown option on the same line is still reported first.
    if (parser.isSet(help))
        return print(commandHelp(*c));

    const QStringList positional = parser.positionalArguments();
    qsizetype required = 0;
    for (const Argument &a : c->arguments)
        required += a.optional ? 0 : 1;
    // The count of what was given is also the index of the first argument not given: restore
    // without a COPY has 0 of 1 and names argument 0. verify requires none, so it passes here even
    // with neither --all nor --newest.
    if (positional.size() < required)
        return usage(QStringLiteral("%1: missing argument %2").arg(first, QLatin1String(c->arguments.at(positional.size()).name)), c);
    // Names the first word beyond those the command takes: "quorvex list old" complains about
    // 'old'.
    if (positional.size() > c->arguments.size())
        return usage(QStringLiteral("%1: unexpected argument '%2'").arg(first, positional.at(c->arguments.size())), c);
    // "--settings=" parses without an error, for instance when a shell variable in a script is
    // unset. The empty path would look the same as no --settings at all, and the command could
    // then work on another server than the one meant.
    if (parser.isSet(settings) && parser.value(settings).isEmpty())
        return usage(QStringLiteral("%1: --settings needs a file name").arg(first), c);
    // An empty passwordFile in the answer means that none was given, so an empty name must not get
    // that far.
    if (parser.isSet(passwordFile) && parser.value(passwordFile).isEmpty())
        return usage(QStringLiteral("%1: --password-file needs a file name").arg(first), c);

    CommandLine r;
    if (parser.isSet(server)) {
        if (parser.isSet(settings))
            return usage(QStringLiteral("%1: --server and --settings exclude each other (a server's settings file is "
                                        "its own)").arg(first),
                         c);
        // Checked before the name goes into any path; an unknown name is refused rather than set up
        // behind the user's back by a mistyped timer.
        QString why;
        if (!ServerProfile::isValidName(parser.value(server), &why))
            return usage(QStringLiteral("%1: --server: %2").arg(first, why), c);
        const ServerProfile profile(parser.value(server));
        if (!profile.exists())
            return usage(QStringLiteral("%1: no server '%2' is set up here (%3 does not exist); 'quorvex --server %2' "
                                        "opens its window to set it up")
                             .arg(first, profile.name(), profile.settingsPath()),
                         c);
        r.server = profile.name();
        r.settingsPath = profile.settingsPath();
    } else {
        // --settings goes before the environment variable, and with --server neither is used. An
        // unset variable gives an empty path.
        r.settingsPath = parser.isSet(settings) ? parser.value(settings) : qEnvironmentVariable("QUORVEX_SETTINGS");
    }
    r.action = CommandLine::Action::Run;
    r.command = first;
    r.run = c->run;
    r.positional = positional;
    r.passwordFile = parser.value(passwordFile);
    r.verbose = parser.isSet(verbose);
    // The left side also keeps Qt from being asked about an option that was never added, which it
    // answers with a warning. A missing --yes is no usage error: it is only recorded here.
    r.yes = (c->destructive || c->confirms) && parser.isSet(yes);
    // Goes by the order of the table, not by the order typed, and leaves out options that were not
    // given.
    for (qsizetype i = 0; i < own.size(); ++i) {
        if (!parser.isSet(own.at(i)))
            continue;
        // "--keep 7" becomes the two entries "--keep" and "7", and a switch just its name.
        // RunBackupCommand relies on this when it reads the entry after "--keep".
        r.ownOptions << QStringLiteral("--") + QLatin1String(c->options.at(i).name);
        if (c->options.at(i).valueName) {
            r.ownOptions << parser.value(own.at(i));
            // Holds only options with a value; a switch can be found in ownOptions alone. When an
            // option is repeated, its last value counts in both places.
            r.optionValues.insert(QLatin1String(c->options.at(i).name), parser.value(own.at(i)));
        }
    }
    return r;
}

} // namespace quorvex
