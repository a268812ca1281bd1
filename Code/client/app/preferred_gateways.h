// The preferred-gateway list and the switch through it: the addresses a
// gateway offers (each as the tunnel service reports it, in the order its
// proximity detection sorted them), their copy in the saved connection, and
// PreferIPThread, which reconnects through each entry in turn until one
// connects and otherwise goes back to the starting gateway.
//
// Road of a fresh list:
//   1. IsProxIP answers each offered address (taken unless it is the
//      current gateway or the saved connection does not detect proximity);
//   2. AddPreferServIPandPort collects the addresses up to the end mark;
//   3. ProcessPreferServIP stores them with the connection being made
//      and, unless the best one is the gateway in use, starts the thread;
//   4. the thread waits until the running set-up has ended (event 107, or
//      the status poll showing the channel idle), then one connect per
//      switch event: each attempt ends with an error, event 13 or a connect
//      that ended inside the client.
// A failed connection (the default error handling) reads the stored list
// once (AddPreferServIPandPort from the store) and runs the same switch,
// starting at once.
//
// The switch's run moves through SwitchPhase, only by Move (one table):
//
//   Idle --fresh list--> AwaitingSetupEnd --attempt due--> AwaitingAttemptEnd
//   Idle --stored list--> AwaitingAttemptEnd (switch event set: at once)
//   AwaitingAttemptEnd --attempt due--> AwaitingAttemptEnd (next entry)
//   Awaiting* --thread ended (list done, switch cancelled)--> Idle
//   Idle, Awaiting* --superseded (a new start)--> Replacing
//   Replacing --previous ended (its thread joined)--> Idle; a start that
//                comes while another waits for that join takes over
//   any --stop--> Stopped, for good
//
// "Attempt due" is the switch event (an attempt ended; 107) or, while the
// set-up that brought a fresh list runs, the status poll showing it ended.
// Each start numbers its run; a thread whose number is not the current one
// belongs to an earlier run and ends without touching the phase.
//
// The flags that a switch is running, that the stored list was tried and
// that the switch is done are the report state's (the dispatcher and the
// main window read and clear them; a cleared "running" ends the run); the
// list, the list-started flag, the starting gateway, the phase and the
// switch event are this object's, and every change it makes to them and to
// those flags is made under its one lock. The lookup of the gateway's name
// never holds that lock: the UI thread takes it on Disconnect and log-off.
//
// Threads: the report dispatcher, the switch thread, the UI thread and the
// connect thread call in; a connect is always started on the UI thread.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/store/user_info.h"
#include "platform/sync/clock.h"

namespace client {

class ClientApp;
class CXmlConfig;

// The fields of an entry hold this many bytes with their terminator.
inline constexpr size_t kPreferFieldSize = 50;

struct PreferEntry {
  bool tried = false;
  std::string address;  // dotted IPv4
  std::string port;     // decimal, 1..65535

  bool operator==(const PreferEntry&) const = default;
};

class PreferredGateways {
 public:
  PreferredGateways(ClientApp& app, CXmlConfig& store);
  ~PreferredGateways();
  PreferredGateways(const PreferredGateways&) = delete;
  PreferredGateways& operator=(const PreferredGateways&) = delete;

  // True when the offered address (network order) is not to be taken: the
  // connection being made does not detect proximity, a switch runs, or
  // it is the current gateway's address.
  bool IsProxIP(uint32_t address);
  // One offered address and port (network order); address 0 ends the list.
  void AddPreferServIPandPort(uint32_t address, uint32_t port);
  // The stored list of the connection being made in place of the list; true
  // when it gave an entry to try.
  bool AddPreferServIPandPort();
  // Starts the switch: retry false for a fresh list, true for the stored one.
  void ProcessPreferServIP(bool retry);
  // One attempt ended (an error, event 13, 107, Disconnect, Cancel).
  void SetSwitchEvent();
  // A connect that ended inside the client: the running switch goes on.
  void ConnectEndedInClient();
  // Ends and joins the thread; no switch starts afterwards (Exit).
  void Stop();

  std::vector<PreferEntry> List() const;
  // The switch thread of the last switch has not ended yet.
  bool ThreadRunning() const;

 private:
  struct Gateway {
    std::string host;
    uint32_t port = 0;
  };
  enum class SwitchPhase { kIdle, kAwaitingSetupEnd, kAwaitingAttemptEnd, kReplacing, kStopped };
  enum class SwitchInput {
    kFreshList,      // a received list's switch starts
    kStoredList,     // the stored list's switch starts
    kAttemptDue,     // the thread starts the next attempt
    kThreadEnded,    // the run's thread ended by itself
    kSuperseded,     // a start has to end the thread of the run before
    kPreviousEnded,  // that thread was joined
    kStop,
  };
  static SwitchPhase Next(SwitchPhase from, SwitchInput input);

  // The rest hold mutex_ (lock: on it; StartThread lets it go while an
  // earlier run's thread ends).
  void Move(SwitchInput input);
  // currentAddress: the gateway in use, looked up before the lock was taken.
  void ProcessLocked(std::unique_lock<std::mutex>& lock, bool retry, std::optional<uint32_t> currentAddress);
  void StartThread(std::unique_lock<std::mutex>& lock, bool fresh);
  void PreferIPThread(uint64_t run);
  // Waits until the next attempt is due; false when the thread is to end.
  bool WaitAttemptDue(std::unique_lock<std::mutex>& lock, uint64_t run);
  bool SetupEnded() const;
  bool Ending(uint64_t run) const;
  void TryNextPreferServer();
  // The starting gateway back in g_conn, with the saved connection it came
  // from as the pending profile, and one more connect.
  void BackToStartingGateway();
  // The connection being made, whose list, detection and starting gateway
  // these are: the saved connection of the pending profile, the pending
  // profile when it is not saved, or without one the current saved
  // connection. The current one may be another connection: a login sent
  // to its gateway would carry this login's credentials.
  std::optional<user_info> ConnectionBeingMade() const;
  // g_conn's host as an address, resolved once per list; nothing when it
  // does not resolve. Called with no lock held: a lookup may take long.
  std::optional<uint32_t> CurrentGatewayAddress(bool fresh);
  static bool IsCurrentGateway(const std::string& address, std::optional<uint32_t> current);
  // Host and port into g_conn, the profile as the pending one, StartConnect
  // on the UI thread; dropped when the switch ended meanwhile.
  void PostAttempt(Gateway gateway, std::optional<user_info> profile, bool last);

  // Wakes the thread's timed wait when a test's clock moves.
  class ClockWake final : public platform::ClockWaker {
   public:
    explicit ClockWake(PreferredGateways& owner) : owner_(owner) {}
    void Wake() override;

   private:
    PreferredGateways& owner_;
  };

  ClientApp& app_;
  CXmlConfig& store_;
  ClockWake clockWake_{*this};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<PreferEntry> list_;
  bool listStarted_ = false;
  Gateway starting_;
  std::optional<user_info> startingSaved_;
  // The aliases of the profiles the switches from startingSaved_ made
  // pending for their attempts.
  std::set<std::string> attemptAliases_;
  // The auto-reset switch event.
  bool switchEvent_ = false;
  // When the last fresh list ended (host clock), for the set-up's end.
  int64_t listEndedMs_ = 0;
  SwitchPhase phase_ = SwitchPhase::kIdle;
  // The current run's number: bumped by every start and by Stop.
  uint64_t run_ = 0;
  // The last lookup: host and address, under its own lock.
  std::mutex resolvedMutex_;
  std::optional<std::pair<std::string, std::optional<uint32_t>>> resolved_;
  std::thread thread_;
};

}  // namespace client
