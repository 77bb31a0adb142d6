// Tests of ZEPService: state changes register the service with its
// connection, and closing the connection stops what still runs.
#include <gtest/gtest.h>

#include "ZEPService.h"
#include "support/ZEPTestAdapter.h"

namespace {

class Job : public ZEPService {
 public:
  Job(ZEPConnection* prmConn, int& prmStops, bool& prmGone)
      : ZEPService("Job", prmConn), stops(prmStops), gone(prmGone) {}
  ~Job() override { gone = true; }

  ZEPStatus vStart(bool, ZEPCollection<ZEPParameter>&) override {
    SetState(ZEP::Running);
    return ZEPStatus();
  }
  ZEPStatus vStop() override {
    ++stops;
    SetState(ZEP::Killed);
    return ZEPStatus();
  }
  void Finish(const ZEPStatus& prmStatus) {
    SetStatus(prmStatus);
    SetState(ZEP::Completed);
  }

 private:
  int& stops;
  bool& gone;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter = new zeptest::TestAdapter("FakeDB");
    hold = adapter;
    conn = adapter->Open("Conn", "text");
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override { ZEPAdapter::gCloseAll(""); }

  zeptest::TestAdapter* adapter = nullptr;
  MVSmartPtr<ZEPAdapter> hold;
  ZEPConnection* conn = nullptr;
  int stops = 0;
  bool gone = false;
  ZEPCollection<ZEPParameter> parameters;
};

TEST_F(ServiceTest, CompletedServiceIsNotStoppedAtClose) {
  MVSmartPtr<Job> job(new Job(conn, stops, gone));
  EXPECT_EQ(job->GetState(), ZEP::NotStarted);
  EXPECT_TRUE(job->GetStatus().IsOk());
  EXPECT_EQ(job->GetConnection().GetPtr(), conn);
  job->vStart(false, parameters);
  EXPECT_EQ(job->NbRef(), 2u);  // the connection holds it while it runs
  job->Finish(ZEPError(ZEPMsg::ProviderError));
  EXPECT_EQ(job->NbRef(), 1u);
  EXPECT_EQ(job->GetStatus().GetVal(), 3059);
  EXPECT_TRUE(ZEPAdapter::gClose("Conn").IsOk());
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(job->GetState(), ZEP::Completed);
}

TEST_F(ServiceTest, RunningServiceIsStoppedOnceAtCloseAndLetGo) {
  {
    MVSmartPtr<Job> job(new Job(conn, stops, gone));
    job->vStart(true, parameters);
  }
  EXPECT_FALSE(gone);  // the connection keeps the running service
  EXPECT_TRUE(ZEPAdapter::gClose("Conn").IsOk());
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(gone);
}

}  // namespace
