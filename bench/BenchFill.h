#pragma once
// A lab host's table filled with bulk data of the shape of the hospital's tables, for the benchmarks
// that back up or restore a server of a given size.
#include "support/LabHosts.h"

#include <QString>

namespace quorvex::bench {

// The trimmed output of a shell command inside a lab host.
inline QString labAnswer(const QString &host, const QString &command, int timeoutMs = 600000) {
    QString out;
    quorvex::test::Lab::exec(host, command, &out, timeoutMs);
    return out.trimmed();
}

// Fills qvx_bench.filler on `host` to about `mb` MB of InnoDB file. A row is a repeated patient line
// (compresses well) and 512 characters of hex (compresses about 2:1), as a table of the hospital's
// data mixes names and codes.
inline bool fill(const QString &host, qint64 mb) {
    const QString row = "concat(repeat('HN0001234|Somchai Jaidee|1980-01-01|Bangkok|', 10), "
                        "md5(rand()), md5(rand()), md5(rand()), md5(rand()), md5(rand()), md5(rand()), "
                        "md5(rand()), md5(rand()), md5(rand()), md5(rand()), md5(rand()), md5(rand()), "
                        "md5(rand()), md5(rand()), md5(rand()), md5(rand()))";
    auto sql = [&host](const QString &statement) {
        return quorvex::test::Lab::exec(host, "mysql -u root -e \"" + statement + "\"", nullptr, 600000) == 0;
    };
    if (!sql("drop database if exists qvx_bench; create database qvx_bench; "
             "create table qvx_bench.filler (id int auto_increment primary key, pad text) engine=InnoDB; "
             "insert into qvx_bench.filler (pad) select " + row))
        return false;
    for (int round = 0; round < 40; ++round) {
        const qint64 size = labAnswer(host, "du -s -m /var/lib/mysql/qvx_bench | cut -f1").toLongLong();
        const qint64 rows = labAnswer(host, "mysql -u root -N -e 'select count(*) from qvx_bench.filler'").toLongLong();
        if (size >= mb)
            return true;
        // Doubles the table until the size is near; then adds what is left in proportion.
        qint64 add = rows;
        if (size > 16)
            add = qMin(rows, qMax<qint64>(1000, rows * (mb - size) / size));
        if (!sql("insert into qvx_bench.filler (pad) select " + row + " from qvx_bench.filler limit " +
                 QString::number(add)))
            return false;
    }
    return false;
}

} // namespace quorvex::bench
