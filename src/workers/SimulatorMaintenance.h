#pragma once
#include "remote/MySQLConnection.h"

#include <QByteArrayList>
#include <QImage>
#include <QString>
#include <functional>

namespace quorvex {

// The simulator window's commands on its own database connection: the counter function ("Check
// serial"), emptying the simulated tables ("Clear Data") and writing the stored pictures to files.
//
// Commands that change the database run only on a server named KAV-Restore (its @@hostname), like
// every destructive task; "Clear Data" also asks first. Each command says what it did in `Message`.
class SimulatorMaintenance {
public:
    explicit SimulatorMaintenance(MySQLConnection &db) : m_db(db) {}

    // The one question of these commands (yes = go on). Without it the answer is no.
    std::function<bool(const QString &question)> Ask;
    // Progress of the picture export: done of total.
    std::function<void(int done, int total)> Progress;

    QString Message; // the last command's outcome, for a message box or the report

    // True when the connected server's host name is KAV-Restore; otherwise Message says why not.
    bool IsRestoreServer();
    bool CheckSerial();
    bool ClearData();
    // Writes every patient_image picture to <folder>/<position>.jpg; the number written, -1 on error.
    int SavePatientImages(const QString &folder);
    // Writes the er_image pictures below 100000 bytes to <folder>/<position>.jpg, each blurred in 6 x 6
    // blocks; the number written, -1 on error.
    int SaveErImages(const QString &folder);

    // The tables "Clear Data" empties, in order (person twice, as the HIS tool does).
    static QByteArrayList ClearedTables();
    // Every 6 x 6 block of the picture takes the average colour of its pixels (edge blocks are smaller).
    static QImage BlockBlur(const QImage &image, int block = 6);

private:
    bool fail(const QByteArray &what, const SqlStatus &status);
    MySQLConnection &m_db;
};

} // namespace quorvex
