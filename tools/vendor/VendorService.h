#pragma once
#include "online/RpcWire.h"
#include "remote/MySQLConnection.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <atomic>
#include <mutex>

namespace httplib {
class Server;
}

// Faults a test can switch on, each for the next N requests it applies to.
struct Faults {
    int exceptionAnswers = 0; // remote calls answered with an exception value
    int nullAnswers = 0;      // remote calls answered with null
    int stringAnswers = 0;    // remote calls answered with `stringText` (not component text)
    QByteArray stringText = "no dataset here";
    int dropCalls = 0;        // remote calls whose connection is closed without an answer
    int wrongBodies = 0;      // downloads whose body differs from the file (one byte changed)
    int cutBodies = 0;        // downloads that stop after half the announced body
    int stalledBodies = 0;    // downloads that send half the body, then nothing for stallMs
    int stallMs = 30000;
    int chunked = 0;          // downloads sent chunked, without Content-Length
    int delayMs = 0;          // every request waits this long first (until cleared)
};

struct ServiceDatabase {
    QString host = "127.0.0.1";
    quint16 port = 3306;
    QByteArray user, password;
    QByteArray database = "kav_office";
};

// The online dataset service (POST /CDS: GetCDS, UpdateCDS) and the download server (GET below
// /xtrabackup/ and /kav/ from the tree folder), with the switchable faults and request counts.
class VendorService {
public:
    VendorService(ServiceDatabase db, QString treeRoot) : m_db(std::move(db)), m_tree(std::move(treeRoot)) {}

    void install(httplib::Server &server);
    // The loopback-only control endpoints: POST /faults?name=value..., POST /reset, GET /hits,
    // POST /publish?exe=&version=&url=&ext=&md5=&type= (the version row of a program file).
    void installAdmin(httplib::Server &admin);

    quorvex::RpcAnswer call(const quorvex::RpcRequest &request);

private:
    quorvex::RpcAnswer getCDS(const QByteArray &sql);
    quorvex::RpcAnswer updateCDS(const QByteArray &sql, const QByteArray &text);
    bool take(int Faults::*counter);
    bool open(quorvex::MySQLConnection &c, QByteArray *error);
    void count(const QString &key);

    ServiceDatabase m_db;
    QString m_tree;
    std::mutex m_lock;
    Faults m_faults;
    QMap<QString, int> m_hits;
};
