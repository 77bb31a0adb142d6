// Y4Service: service operations of the Sales sample run synchronously.
#include "Y4Service.h"

#include <gtest/gtest.h>

#include "Y4ModelSupport.h"
#include "ZEPAdapter.h"
#include "ZEPMessageNumbers.h"

namespace {

// The services of the installed Sales sample.
class Y4ServiceEngine : public y4test::SalesInstallation {
 protected:
  // Open runs only after the installation's own SetUp, so every test starts with connection_
  // already open; a failed open stops the test and prints the adapter's last error.
  void SetUp() override {
    SalesInstallation::SetUp();
    Open();
    ASSERT_TRUE(connection_->IsValid()) << ZEPAdapter::gGetError(false).GetMsg();
  }
  // The null check covers a SetUp that stopped before a connection existed; the connection is
  // closed before the base class tears the installation down.
  void TearDown() override {
    if (connection_) connection_->Close();
    SalesInstallation::TearDown();
  }
  // Gives a null pointer for a name that is no service, as OnlyServiceOperationsAreServices
  // checks, so callers test the result before using it.
  MVSmartPtr<ZEPService> Service(const std::string& prmName) { return connection_->vCreateServiceInstance(prmName); }
  // Always reads the parameters of Sales::RecalcOrder, whatever service the test holds. async
  // starts as true, so the EXPECT_FALSE proves vGetServiceInfo wrote false into it. Only OrderNo
  // is filled in; Total and ReturnValue stay as the service info gives them.
  ZEPCollection<ZEPParameter> Parameters(long prmOrder) {
    bool async = true;
    ZEPCollection<ZEPParameter> parameters;
    EXPECT_TRUE(connection_->vGetServiceInfo("Sales::RecalcOrder", async, parameters).IsOk());
    EXPECT_FALSE(async);
    parameters.Get("OrderNo").Set(ZEPData(prmOrder, ZEP::Integer));
    return parameters;
  }
};

// One instance is started twice, for orders 1001 and 1002. Each run must end Completed, write
// Total as 1 * 9.5 + 2 * 10.5 = 30.5 and return an object carrying the order number that was sent.
// Calls then holds two RecalcOrder invocations, one per start.
TEST_F(Y4ServiceEngine, RunsSynchronouslyAndCanRunAgain) {
  MVSmartPtr<ZEPService> service = Service("Sales::RecalcOrder");
  ASSERT_TRUE(service);
  EXPECT_EQ(service->GetName(), "Sales::RecalcOrder");
  EXPECT_EQ(service->GetState(), ZEP::NotStarted);
  for (long order : {1001L, 1002L}) {
    SCOPED_TRACE(order);
    ZEPCollection<ZEPParameter> parameters = Parameters(order);
    const ZEPStatus status = service->vStart(false, parameters);
    EXPECT_TRUE(status.IsOk()) << status.GetMsg();
    EXPECT_EQ(service->GetState(), ZEP::Completed);
    EXPECT_DOUBLE_EQ(parameters.Get("Total").Value().AsFloat(), 1 * 9.5 + 2 * 10.5);
    EXPECT_EQ(parameters.Get("ReturnValue").Value().AsObject().GetData("OrderNo").AsInteger(), order);
  }
  EXPECT_EQ(Calls("RecalcOrder").size(), 2u);
}

// Total is preset to 3.0 so the test can tell a reset output from one left alone: after a run of
// order 1 that yields no result, both outputs must be Null.
TEST_F(Y4ServiceEngine, WithoutAResultOutputsAreNull) {
  MVSmartPtr<ZEPService> service = Service("Sales::RecalcOrder");
  ZEPCollection<ZEPParameter> parameters = Parameters(1);
  parameters.Get("Total").Set(ZEPData(3.0));
  EXPECT_TRUE(service->vStart(false, parameters).IsOk());
  EXPECT_EQ(parameters.Get("Total").Value().GetType(), ZEP::Null);
  EXPECT_EQ(parameters.Get("ReturnValue").Value().GetType(), ZEP::Null);
}

// The injected fault serves a single call, as the final message says. The failed start still moves
// the state to Completed, and the same parameters then succeed on a second start.
TEST_F(Y4ServiceEngine, AFailureIsReturnedAndTheServiceCompletes) {
  ASSERT_EQ(y4test::Admin("fault " + store_ + " RecalcOrder '' -2147467259 'com.velnix.bus.BusException: down' 1"),
            0);
  MVSmartPtr<ZEPService> service = Service("Sales::RecalcOrder");
  ZEPCollection<ZEPParameter> parameters = Parameters(1001);
  const ZEPStatus failed = service->vStart(false, parameters);
  EXPECT_TRUE(failed.IsError());
  EXPECT_EQ(service->GetState(), ZEP::Completed);
  EXPECT_TRUE(service->vStart(false, parameters).IsOk()) << "the fault was used up";
}

// The asynchronous start is refused before the service is reached, so the state stays NotStarted
// and no RecalcOrder call is recorded. vStop is refused with the same value whether or not a run
// has taken place.
TEST_F(Y4ServiceEngine, AsynchronousStartsAndStopsAreRefused) {
  MVSmartPtr<ZEPService> service = Service("Sales::RecalcOrder");
  ZEPCollection<ZEPParameter> parameters = Parameters(1001);
  const ZEPStatus async = service->vStart(true, parameters);
  EXPECT_EQ(async.GetVal(), 3067);
  EXPECT_TRUE(async.IsError());
  EXPECT_EQ(service->GetState(), ZEP::NotStarted);
  EXPECT_TRUE(Calls("RecalcOrder").empty());
  EXPECT_EQ(service->vStop().GetVal(), 3066);
  ASSERT_TRUE(service->vStart(false, parameters).IsOk());
  EXPECT_EQ(service->vStop().GetVal(), 3066);
  // The catalogue holds the texts, and they take no arguments.
  EXPECT_EQ(std::string(service->vStop().GetMsg()).find('%'), std::string::npos);
}

// None of these names yields a service: they include Sales operations of other kinds, a name with
// another prefix and a name with no prefix at all.
TEST_F(Y4ServiceEngine, OnlyServiceOperationsAreServices) {
  for (const char* name : {"Sales::CustomerShow", "Sales::Nothing", "Other::RecalcOrder", "RecalcOrder"}) {
    SCOPED_TRACE(name);
    // The result is thrown away so that the error slot is empty, and the check below sees only the
    // error raised for this name.
    ZEPAdapter::gGetError(true);
    EXPECT_FALSE(Service(name));
    EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), ZEPMsg::ServiceUnknown);
  }
}

}  // namespace
