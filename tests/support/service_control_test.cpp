/*
 * Checks CServiceControl from both sides: as a client of a service manager, and as the service
 * itself through its control handler and dispatcher. As a client it is driven through FakeManager,
 * which reads and writes a scripted FakeScm. The fixture gives CServiceControl a factory that
 * builds a fresh FakeManager over the shared FakeScm, plus a pause function that only records each
 * requested wait, so Start and Stop poll without sleeping and the tests can count queries and
 * pauses. Each case rewrites the script, calls one operation and compares the returned code, the
 * ordered non-query calls and the pauses. The last tests use the real platform: a status file, a
 * notify listener and an installed process.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/notify_listener.h"
#include "common/temp_root.h"
#include "platform/service/service.h"
#include "platform/service/service_status_file.h"
#include "platform/service_signal_state.h"
#include "platform/win32/win32_error.h"
#include "support/service_control.h"

namespace svc = platform::service;

namespace {

// The manager's side as the tests script it. Each query takes the next
// scripted state; the last one repeats.
struct FakeScm {
  // Starts as a single STOPPED, so an unscripted query reports a stopped service; NextState never
  // pops the last entry, so a non-empty script never runs dry.
  std::deque<uint32_t> states{svc::SERVICE_STOPPED};
  // Returned as-is by StartService, so a case can script a refused start without touching states.
  uint32_t startResult = platform::ERROR_SUCCESS;
  // Returned as-is by ControlService, whatever state the script is in.
  uint32_t controlResult = platform::ERROR_SUCCESS;
  // Copied into every status reply as win32ExitCode.
  uint32_t exitCode = 0;
  uint32_t startType = svc::SERVICE_AUTO_START;
  // When false, every call that consults Exists fails with ERROR_SERVICE_DOES_NOT_EXIST;
  // StartService and ControlService do not consult it.
  bool exists = true;
  // Only NextState increments this, so it counts status polls apart from the calls list.
  int queries = 0;
  std::vector<std::string> calls;  // everything but queries, in order
  std::vector<svc::ServiceConfig> created;

  // With states {START_PENDING, RUNNING}, the first query returns START_PENDING and every later
  // one RUNNING.
  uint32_t NextState() {
    ++queries;
    const uint32_t s = states.front();
    if (states.size() > 1) states.pop_front();
    return s;
  }
};

// Holds only a reference to FakeScm, so every manager the factory builds sees and changes the same
// script, and the FakeScm must outlive it.
class FakeManager final : public svc::ServiceManager {
 public:
  explicit FakeManager(FakeScm& scm) : scm_(scm) {}
  // Always succeeds and keeps the config, so a test can inspect what Install asked for.
  uint32_t CreateService(const svc::ServiceConfig& c) override {
    scm_.calls.push_back("create");
    scm_.created.push_back(c);
    return platform::ERROR_SUCCESS;
  }
  // Not recorded in calls, so lookups never disturb the call lists the tests compare.
  uint32_t OpenService(const std::string&) override { return Exists(); }
  // Recorded before the existence check, so a delete of a missing service still shows in calls.
  uint32_t DeleteService(const std::string&) override {
    scm_.calls.push_back("delete");
    return Exists();
  }
  uint32_t QueryServiceConfig(const std::string& name, svc::ServiceConfig& out) override {
    if (uint32_t err = Exists()) return err;
    out.name = name;
    out.startType = scm_.startType;
    return platform::ERROR_SUCCESS;
  }
  // Records "config N" even when the service is missing, then stores the type so the next
  // QueryServiceConfig reads it back.
  uint32_t ChangeStartType(const std::string&, uint32_t startType) override {
    scm_.calls.push_back("config " + std::to_string(startType));
    if (uint32_t err = Exists()) return err;
    scm_.startType = startType;
    return platform::ERROR_SUCCESS;
  }
  uint32_t StartService(const std::string&) override {
    scm_.calls.push_back("start");
    return scm_.startResult;
  }
  // Reports STOP_PENDING whatever controlResult is; "control 1" in the tests is the control code
  // Stop passes here.
  uint32_t ControlService(const std::string&, uint32_t control, svc::ServiceStatus& out) override {
    scm_.calls.push_back("control " + std::to_string(control));
    out.currentState = svc::SERVICE_STOP_PENDING;
    return scm_.controlResult;
  }
  // Clears out first so no field of an earlier reply survives, then fills only currentState and
  // win32ExitCode.
  uint32_t QueryServiceStatus(const std::string&, svc::ServiceStatus& out) override {
    if (uint32_t err = Exists()) return err;
    out = svc::ServiceStatus{};
    out.currentState = scm_.NextState();
    out.win32ExitCode = scm_.exitCode;
    return platform::ERROR_SUCCESS;
  }

 private:
  uint32_t Exists() const { return scm_.exists ? platform::ERROR_SUCCESS : platform::ERROR_SERVICE_DOES_NOT_EXIST; }
  FakeScm& scm_;
};

class ServiceControlTest : public ::testing::Test {
 protected:
  // The factory ignores its error out-parameter because building a FakeManager cannot fail. The
  // pause function only appends the milliseconds it is given. 5000 is the wait bound, and the
  // cases below expect it to allow five pauses.
  ServiceControlTest()
      : control_([this](uint32_t&) { return std::make_unique<FakeManager>(scm_); },
                 [this](uint32_t ms) { sleeps_.push_back(ms); }, 5000) {
    control_.Init("Dhcp");
  }

  // Declared before control_, so it is built first and destroyed last; tests reset it by
  // assignment, which keeps the same object, so references held by managers stay valid.
  FakeScm scm_;
  std::vector<uint32_t> sleeps_;
  CServiceControl control_;
};

constexpr uint32_t STOPPED = svc::SERVICE_STOPPED;
constexpr uint32_t START_PENDING = svc::SERVICE_START_PENDING;
constexpr uint32_t STOP_PENDING = svc::SERVICE_STOP_PENDING;
constexpr uint32_t RUNNING = svc::SERVICE_RUNNING;

TEST_F(ServiceControlTest, StartWaitsWhilePendingWithinTheBound) {
  struct Case {
    const char* what;
    uint32_t startResult;
    std::deque<uint32_t> states;
    uint32_t exitCode;
    uint32_t expected;
    size_t polls;
  };
  // Trace of "pending then running": the start succeeds, then pause, query START_PENDING, pause,
  // query RUNNING, giving 0 after two polls. "already running" still counts as success after one
  // confirming query. "start refused" returns the start error with no poll.
  const Case cases[] = {
      {"already running", platform::ERROR_SERVICE_ALREADY_RUNNING, {RUNNING}, 0, 0, 1},
      {"pending then running", 0, {START_PENDING, RUNNING}, 0, 0, 2},
      {"stuck pending", 0, {START_PENDING}, 0, platform::ERROR_SERVICE_REQUEST_TIMEOUT, 5},
      {"ends stopped", 0, {START_PENDING, STOPPED}, 0, platform::ERROR_SERVICE_NOT_ACTIVE, 2},
      {"ends stopped with its reason", 0, {STOPPED}, 1067, 1067, 1},
      {"start refused", platform::ERROR_SERVICE_DISABLED, {STOPPED}, 0, platform::ERROR_SERVICE_DISABLED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scm_ = FakeScm{};
    scm_.startResult = c.startResult;
    scm_.states = c.states;
    scm_.exitCode = c.exitCode;
    sleeps_.clear();
    // A final STOPPED returns the reported exit code when it is nonzero, and
    // ERROR_SERVICE_NOT_ACTIVE when it is zero.
    EXPECT_EQ(control_.Start(), c.expected);
    EXPECT_EQ(scm_.queries, static_cast<int>(c.polls));
    EXPECT_EQ(sleeps_, std::vector<uint32_t>(c.polls, CServiceControl::kPollMs));
  }
}

TEST_F(ServiceControlTest, StopSendsOneControlAndWaitsForStopped) {
  // The first query sees RUNNING and the control goes out; then three pause-and-query rounds see
  // STOP_PENDING, STOP_PENDING and STOPPED, hence three pauses.
  scm_.states = {RUNNING, STOP_PENDING, STOP_PENDING, STOPPED};
  EXPECT_EQ(control_.Stop(), 0u);
  EXPECT_EQ(scm_.calls, (std::vector<std::string>{"control 1"}));
  EXPECT_EQ(sleeps_.size(), 3u);
}

TEST_F(ServiceControlTest, StoppingAStoppedServiceSendsNoControl) {
  scm_.states = {STOPPED};
  EXPECT_EQ(control_.Stop(), 0u);
  EXPECT_TRUE(scm_.calls.empty());
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(ServiceControlTest, AFailedStopControlIsReportedNotWaitedFor) {
  scm_.states = {RUNNING};
  scm_.controlResult = platform::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  EXPECT_EQ(control_.Stop(), platform::ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_TRUE(sleeps_.empty());

  // Stopped on its own between the query and the control: done.
  scm_.controlResult = platform::ERROR_SERVICE_NOT_ACTIVE;
  EXPECT_EQ(control_.Stop(), 0u);
  EXPECT_TRUE(sleeps_.empty());

  // A stop that never completes ends at the bound.
  scm_.controlResult = 0;
  // The last entry repeats, so STOP_PENDING never ends and the poll runs to the bound: five
  // pauses, then a time-out. sleeps_ is still empty from the two calls above.
  scm_.states = {RUNNING, STOP_PENDING};
  EXPECT_EQ(control_.Stop(), platform::ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(sleeps_.size(), 5u);
}

TEST_F(ServiceControlTest, RemovingARunningServiceStopsItFirst) {
  // STOPPED is reached only after two RUNNING replies, and the delete is recorded after the
  // control.
  scm_.states = {RUNNING, RUNNING, STOPPED};
  EXPECT_EQ(control_.Remove(), 0u);
  EXPECT_EQ(scm_.calls, (std::vector<std::string>{"control 1", "delete"}));

  // When it cannot be stopped, it is not deleted.
  scm_ = FakeScm{};
  scm_.states = {RUNNING};
  scm_.controlResult = platform::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  EXPECT_EQ(control_.Remove(), platform::ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(scm_.calls, (std::vector<std::string>{"control 1"}));

  scm_ = FakeScm{};
  // A default FakeScm reports STOPPED, so Remove deletes without sending any control.
  EXPECT_EQ(control_.Remove(), 0u);
  EXPECT_EQ(scm_.calls, (std::vector<std::string>{"delete"}));
}

TEST_F(ServiceControlTest, StartTypeRoundTrip) {
  uint32_t startType = 0;
  // GetStartType returns 1 when it fills the value and 0 when the service is missing. Disable and
  // SetDemandStart go through ChangeStartType, whose stored type the next query reads back.
  ASSERT_EQ(control_.GetStartType(&startType), 1);
  EXPECT_EQ(startType, svc::SERVICE_AUTO_START);
  ASSERT_EQ(control_.Disable(), 0u);
  ASSERT_EQ(control_.GetStartType(&startType), 1);
  EXPECT_EQ(startType, svc::SERVICE_DISABLED);
  ASSERT_EQ(control_.SetDemandStart(), 0u);
  ASSERT_EQ(control_.GetStartType(&startType), 1);
  EXPECT_EQ(startType, svc::SERVICE_DEMAND_START);

  scm_.exists = false;
  EXPECT_EQ(control_.GetStartType(&startType), 0);
  EXPECT_EQ(control_.Disable(), platform::ERROR_SERVICE_DOES_NOT_EXIST);
  // QueryState returns either a state or an error code in the same value, so a missing service
  // shows as ERROR_SERVICE_DOES_NOT_EXIST.
  EXPECT_EQ(control_.QueryState(), platform::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(control_.IsInstalled(), 0);
}

TEST_F(ServiceControlTest, InstallTakesTheDefaults) {
  // Built without a bound, so Install uses the defaults checked below; the display name is the
  // service name.
  CServiceControl control([this](uint32_t&) { return std::make_unique<FakeManager>(scm_); },
                          [](uint32_t) {});
  control.Init("Marrowlantern");
  ASSERT_EQ(control.Install(), 0u);
  ASSERT_EQ(scm_.created.size(), 1u);
  const svc::ServiceConfig& c = scm_.created[0];
  EXPECT_EQ(c.displayName, "Marrowlantern");
  EXPECT_FALSE(c.binaryPathName.empty());  // the running program
  EXPECT_EQ(c.startType, svc::SERVICE_AUTO_START);
  EXPECT_EQ(c.errorControl, svc::SERVICE_ERROR_NORMAL);
  EXPECT_EQ(c.serviceType, svc::SERVICE_WIN32_OWN_PROCESS);
}

// A cancel set during the wait (here by the second pause) ends Start's and
// Stop's poll before the next query, with 995 rather than a time-out.
TEST_F(ServiceControlTest, CancelEndsTheWaitBeforeTheNextQuery) {
  struct Case {
    const char* what;
    uint32_t pending;
    // A member-function pointer lets one loop drive both Start and Stop.
    uint32_t (CServiceControl::*call)();
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"start", svc::SERVICE_START_PENDING, &CServiceControl::Start, {"start"}},
      {"stop", svc::SERVICE_STOP_PENDING, &CServiceControl::Stop, {"control 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scm_ = FakeScm{};
    scm_.states = {c.pending};
    // Manual reset, so once the second pause sets it, it stays set.
    platform::Event cancel(platform::Event::Reset::Manual);
    int pauses = 0;
    CServiceControl control([this](uint32_t&) { return std::make_unique<FakeManager>(scm_); },
                            [&](uint32_t) {
                              if (++pauses == 2) cancel.Set();
                            });
    control.SetCancel(&cancel);
    control.Init("Marrowlantern");
    // Stop's first query already sees STOP_PENDING, yet it still sends the control; pause 1 and
    // query 2 follow, and pause 2 sets the cancel. Start goes pause 1, query 1, then pause 2
    // cancels, so there is never a further query.
    const int queriesBefore = c.pending == svc::SERVICE_STOP_PENDING ? 1 : 0;  // Stop looks first
    EXPECT_EQ((control.*c.call)(), platform::ERROR_OPERATION_ABORTED);
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(scm_.queries, queriesBefore + 1);
    EXPECT_EQ(scm_.calls, c.calls);
  }
}

// The factory returns a null manager with its error; Start and QueryState return that error, and
// IsInstalled reads it as not installed.
TEST(ServiceControlManagerTest, AManagerThatCannotOpenGivesItsError) {
  CServiceControl control(
      [](uint32_t& error) {
        error = platform::ERROR_ACCESS_DENIED;
        return std::unique_ptr<svc::ServiceManager>();
      },
      [](uint32_t) {});
  control.Init("Dhcp");
  EXPECT_EQ(control.Start(), platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(control.QueryState(), platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(control.IsInstalled(), 0);
}

TEST(ServiceControlSideTest, HandlerReportsStopPendingAndSignalsTheStopEvent) {
  // Default-constructed, with no manager. INTERROGATE leaves the status STOPPED, while SHUTDOWN
  // both reports STOP_PENDING and sets the stop event, checked with a zero wait.
  CServiceControl control;
  control.Init("VqWrapped");
  control.Handler(svc::SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(control.Status().currentState, svc::SERVICE_STOPPED);
  EXPECT_FALSE(control.StopEvent().IsSet());
  control.Handler(svc::SERVICE_CONTROL_SHUTDOWN);
  EXPECT_EQ(control.Status().currentState, svc::SERVICE_STOP_PENDING);
  EXPECT_TRUE(control.StopEvent().Wait(0));
}

// The dispatcher runs the wrapper's main function, which walks through the
// states to STOPPED (its work is empty); systemd hears READY then STOPPING.
TEST(ServiceControlSideTest, DispatcherRunsServiceMainToStopped) {
  // Declared before control, so these helpers outlive it, since locals are destroyed in reverse
  // order.
  vqtest::ScopedSignalState signals;
  vqtest::TempRoot root;
  vqtest::NotifyListener listener;
  ::setenv(svc::kServiceNameEnv, "VqWrapped", 1);
  CServiceControl control;
  control.Init("VqWrapped");
  EXPECT_EQ(control.RunDispatcher(), 0u);
  ::unsetenv(svc::kServiceNameEnv);

  EXPECT_EQ(control.Status().currentState, svc::SERVICE_STOPPED);
  EXPECT_EQ(control.Status().serviceType, svc::SERVICE_WIN32);
  svc::detail::StatusRecord record;
  // The final status also reaches the status record kept under the service name, read back here.
  ASSERT_EQ(svc::detail::ReadStatusRecord("VqWrapped", record), platform::ERROR_SUCCESS);
  EXPECT_EQ(record.status.currentState, svc::SERVICE_STOPPED);
  EXPECT_EQ(listener.Receive(), "READY=1");
  EXPECT_EQ(listener.Receive(), "STOPPING=1");

  // Not started by the manager: refused.
  EXPECT_EQ(control.RunDispatcher(), platform::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

// The real supervisor with the real tunnel service, through the wrapper.
TEST(ServiceControlProcessTest, BrindlewayRoundTripReportsReadyAndStopping) {
  vqtest::TempRoot root;
  vqtest::NotifyListener listener;
  ASSERT_TRUE(listener.bound());
  CServiceControl control;
  // The second argument is empty and the third is the command line, with the path quoted so a path
  // with spaces stays one word.
  control.Init("Marrowlantern", "", std::string("\"") + BRINDLEWAY_PATH + "\" -s control");
  EXPECT_EQ(control.IsInstalled(), 0);
  EXPECT_EQ(control.QueryState(), platform::ERROR_SERVICE_DOES_NOT_EXIST);
  ASSERT_EQ(control.Install(), 0u);
  // A second Install of the same name fails with ERROR_SERVICE_EXISTS and leaves the service
  // installed.
  EXPECT_EQ(control.Install(), platform::ERROR_SERVICE_EXISTS);
  EXPECT_EQ(control.IsInstalled(), 1);
  EXPECT_EQ(control.QueryState(), svc::SERVICE_STOPPED);

  ASSERT_EQ(control.Start(), 0u);
  EXPECT_EQ(control.QueryState(), svc::SERVICE_RUNNING);
  EXPECT_EQ(listener.Receive(), "READY=1");

  ASSERT_EQ(control.Stop(), 0u);  // SIGTERM to the service
  EXPECT_EQ(control.QueryState(), svc::SERVICE_STOPPED);
  EXPECT_EQ(listener.Receive(), "STOPPING=1");

  ASSERT_EQ(control.Remove(), 0u);
  EXPECT_EQ(control.IsInstalled(), 0);
}

}  // namespace
