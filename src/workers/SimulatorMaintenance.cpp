/*
 * Carries out maintenance commands on a database connection held by reference, so the connection
 * must outlive the object. The two commands that change data go through IsRestoreServer first and
 * end before their first write if it says no; the two picture exports only read from the database
 * and skip that check. The commands share Message, which the next one overwrites, so a caller
 * reads it right after the call. They stop at the first error they report and do not undo what was
 * already done.
 */
#include "workers/SimulatorMaintenance.h"

#include "common/Tis620.h"
#include "data/Dataset.h"
#include "provisioning/PavixDatabase.h"
#include "workers/PavixClientSimulatorThread.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

namespace quorvex {

// Always returns false, so a boolean command can return it directly; the picture exports return
// int and use the comma operator to turn the same call into -1.
bool SimulatorMaintenance::fail(const QByteArray &what, const SqlStatus &status) {
    Message = QString::fromLatin1(what) + QStringLiteral(" : ") + tis620ToUnicode(status.message());
    return false;
}

bool SimulatorMaintenance::IsRestoreServer() {
    QVariant name;
    if (const SqlStatus s = m_db.queryValue("select @@hostname", name); !s)
        return fail("Server hostname check failed", s);
    // An exact, case-sensitive comparison of bytes, so a name that differs only in case is
    // refused.
    if (name.toByteArray() != kRestoreHostName) {
        Message = QStringLiteral("Server hostname check failed (KAV-Restore): this server is named ") +
                  QString::fromLatin1(name.toByteArray()) +
                  QStringLiteral(". Set its hostname to KAV-Restore to let the simulator change its data.");
        return false;
    }
    return true;
}

bool SimulatorMaintenance::CheckSerial() {
    if (!IsRestoreServer())
        return false;
    // MySQL refuses to create a stored function whose name is already in use, so an existing one
    // has to go first.
    m_db.execute("drop function get_serialnumber "); // it may not exist yet
    if (const SqlStatus s = m_db.execute(kCreateGetSerialNumber); !s)
        return fail("create function get_serialnumber", s);
    Message = QStringLiteral("Done.");
    return true;
}

QByteArrayList SimulatorMaintenance::ClearedTables() {
    return {"patient",          "patient_image",     "person",          "ptcardno",      "ovst",
            "pq_doctor",        "ovstdiag",          "incoth",          "opitemrece",    "opitemrece_summary",
            "opdscreen",        "rcpt_print",        "rcpt_print_detail", "rcpt_debt",   "rcpt_debt_detail",
            "rcpt_arrear",      "rcpt_arrear_detail", "vn_stat",        "ovst_seq",      "clinicmember",
            "er_regist",        "er_regist_oper",    "doctor_operation", "doctor",       "oapp",
            "lab_head",         "lab_order",         "lab_order_service", "visit_pttype", "opdscan",
            "opd_allergy",      "pe_image",          "ipt",             "iptadm",        "iptdiag",
            "iptbedmove",       "an_stat",           "village",         "house",         "person",
            "person_anc",       "person_anc_service"};
}

bool SimulatorMaintenance::ClearData() {
    if (!IsRestoreServer())
        return false;
    QVariant db;
    m_db.queryValue("select database()", db);
    if (!Ask || !Ask(QStringLiteral("Clear Data: empty the patient, visit, admission and public-health tables of "
                                    "database %1 on this server?")
                         .arg(QString::fromLatin1(db.toByteArray())))) {
        Message = QStringLiteral("Clear Data cancelled.");
        return false;
    }
    // MySQL commits each truncate on its own, so a failure here leaves the tables earlier in the
    // list empty and the later ones untouched.
    for (const QByteArray &table : ClearedTables())
        if (const SqlStatus s = m_db.execute("truncate table " + table); !s)
            return fail("truncate table " + table, s);
    if (const SqlStatus s = m_db.execute("update drugstdgeneric set genericname = replace(genericname,'\\'','')"); !s)
        return fail("update drugstdgeneric", s);
    Message = QStringLiteral("Done.");
    return true;
}

namespace {

bool writeFile(const QString &path, const QByteArray &bytes, QString &message) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        message = QStringLiteral("Cannot write ") + path + QStringLiteral(" : ") + f.errorString();
        return false;
    }
    return true;
}

} // namespace

int SimulatorMaintenance::SavePatientImages(const QString &folder) {
    Dataset rows;
    if (const SqlStatus s = m_db.query("select * from patient_image", rows); !s)
        return fail("select * from patient_image", s), -1;
    // Without an image column the index is negative and each row gets an empty file, so file
    // numbers still match row positions.
    const int col = rows.fieldIndex(QStringLiteral("image"));
    QDir().mkpath(folder);
    for (int r = 0; r < rows.rowCount(); ++r) {
        if (Progress)
            Progress(r + 1, rows.rowCount());
        if (!writeFile(QDir(folder).filePath(QString::number(r + 1) + QLatin1String(".jpg")),
                       col < 0 ? QByteArray() : rows.value(r, col).toByteArray(), Message))
            return -1;
    }
    Message = QStringLiteral("Done.");
    return rows.rowCount();
}

// block must be at least 1, since both outer loops advance by it. The picture can be changed in
// place because a block is read completely before it is filled and blocks do not overlap.
QImage SimulatorMaintenance::BlockBlur(const QImage &image, int block) {
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    for (int y0 = 0; y0 < out.height(); y0 += block) {
        for (int x0 = 0; x0 < out.width(); x0 += block) {
            // Cuts the last blocks at the border: at width 20 and block 6 the last one starts at
            // 18 and covers 2 pixels.
            const int y1 = qMin(y0 + block, out.height()), x1 = qMin(x0 + block, out.width());
            qint64 r = 0, g = 0, b = 0;
            for (int y = y0; y < y1; ++y) {
                const QRgb *line = reinterpret_cast<const QRgb *>(out.constScanLine(y));
                for (int x = x0; x < x1; ++x) {
                    r += qRed(line[x]);
                    g += qGreen(line[x]);
                    b += qBlue(line[x]);
                }
            }
            const qint64 n = qint64(y1 - y0) * (x1 - x0);
            // Adding n / 2 rounds to the nearest whole value: a sum of 11 over 4 pixels gives 13 /
            // 4 = 3, where plain division gives 2.
            const QRgb avg = qRgb(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n));
            for (int y = y0; y < y1; ++y) {
                QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
                std::fill(line + x0, line + x1, avg);
            }
        }
    }
    return out;
}

int SimulatorMaintenance::SaveErImages(const QString &folder) {
    Dataset rows;
    const QByteArray sql = "select image1 from er_image where image1 is not null and length(image1)<100000 ";
    if (const SqlStatus s = m_db.query(sql, rows); !s)
        return fail(sql, s), -1;
    QDir().mkpath(folder);
    for (int r = 0; r < rows.rowCount(); ++r) {
        if (Progress)
            Progress(r + 1, rows.rowCount());
        const QString path = QDir(folder).filePath(QString::number(r + 1) + QLatin1String(".jpg"));
        const QByteArray bytes = rows.value(r, 0).toByteArray();
        // The stored bytes are written first, so a picture that cannot be decoded still has its
        // file; a decoded one overwrites the same path below.
        if (!writeFile(path, bytes, Message))
            return -1;
        QImage picture;
        if (!picture.loadFromData(bytes, "JPEG"))
            continue; // not a JPEG: kept as it came
        if (!BlockBlur(picture).save(path, "JPEG")) {
            Message = QStringLiteral("Cannot write ") + path;
            return -1;
        }
    }
    Message = QStringLiteral("Done.");
    return rows.rowCount();
}

} // namespace quorvex
