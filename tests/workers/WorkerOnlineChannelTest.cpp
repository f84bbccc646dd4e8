// The worker threads' channel to the online dataset service, against the vendor stand-in on loopback.
#include "data/Dataset.h"
#include "online/VendorStandIn.h"
#include "workers/PavixBaseThread.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const standInEnvironment =
    ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

class Worker : public TPavixBaseThread {
public:
    Worker() : TPavixBaseThread(nullptr) {}
    std::function<void(Worker &)> body;

protected:
    void run() override { body(*this); }
};

class WorkerOnlineChannel : public WithVendorStandIn {
protected:
    void SetUp() override {
        WithVendorStandIn::SetUp();
        ConfigureWorkerOnlineChannel(vendor().settings());
        workerOnlineChannel().transportErrorPauseMs = 50;
    }
};

TEST_F(WorkerOnlineChannel, FailedAnswersAreRetriedElevenTimesInAll) {
    Worker w;
    const QByteArray sql = "select * from kav_application_version";
    // Ten failed answers of both kinds, then the dataset.
    vendor().faults("exception=6&null=4");
    QByteArray packet;
    w.GetOnlineData(sql, packet);
    Dataset ds;
    ASSERT_TRUE(Dataset::fromPacket(packet, ds));
    EXPECT_GT(ds.rowCount(), 0);
    QVariant v;
    w.GetOnlineValue("select count(*) from kav_application_version", v);
    EXPECT_EQ(v.toInt(), ds.rowCount());

    // Eleven failed answers: the packet stays as it was, no error.
    vendor().faults("exception=11");
    QByteArray untouched = "before";
    w.GetOnlineData(sql, untouched);
    EXPECT_EQ(untouched, QByteArray("before"));
    // An update that never gets an answer raises.
    vendor().faults("exception=11");
    EXPECT_THROW(w.UpdateOnlineData(packet, sql), PavixSQLError);
}

TEST_F(WorkerOnlineChannel, StopEndsTheRetriesAndTheLockIsFreeAfterwards) {
    workerOnlineChannel().transportErrorPauseMs = 3000;
    vendor().faults("drop=11");
    Worker w;
    QByteArray packet = "before";
    w.body = [&packet](Worker &self) { self.GetOnlineData("select * from kav_application_version", packet); };
    w.start();
    QThread::msleep(300);
    QElapsedTimer clock;
    clock.start();
    w.stop();
    ASSERT_TRUE(w.wait(5000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(packet, QByteArray("before"));
    // Another thread gets the channel at once.
    vendor().reset();
    Worker next;
    QByteArray fresh;
    next.GetOnlineData("select * from kav_application_version", fresh);
    EXPECT_FALSE(fresh.isEmpty());
}

} // namespace
