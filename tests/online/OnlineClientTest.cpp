#include "VendorStandIn.h"

#include "data/Dataset.h"
#include "data/DatasetText.h"
#include "online/OnlineDatasetClient.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace quorvex;
using namespace quorvex::test;

// Registered during static initialisation, so it is in place before the tests run, for every suite
// linked into the program. The framework takes ownership of the object, so it must not be deleted
// here; the variable exists only to make the call happen.
static ::testing::Environment *const standInEnvironment =
    ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

class OnlineClient : public WithVendorStandIn {
protected:
    // Each test has its own directory, so the counts taken from the trace start at zero.
    void SetUp() override {
        WithVendorStandIn::SetUp();
        ConfigureOnlineDatasetClient(vendor().settings());
        InstallDiagnosticTrace(traceDir.path() + "/trace.txt");
    }
    // Takes the trace off the file before traceDir removes the directory, as fixture members are
    // destroyed after TearDown.
    void TearDown() override { InstallDiagnosticTrace(QString()); }

    QByteArray trace() {
        QFile f(traceDir.path() + "/trace.txt");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // ASSERT macros can't be used in a function that returns a value, so a missing or unreadable
    // packet is only recorded as a failure and the caller still gets a Dataset. Callers therefore
    // assert the record count before reading values.
    static Dataset load(const std::optional<QByteArray> &packet) {
        Dataset d;
        EXPECT_TRUE(packet.has_value());
        if (packet)
            EXPECT_TRUE(Dataset::fromPacket(*packet, d));
        return d;
    }
    // The message of the error the call ends with; empty when it returned.
    static std::string errorOf(const QByteArray &sql) {
        try {
            KAV_PAVIX_GetDataSet(sql);
        } catch (const OnlineServiceError &e) {
            return e.what();
        }
        return {};
    }

    QTemporaryDir traceDir;
};

} // namespace

TEST_F(OnlineClient, ReturnsTheRowsOfTheRepository) {
    const Dataset d = load(KAV_PAVIX_GetDataSet(
        "select * from xtrabackup_mysql_list  where   concat(mysql_release_name,\" \",linux_release,\" \",linux_arch)= "
        "\"Percona-Server-5.5.31 EL6 x86_64\"  order by install_no "));
    ASSERT_EQ(d.recordCount(), 3);
    EXPECT_EQ(d.value(0, "install_no").toInt(), 1);
    EXPECT_EQ(d.value(2, "mysql_rpm_name").toByteArray(), "Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm");
    EXPECT_TRUE(d.value(0, "mysql_rpm_url").toByteArray().startsWith(vendor().baseUrl().toUtf8() + "/kav/mysql_rpm/"));
    EXPECT_TRUE(trace().contains("Retrive data : 3 Records"));
}

// A query without matches still yields a packet and an active dataset, so callers can look up
// fields before checking for rows.
TEST_F(OnlineClient, AnEmptyResultKeepsItsFieldDefinitions) {
    const Dataset d = load(KAV_PAVIX_GetDataSet("select * from kav_office.mysql_repo_list where mysql_type=\"9.9\""));
    EXPECT_TRUE(d.active());
    EXPECT_EQ(d.recordCount(), 0);
    EXPECT_GE(d.fieldIndex("file_md5"), 0);
    EXPECT_GE(d.fieldIndex("download_url"), 0);
}

// The fourth bad answer ends the call without a fifth request. The text stops after the last colon
// because messages of exception answers are not carried over, unlike those of transport errors.
TEST_F(OnlineClient, FourExceptionAnswersEndWithNothingAfterAbort) {
    vendor().faults("exception=4");
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(errorOf("select 1 as cc"), "Too many error : operation abort : ");
    // The limit lies below a single 3000 ms pause, so even one pause would fail the test.
    EXPECT_LT(t.elapsed(), 2500) << "exception answers are retried at once";
    EXPECT_EQ(vendor().hits().value("/CDS"), 4);
    EXPECT_EQ(trace().count("Error : Service unavailable"), 4);
}

TEST_F(OnlineClient, ExceptionsAndNullsBelowFourStillAnswer) {
    // 2 exceptions and 1 null make three bad answers, one short of the four that abort, so the
    // fourth request returns the row.
    vendor().faults("exception=2&null=1");
    const Dataset d = load(KAV_PAVIX_GetDataSet("select 7 as cc"));
    ASSERT_EQ(d.recordCount(), 1);
    EXPECT_EQ(d.value(0, "cc").toInt(), 7);
    EXPECT_TRUE(trace().contains("Error : rtc_NULL return"));
}

TEST_F(OnlineClient, TwoDroppedConnectionsPauseThreeSecondsEachThenAnswer) {
    vendor().faults("drop=2");
    QElapsedTimer t;
    t.start();
    const Dataset d = load(KAV_PAVIX_GetDataSet("select 5 as cc"));
    const qint64 ms = t.elapsed();
    ASSERT_EQ(d.recordCount(), 1);
    EXPECT_EQ(d.value(0, "cc").toInt(), 5);
    // Two pauses of 3000 ms give the lower bound of 6000; the upper bound leaves 4 seconds for the
    // requests.
    EXPECT_GE(ms, 6000);
    EXPECT_LT(ms, 10000);
    EXPECT_EQ(trace().count("Error RTCClientModule: "), 2);
}

TEST_F(OnlineClient, FourTransportErrorsCarryTheLastMessage) {
    OnlineDatasetClient &c = onlineDatasetClient();
    // Changed on the client itself through the reference, to avoid waiting seconds per dropped
    // connection.
    c.transportErrorPauseMs = 10;
    vendor().faults("drop=4");
    const std::string e = errorOf("select 1 as cc");
    // Put back before the first ASSERT, which would leave the test on failure and let the short
    // pause leak into the timing test.
    c.transportErrorPauseMs = 3000;
    // rfind with position 0 is a prefix test; the size check then shows that some transport
    // message follows the prefix.
    ASSERT_EQ(e.rfind("Too many error : operation abort : ", 0), 0u) << e;
    EXPECT_GT(e.size(), std::string("Too many error : operation abort : ").size()) << e;
}

// A string answer that holds no dataset is not treated as a service error: the call returns an
// empty optional, and only the trace tells why.
TEST_F(OnlineClient, APayloadThatIsNotComponentTextGivesNoPacketAndNoError) {
    vendor().faults("string=1&text=hello");
    std::optional<QByteArray> packet;
    EXPECT_NO_THROW(packet = KAV_PAVIX_GetDataSet("select 1 as cc"));
    EXPECT_FALSE(packet.has_value());
    EXPECT_TRUE(trace().contains("Error Client dataset data not active"));
}

// The service runs one SELECT and nothing else, whatever a client sends.
TEST_F(OnlineClient, TheServiceRefusesAnythingButOneSelect) {
    // Calling through a copy of the RPC client bypasses the retry loop, so the refusal itself can
    // be examined.
    OnlineRpcClient rpc = onlineDatasetClient().rpc;
    for (const char *sql : {"select 1; drop database kav_office", "drop database kav_office",
                            "select * from mysql_repo_list /*!50000 ; drop database kav_office */"}) {
        const RpcAnswer a = rpc.call({"GetCDS", {{"sql", sql}}});
        EXPECT_EQ(a.kind, RpcAnswer::Kind::Exception) << sql;
    }
    // Rows still in the table show that none of the drops was carried out.
    const Dataset d = load(KAV_PAVIX_GetDataSet("select count(*) as cc from kav_office.mysql_repo_list"));
    EXPECT_GT(d.value(0, "cc").toInt(), 0);
}

// The select has a side effect: each call moves the counter on by one. The first value is only
// bounded from below, so the test doesn't depend on where the counter stands.
TEST_F(OnlineClient, SerialNumbersComeFromTheRepositoryFunction) {
    const char *sql = "select kav_office.get_serialnumber(\"kav_application_status_id\") as cc";
    const int first = load(KAV_PAVIX_GetDataSet(sql)).value(0, "cc").toInt();
    const int second = load(KAV_PAVIX_GetDataSet(sql)).value(0, "cc").toInt();
    EXPECT_GE(first, 1);
    EXPECT_EQ(second, first + 1);
}

// UpdateCDS writes the edits of the dataset it is given into the table of its select, and only there.
TEST_F(OnlineClient, UpdateWritesTheDatasetsEditsToItsTable) {
    OnlineRpcClient rpc = onlineDatasetClient().rpc;
    const QByteArray select = "select * from kav_application_status where hospcode=\"10669\"";
    Dataset d = load(KAV_PAVIX_GetDataSet(select));
    ASSERT_TRUE(d.active());
    // Leaves no earlier edits pending, so the appended row is the only one sent and the service
    // answers 1.
    d.mergeChangeLog();
    // Values go by position, in the field order of the select, with a null for the last field.
    d.appendRow({QVariant(900001), QByteArray("10669"), QByteArray("quorvex"), QByteArray("WS1"),
                 QByteArray("3.56.8.32"), QVariant()});
    RpcAnswer a = rpc.call({"UpdateCDS", {{"sql", select}, {"mydata", DatasetToText(d)}}});
    ASSERT_EQ(a.kind, RpcAnswer::Kind::Integer) << a.text.toStdString();
    EXPECT_EQ(a.integer, 1);

    // Reads the row back from the service, so the next edit is a change to a stored row and not
    // another insert.
    Dataset again = load(KAV_PAVIX_GetDataSet(select));
    ASSERT_EQ(again.recordCount(), 1);
    again.mergeChangeLog();
    ASSERT_TRUE(again.setValue(0, "current_version", QByteArray("3.57.0.1")));
    a = rpc.call({"UpdateCDS", {{"sql", select}, {"mydata", DatasetToText(again)}}});
    ASSERT_EQ(a.kind, RpcAnswer::Kind::Integer) << a.text.toStdString();
    EXPECT_EQ(a.integer, 1);
    EXPECT_EQ(load(KAV_PAVIX_GetDataSet(select)).value(0, "current_version").toByteArray(), "3.57.0.1");

    // A select of two tables names no table to write to.
    a = rpc.call({"UpdateCDS", {{"sql", "select * from kav_application_status, serial"}, {"mydata", DatasetToText(again)}}});
    EXPECT_EQ(a.kind, RpcAnswer::Kind::Exception);
}
