// Writes and reads a query-sized result and a large blob in the dataset's three forms, and prints the
// figures beside Qt's own binary serialiser (QDataStream of the same rows) as the reference.
// CPU time of this process, so a busy machine does not distort the figures much.
#include "data/Dataset.h"
#include "data/DatasetText.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <cstdio>
#include <ctime>

using namespace quorvex;

namespace {

// Runs f once and returns the CPU time it took, as the difference of two readings of the process
// clock. That clock adds up all threads and leaves out time spent waiting. The nanosecond part may
// be negative and still sums right: from 1 s 900,000,000 ns to 2 s 100,000,000 ns gives 1000 - 800
// = 200 ms.
template <class F> double cpuMs(F f) {
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    f();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_nsec - a.tv_nsec) / 1e6;
}

// Each value is fixed or computed from the row index, so runs compare on equal data. Row 91 gets
// hn "000000091", age 1, amount "91.25", 08:01:31, vn 91000273 and price 45.5. appendRow's values
// must keep the order of the fields listed here.
Dataset visits(int rows) {
    FieldDef amount("amount", FieldType::Decimal);
    amount.precision = 12;
    amount.scale = 2;
    Dataset ds({FieldDef("hn", FieldType::String, 9), FieldDef("fname", FieldType::String, 25),
                FieldDef("lname", FieldType::String, 25), FieldDef("age", FieldType::Int32), amount,
                FieldDef("vstdttm", FieldType::DateTime), FieldDef("vn", FieldType::Int64),
                FieldDef("price", FieldType::Double)});
    ds.setLogChanges(false);
    const QDateTime start = wallClock(QDate(2023, 1, 1), QTime(8, 0));
    for (int i = 0; i < rows; ++i)
        ds.appendRow({QByteArray::number(i).rightJustified(9, '0'), QByteArray("\xBC\xD9\xE9\xBB\xE8\xC7\xC2"),
                      QByteArray("\xE2\xC3\xA7\xBE\xC2\xD2\xBA\xD2\xC5"), i % 90, QString::number(i) + ".25",
                      start.addSecs(i), qlonglong(i) * 1000003, i * 0.5});
    return ds;
}

// Each write fills the buffer that the read after it parses, so the pairs must stay in this order.
void measure(const char *what, const Dataset &ds) {
    QByteArray packet, xml, text, reference;
    Dataset back;
    const double pw = cpuMs([&] { packet = ds.toPacket(); });
    const double pr = cpuMs([&] { Dataset::fromPacket(packet, back); });
    const double xw = cpuMs([&] { xml = ds.toXml(); });
    const double xr = cpuMs([&] { Dataset::fromXml(xml, back); });
    const double tw = cpuMs([&] { text = DatasetToText(ds); });
    const double tr = cpuMs([&] { LoadDatasetFromText(text, back); });

    // The rows are unpacked outside the timed calls, so the reference figures cover QDataStream's
    // work alone and not ds.value().
    QVector<QVector<QVariant>> rows;
    for (int r = 0; r < ds.rowCount(); ++r) {
        QVector<QVariant> row;
        for (int c = 0; c < ds.fieldCount(); ++c)
            row.append(ds.value(r, c));
        rows.append(row);
    }
    QVector<QVector<QVariant>> rowsBack;
    const double rw = cpuMs([&] {
        QDataStream out(&reference, QIODevice::WriteOnly);
        out << rows;
    });
    const double rr = cpuMs([&] {
        QDataStream in(reference);
        in >> rowsBack;
    });

    // MB here means 1,000,000 bytes, so the 64 * 1024 * 1024 byte blob shows as 67.1 in the
    // reference line.
    std::printf("%s\n", what);
    std::printf("  %-26s %8s %10s %10s\n", "form", "MB", "write ms", "read ms");
    std::printf("  %-26s %8.1f %10.0f %10.0f\n", "packet (.cds)", packet.size() / 1e6, pw, pr);
    std::printf("  %-26s %8.1f %10.0f %10.0f\n", "DATAPACKET XML (.xml)", xml.size() / 1e6, xw, xr);
    std::printf("  %-26s %8.1f %10.0f %10.0f\n", "component text", text.size() / 1e6, tw, tr);
    std::printf("  %-26s %8.1f %10.0f %10.0f\n", "reference: QDataStream", reference.size() / 1e6, rw, rr);
}

} // namespace

// The visits dataset is a temporary, released when its measure() call ends and before the blob is
// built.
int main() {
    measure("200000 rows x 8 fields (visit-like result)", visits(200000));
    Dataset blob({FieldDef("id", FieldType::Int32), FieldDef("data", FieldType::Blob)});
    blob.setLogChanges(false);
    blob.appendRow({1, QByteArray(64 * 1024 * 1024, 'x')});
    measure("one 64 MB blob", blob);
    return 0;
}
