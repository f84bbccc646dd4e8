#include "backup/BackupCopyViewer.h"

#include "common/ReportSinks.h"

#include <QDir>
#include <QFile>

namespace quorvex {

BackupMyCnf BackupMyCnf::read(const QString &path) {
    // INI rules as the backup tools write the file: [section] lines, key=value, names compared
    // without regard to case, blanks around names and values dropped, # and ; start comments.
    BackupMyCnf cnf;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cnf;
    bool inMysqld = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype end = line.indexOf(QLatin1Char(']'));
            inMysqld = end > 0 && line.mid(1, end - 1).trimmed().compare(QLatin1String("mysqld"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inMysqld || eq < 0)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("innodb_data_file_path"))
            cnf.innodbDataFilePath = value;
        else if (key == QLatin1String("innodb_log_files_in_group"))
            cnf.innodbLogFilesInGroup = value;
        else if (key == QLatin1String("innodb_log_file_size"))
            cnf.innodbLogFileSize = value;
    }
    return cnf;
}

void BackupCopyViewer::PointServerAt(EmbeddedServer &server, const QString &programFolder, const QString &folderName,
                                     const BackupMyCnf &cnf) {
    server.WorkingDirectory = programFolder;
    server.setDataDirectory(QStringLiteral("Backup/") + folderName);
    server.UserName = "root";
    server.SetEmbeddedParam(QStringLiteral("innodb_data_file_path"), cnf.innodbDataFilePath);
    server.SetEmbeddedParam(QStringLiteral("innodb_log_files_in_group"), cnf.innodbLogFilesInGroup);
    server.SetEmbeddedParam(QStringLiteral("innodb_log_file_size"), cnf.innodbLogFileSize);
    server.SetEmbeddedParam(QStringLiteral("innodb_data_home_dir"), QStringLiteral("./Backup/") + folderName);
}

void BackupCopyViewer::addServerInfo(const QByteArray &line) {
    if (ServerInfo)
        ServerInfo->appendLine(line, true);
}

bool BackupCopyViewer::OpenBackupCopy(const QString &folderName) {
    // The name becomes part of the server's data paths: one folder directly under Backup/, nothing
    // that climbs out of it.
    if (folderName.isEmpty() || folderName == QLatin1String(".") || folderName == QLatin1String("..") ||
        folderName.contains(QLatin1Char('/')) || folderName.contains(QLatin1Char('\\'))) {
        addServerInfo("MySQL-Error:Not a backup folder name: " + folderName.toLocal8Bit());
        return false;
    }
    const QString copyDir = QDir(ProgramFolder).filePath(QStringLiteral("Backup/") + folderName);
    const BackupMyCnf cnf = BackupMyCnf::read(QDir(copyDir).filePath(QStringLiteral("backup-my.cnf")));

    m_server.close();
    CurrentBackupFolderLabel = QStringLiteral("DB Folder : ") + ProgramFolder + QStringLiteral("/Backup/") + folderName;

    PointServerAt(m_server, ProgramFolder, folderName, cnf);
    m_server.Database = PavixDB;
    if (OnCopySetUp)
        OnCopySetUp();

    if (!m_server.open())
        return false;

    bool ok = bool(m_server.query("show variables", BackupTableVariableCDS));
    if (ok)
        ok = bool(m_server.query("show table status", BackupTableStatusCDS));

    static const char *const kTables[] = {"patient", "ovst", "ovstdiag", "opitemrece", "ipt"};
    for (const char *table : kTables) {
        if (!ok)
            break;
        QVariant count;
        ok = bool(BackupQueryValue(QByteArray("select count(*) as cc from ") + table, count));
        if (ok)
            addServerInfo(QByteArray("Backup ") + table + " recordcount = " + count.toByteArray());
    }
    // Closed in any case: the parameters stay on this copy, so the next statement (the Query tab,
    // the general-log replay) starts the server on it again.
    m_server.close();
    return ok;
}

SqlStatus BackupCopyViewer::BackupQueryData(const QByteArray &sql, QByteArray &packet) {
    return m_server.queryData(sql, packet);
}

SqlStatus BackupCopyViewer::BackupQueryValue(const QByteArray &sql, QVariant &value) {
    value = QVariant();
    return m_server.queryValue(sql, value);
}

BackupCopyViewer::SaveResult BackupCopyViewer::SaveQueryResult(const Dataset &result, const QString &fileName,
                                                             QString *error) {
    const QString upper = fileName.toUpper();
    Dataset::Format format;
    if (upper.contains(QLatin1String(".XML")))
        format = Dataset::Format::Xml;
    else if (upper.contains(QLatin1String(".CDS")))
        format = Dataset::Format::Binary;
    else
        return SaveResult::NotSaved;
    if (!result.saveToFile(fileName, format, error))
        return SaveResult::Failed;
    return format == Dataset::Format::Xml ? SaveResult::Xml : SaveResult::Binary;
}

} // namespace quorvex
