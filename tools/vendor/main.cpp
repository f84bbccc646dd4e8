// vendor_standin: the vendor's online dataset service and download server, for the lab and the tests.
//
//   vendor_standin --tree DIR (--db-dir DIR --sql FILE... | --db-host H --db-port P --db-user U
//                  --db-password-file F) [--bind ADDR] [--port N] [--admin-port N] [--public-url URL]
//
// Prints "vendor_standin: listening on ADDR:PORT admin PORT" once it answers; stops on SIGTERM/SIGINT.
// Port 0 picks a free port. The admin endpoints (faults, reset, hits) listen on 127.0.0.1 only.
#include "OwnDatabase.h"
#include "VendorService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <thread>

// Runs the dataset service and the download server in one process, backed either by a MariaDB it
// starts itself or by one it is pointed at. The ports are bound before the database is set up,
// because the SQL loaded there may need the address clients will use. Only then is the service
// built from the finished connection data and attached to both servers, which listen on threads of
// their own. The main thread waits for a stop signal and then shuts down in reverse: servers
// first, database last.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    const QCommandLineOption bindOpt("bind", "Address to listen on.", "addr", "127.0.0.1");
    const QCommandLineOption portOpt("port", "Port of the services (0: any).", "port", "8099");
    const QCommandLineOption adminOpt("admin-port", "Loopback port of the admin endpoints (0: any, -1: none).",
                                      "port", "-1");
    const QCommandLineOption treeOpt("tree", "Folder holding xtrabackup/ and kav/.", "dir");
    const QCommandLineOption dbDirOpt("db-dir", "Run an own MariaDB with its data under this folder.", "dir");
    const QCommandLineOption sqlOpt("sql", "SQL file loaded into the own MariaDB at start.", "file");
    const QCommandLineOption hostOpt("db-host", "MariaDB holding kav_office.", "host");
    const QCommandLineOption dbPortOpt("db-port", "Its port.", "port", "3306");
    const QCommandLineOption userOpt("db-user", "Its account.", "user");
    const QCommandLineOption pwOpt("db-password-file", "File holding the account's password.", "file");
    const QCommandLineOption urlOpt("public-url", "Base address written for @@VENDOR@@ in the SQL files.", "url");
    p.addOptions({bindOpt, portOpt, adminOpt, treeOpt, dbDirOpt, sqlOpt, hostOpt, dbPortOpt, userOpt, pwOpt, urlOpt});
    p.process(app);

    // Returns the exit code, so each failure can report and leave in one statement.
    auto fail = [](const QString &m) {
        std::fprintf(stderr, "vendor_standin: %s\n", qPrintable(m));
        return 1;
    };
    if (!p.isSet(treeOpt))
        return fail("--tree is required");

    httplib::Server server, admin;
    const std::string bind = p.value(bindOpt).toStdString();
    int port = p.value(portOpt).toInt();
    // Binding comes apart from listening so that the real port is known early; a failed bind ends
    // up as -1 in either branch.
    if (port == 0)
        port = server.bind_to_any_port(bind);
    else if (!server.bind_to_port(bind, port))
        port = -1;
    if (port <= 0)
        return fail("cannot listen on " + p.value(bindOpt) + ":" + p.value(portOpt));
    int adminPort = p.value(adminOpt).toInt();
    if (adminPort == 0)
        adminPort = admin.bind_to_any_port("127.0.0.1");
    else if (adminPort > 0 && !admin.bind_to_port("127.0.0.1", adminPort))
        adminPort = -1;
    // The option is read again to tell "switched off" from "failed". With the default -1 nothing
    // was bound and the run goes on; with 9000 already taken, adminPort became -1 while the option
    // still says 9000, so the run ends.
    if (p.value(adminOpt).toInt() >= 0 && adminPort <= 0)
        return fail("cannot listen for the admin endpoints");

    const QByteArray publicUrl = p.isSet(urlOpt) ? p.value(urlOpt).toUtf8()
                                                 : "http://" + p.value(bindOpt).toUtf8() + ":" + QByteArray::number(port);
    ServiceDatabase db;
    OwnDatabase own;
    if (p.isSet(dbDirOpt)) {
        QString error;
        if (!own.start(p.value(dbDirOpt), p.values(sqlOpt), publicUrl, p.value(treeOpt) + "/digests.txt", &error))
            return fail(error);
        // Host and database name keep their ServiceDatabase defaults here.
        db.port = own.port();
        db.user = own.user();
        db.password = own.password();
    } else if (p.isSet(hostOpt)) {
        db.host = p.value(hostOpt);
        db.port = quint16(p.value(dbPortOpt).toUInt());
        db.user = p.value(userOpt).toUtf8();
        if (p.isSet(pwOpt)) {
            QFile f(p.value(pwOpt));
            if (!f.open(QIODevice::ReadOnly))
                return fail("cannot read " + p.value(pwOpt));
            // Trimmed because a password file often ends in a newline, which would otherwise
            // become part of the password.
            db.password = f.readAll().trimmed();
        }
    } else {
        return fail("give --db-dir or --db-host");
    }

    VendorService service(db, p.value(treeOpt));
    service.install(server);
    service.installAdmin(admin);

    // From here on the stop signals are taken by sigwait below, in every thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Must precede the threads below: a new thread inherits the signal mask of its creator, and
    // sigwait needs the signals blocked.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::thread serving([&] { server.listen_after_bind(); });
    std::thread adminServing;
    if (adminPort > 0)
        adminServing = std::thread([&] { admin.listen_after_bind(); });
    while (!server.is_running() || (adminPort > 0 && !admin.is_running()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("vendor_standin: listening on %s:%d admin %d\n", bind.c_str(), port, adminPort);
    // A piped stdout is buffered, so without the flush a waiting script would not see the line.
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    // Stopping makes the listen calls return, which lets the joins finish. The database goes last,
    // after requests have ended.
    server.stop();
    admin.stop();
    serving.join();
    if (adminServing.joinable())
        adminServing.join();
    own.stop();
    return 0;
}
