/*
 * Two console commands built on one TableExport over a backup copy: the first writes a table as
 * SQL to a file or standard output, the second puts it into the main server under the database and
 * name given for it. Both resolve the table name, set the optional row condition and call Open on
 * the copy before any writing step, and a failed Open ends the work there. Mistakes in the options
 * end in ExitUsage, while TableExport results are turned into exit codes.
 */
#include "commands/ConsoleHost.h"

#include "backup/TableExport.h"
#include "mainserver/MainFormSettings.h"
#include "common/Tis620.h"

#include <cstdio>

namespace quorvex {
namespace {

// Busy shares ExitRefused with Refused. Without a default label the compiler can warn when an
// enumerator is added; the last return covers a value outside the enumeration.
int exitFor(TableExport::Result result) {
    switch (result) {
    case TableExport::Result::Done:
        return ExitDone;
    case TableExport::Result::Failed:
        return ExitFailed;
    case TableExport::Result::Refused:
    case TableExport::Result::Busy:
        return ExitRefused;
    }
    return ExitFailed;
}

// The table the command line names, in the given default database; ExitUsage (the reason on
// standard error) when it names none or no valid one.
std::optional<CopyTableName> tableOption(const CommandLine &cl, const char *option, const QString &defaultDatabase) {
    // value() gives an empty string for an absent option, so a missing option and an empty one get
    // the same message.
    const QString text = cl.optionValues.value(QLatin1String(option));
    if (text.isEmpty()) {
        std::fprintf(stderr, "quorvex %s: --%s is required\n", qPrintable(cl.command), option);
        return std::nullopt;
    }
    QString error;
    auto name = CopyTableName::parse(text, defaultDatabase, &error);
    if (!name)
        std::fprintf(stderr, "quorvex %s: --%s: %s\n", qPrintable(cl.command), option, qPrintable(error));
    return name;
}

} // namespace

int RunExportCommand(const CommandLine &cl) {
    const QString pavixDB = MainFormSettingsStore(cl.settingsPath, nullptr).load().PavixDBEdit;
    const auto table = tableOption(cl, "table", pavixDB);
    if (!table)
        return ExitUsage;
    const QString out = cl.optionValues.value(QStringLiteral("out"));
    // With the SQL on standard output the report goes beside it, on standard error.
    ConsoleReport report = out.isEmpty() ? ConsoleReport(stderr, false) : ConsoleReport::forStdout();
    // The callback holds report by reference, so report is declared first and outlives the run.
    TableExport run(CommandProgramFolder(cl), [&report](const QByteArray &l) { report.line(l); });
    run.Where = unicodeToTis620(cl.optionValues.value(QStringLiteral("where")));
    if (const auto opened = run.Open(cl.positional.value(0), *table); opened != TableExport::Result::Done)
        return exitFor(opened);
    return run.WriteSqlFile(out) ? ExitDone : ExitFailed;
}

int RunPutTableCommand(const CommandLine &cl) {
    if (!cl.yes) {
        std::fprintf(stderr,
                     "quorvex put-table: refused: this creates a table on the main server; run it again with --yes "
                     "to confirm\n");
        return ExitRefused;
    }
    ConsoleHost console(cl);
    if (!console.prepare())
        return ExitUsage;
    const auto table = tableOption(cl, "table", console.settings().PavixDBEdit);
    if (!table)
        return ExitUsage;
    // An --as without a database falls back to the one --table resolved to, not to the setting.
    // The parsed name holds TIS-620 bytes, hence the conversion back to Unicode for the parser.
    const auto as = tableOption(cl, "as", tis620ToUnicode(table->database));
    if (!as)
        return ExitUsage;
    const auto line = [&console](const QByteArray &l) { console.line(l); };
    TableExport run(console.programFolder(), line);
    run.Where = unicodeToTis620(cl.optionValues.value(QStringLiteral("where")));
    // The copy and its table first: a name that is not there needs no server.
    int result = exitFor(run.Open(cl.positional.value(0), *table));
    if (result == ExitDone) {
        if (!console.work().ConnectMainServerAndMySQL()) {
            console.line("Put table failed: connecting to the main server");
            result = ExitFailed;
        } else {
            result = exitFor(run.PutInto(console.work().MainServerMySQLConnection, as->database, as->table));
        }
    }
    // A failed Open, connection or PutInto also comes through here, so the code waits in result
    // until the console is finished.
    console.finish();
    return result;
}

} // namespace quorvex
