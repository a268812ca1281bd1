/*
 * Tests for the message pipe layer, where a Windows-style pipe name maps through paths::PipePath
 * to a socket file and every call reports a Win32 error code. A server is made with
 * PipeServer::Create and hands out connections through Accept, which waits on a stop event.
 * Clients use Connect, then Write and Read whole messages, or Transact, which sends one request
 * and waits for one reply. ServerThread runs a session per accepted connection on its own thread.
 * The tests cover message boundaries and size limits, time-outs, stop and cancel events, signals,
 * stale or foreign files at the socket path, file modes, peer credentials, SIGPIPE, over-long
 * paths and folder locks held by another user.
 */
#include "platform/pipe/pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "common/eventually.h"
#include "common/temp_root.h"
#include "platform/paths/paths.h"
#include "platform/sync/event.h"
#include "platform/win32/win32_error.h"

namespace platform::pipe {
namespace {

using Clock = std::chrono::steady_clock;
using vqtest::MsSince;

// The same name serves every test; PipePath turns it into the socket file path that some tests
// inspect directly.
constexpr char kName[] = "\\\\.\\pipe\\VqPipeTest";
// Upper bound for "about the time-out": generous, the machine may be busy.
constexpr int64_t kSlackMs = 3000;

// Byte i is seed + 7*i, wrapping at 256: seed 1 gives 1, 8, 15 and so on, so messages of different
// size or seed can be told apart when compared.
std::vector<uint8_t> Message(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// A socket file with nobody listening, as a killed server leaves it.
void MakeStaleSocketFile(const std::string& path) {
  // bind needs the parent folder to exist; the folder is the path up to its last '/'.
  ASSERT_TRUE(paths::CreateDirectories(path.substr(0, path.rfind('/'))));
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less than, because the copy below also takes the terminating NUL.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The socket is bound but never listened on, then closed, so the file stays on disk with no
  // listener behind it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

// Returns 0 when nothing is at the path, so tests can use 0 as absent; lstat does not follow a
// symlink.
ino_t InodeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// One client connected to server, its connection accepted as served.
void ConnectAndAccept(PipeServer& server, PipeConnection& client, PipeConnection& served) {
  // The client connects first, so Accept finds it already queued; stop is never set, so Accept
  // waits only for that client. These are ASSERTs, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(Connect(kName, client, 1000), ERROR_SUCCESS);
  Event stop(Event::Reset::Manual);
  ASSERT_EQ(server.Accept(served, stop), ERROR_SUCCESS);
}

// Serves clients one after another on its own thread, running session for
// each connection, until stopped.
class ServerThread {
 public:
  // thread_ is declared last, so stop_, sessions_ and acceptError_ are built before the thread
  // starts to use them.
  ServerThread(PipeServer& server, std::function<void(PipeConnection&)> session)
      : thread_([this, &server, session = std::move(session)] {
          for (;;) {
            PipeConnection connection;
            const uint32_t result = server.Accept(connection, stop_);
            if (result != ERROR_SUCCESS) {
              // ERROR_OPERATION_ABORTED is how Stop ends the loop, so only other failures are
              // kept.
              if (result != ERROR_OPERATION_ABORTED) acceptError_ = result;
              return;
            }
            ++sessions_;
            // The session runs on this thread; the connection is destroyed when the loop iteration
            // ends.
            session(connection);
          }
        }) {}
  // Stopping here joins the thread even when a test leaves early through an ASSERT; destroying a
  // joinable std::thread would terminate the process.
  ~ServerThread() { Stop(); }

  // Joins the thread; the Accept failure other than the stop, or 0.
  uint32_t Stop() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
    // Read only after the join, so the plain field needs no atomic.
    return acceptError_;
  }
  // Atomic because the test thread reads it while the server thread counts.
  int Sessions() const { return sessions_.load(); }

 private:
  Event stop_{Event::Reset::Manual};
  std::atomic<int> sessions_{0};
  uint32_t acceptError_ = ERROR_SUCCESS;
  std::thread thread_;
};

// Answers every message with itself until the client closes.
void Echo(PipeConnection& connection) {
  std::vector<uint8_t> message;
  // A peer that closed reads as success with an empty message, which is what ends the loop after
  // the client closes.
  while (connection.Read(message) == ERROR_SUCCESS && !message.empty()) {
    if (connection.Write(message) != ERROR_SUCCESS) break;
  }
}

TEST(Pipe, MessagesRoundTripWholeAndSeparate) {
  vqtest::TempRoot root;
  PipeServer server;
  ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
  ServerThread serving(server, Echo);

  for (size_t size : {size_t{1}, size_t{4096}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> request = Message(size, static_cast<uint8_t>(size));
    std::vector<uint8_t> reply;
    // The two trailing numbers are time-outs; SilentServerTimesOutWithIoPending shows the first
    // one bounds the wait for the reply.
    EXPECT_EQ(Transact(kName, request, reply, kMaxMessage, 5000, 5000), ERROR_SUCCESS);
    EXPECT_EQ(reply, request);
  }

  // Several messages written back to back keep their boundaries.
  PipeConnection client;
  ASSERT_EQ(Connect(kName, client, 5000), ERROR_SUCCESS);
  // Sizes differ so any merging or splitting of messages shows up as a length mismatch.
  const std::vector<std::vector<uint8_t>> burst = {Message(1, 1), Message(4096, 2), Message(7, 3), Message(1, 4)};
  // All writes go out before any read, so the echoed replies queue up and must still come back one
  // per message.
  for (const auto& message : burst) ASSERT_EQ(client.Write(message, 5000), ERROR_SUCCESS);
  for (const auto& message : burst) {
    std::vector<uint8_t> reply;
    ASSERT_EQ(client.Read(reply, kMaxMessage, 5000), ERROR_SUCCESS);
    EXPECT_EQ(reply, message);
  }
  client.Close();
  // Closing makes Echo's read return empty and the session end; Stop returning 0 means Accept
  // ended only through the stop.
  EXPECT_EQ(serving.Stop(), ERROR_SUCCESS);
}

TEST(Pipe, OversizedWriteIsRefusedWithoutSending) {
  vqtest::TempRoot root;
  PipeServer server;
  ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
  PipeConnection client, served;
  ASSERT_NO_FATAL_FAILURE(ConnectAndAccept(server, client, served));

  // One byte over kMaxMessage is refused with ERROR_MORE_DATA before anything is sent.
  EXPECT_EQ(client.Write(Message(kMaxMessage + 1, 9), 1000), ERROR_MORE_DATA);
  // Nothing went out, and the connection still carries the next message.
  const std::vector<uint8_t> next = Message(3, 5);
  ASSERT_EQ(client.Write(next, 1000), ERROR_SUCCESS);
  std::vector<uint8_t> got;
  ASSERT_EQ(served.Read(got, kMaxMessage, 1000), ERROR_SUCCESS);
  EXPECT_EQ(got, next);
}

TEST(Pipe, MessageLongerThanCapacityIsConsumedAndRefused) {
  vqtest::TempRoot root;
  PipeServer server;
  ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
  PipeConnection client, served;
  ASSERT_NO_FATAL_FAILURE(ConnectAndAccept(server, client, served));

  struct Case {
    size_t capacity;
    size_t length;
    uint32_t result;
  };
  // Edges of the capacity check: 17 into 16 is refused, exactly 16 fits, capacity 0 refuses even
  // one byte, and kMaxMessage fits exactly.
  const Case cases[] = {
      {16, 17, ERROR_MORE_DATA},
      {16, 16, ERROR_SUCCESS},
      {0, 1, ERROR_MORE_DATA},
      {kMaxMessage, kMaxMessage, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " length " << c.length);
    const std::vector<uint8_t> message = Message(c.length, 1);
    // The marker written after each message proves a refused message is consumed whole rather than
    // left queued or split.
    const std::vector<uint8_t> marker = Message(2, 99);
    ASSERT_EQ(client.Write(message, 1000), ERROR_SUCCESS);
    ASSERT_EQ(client.Write(marker, 1000), ERROR_SUCCESS);
    // Pre-filled with 0xEE so the check sees that Read replaces the buffer: the message on
    // success, empty on refusal.
    std::vector<uint8_t> got(5, 0xEE);
    EXPECT_EQ(served.Read(got, c.capacity, 1000), c.result);
    EXPECT_EQ(got, c.result == ERROR_SUCCESS ? message : std::vector<uint8_t>{});
    // The refused message is gone whole: the next read is the next message.
    ASSERT_EQ(served.Read(got, kMaxMessage, 1000), ERROR_SUCCESS);
    EXPECT_EQ(got, marker);
  }
}

TEST(Pipe, TransactRefusesReplyLargerThanCapacity) {
  vqtest::TempRoot root;
  PipeServer server;
  ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
  ServerThread serving(server, Echo);
  std::vector<uint8_t> reply = {1, 2, 3};
  // The 100-byte echo exceeds the reply capacity of 50, and the reply pre-filled with {1,2,3} is
  // emptied.
  EXPECT_EQ(Transact(kName, Message(100, 0), reply, 50, 5000, 5000), ERROR_MORE_DATA);
  EXPECT_TRUE(reply.empty());
}

TEST(Pipe, ServerClosingWithoutReplyGivesEmptyReply) {
  struct Case {
    const char* what;
    bool readRequestFirst;
  };
  // The server either reads the request and closes, or closes with it unread; both must reach the
  // client as an empty reply.
  const Case cases[] = {{"reads the request, then closes", true}, {"closes with the request unread", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vqtest::TempRoot root;
    PipeServer server;
    ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
    std::vector<uint8_t> seen;
    ServerThread serving(server, [&](PipeConnection& connection) {
      if (!c.readRequestFirst) {
        // Close only once the request has arrived, unread.
        pollfd pfd{connection.Fd(), POLLIN, 0};
        ::poll(&pfd, 1, 5000);
      } else {
        connection.Read(seen, kMaxMessage, 5000);
      }
      connection.Close();
    });
    std::vector<uint8_t> reply = {7};
    // reply starts as {7} so the check shows it is cleared; closing without an answer is success
    // with no bytes, not an error.
    EXPECT_EQ(Transact(kName, Message(10, 3), reply, kMaxMessage, 5000, 5000), ERROR_SUCCESS);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(serving.Stop(), ERROR_SUCCESS);
    if (c.readRequestFirst) {
      EXPECT_EQ(seen, Message(10, 3));
    }
  }
}

TEST(Pipe, SilentServerTimesOutWithIoPending) {
  vqtest::TempRoot root;
  PipeServer server;
  ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
  // Never accepted: the request sits queued and no answer comes.
  constexpr int kTimeoutMs = 300;
  std::vector<uint8_t> reply;
  const auto start = Clock::now();
  // Never accepted, the connection sits queued, so Connect and the write go through and only the
  // reply wait expires; ERROR_IO_PENDING marks that time-out.
  EXPECT_EQ(Transact(kName, Message(4, 0), reply, kMaxMessage, kTimeoutMs, 1000), ERROR_IO_PENDING);
  const int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, kTimeoutMs);
  EXPECT_LT(elapsed, kTimeoutMs + kSlackMs);
  EXPECT_TRUE(reply.empty());
}

TEST(Pipe, NobodyServingGivesFileNotFoundAtOnce) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> prepare;
  };
  // Three ways nobody serves: no folder, a folder with no socket file, or a stale socket file;
  // each must give ERROR_FILE_NOT_FOUND.
  const Case cases[] = {
      {"no pipe folder", [](const std::string&) {}},
      {"folder without the socket file",
       [](const std::string& path) { ASSERT_TRUE(paths::CreateDirectories(path.substr(0, path.rfind('/')))); }},
      {"stale socket file", [](const std::string& path) { MakeStaleSocketFile(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vqtest::TempRoot root;
    c.prepare(paths::PipePath(kName));
    PipeConnection client;
    std::vector<uint8_t> reply;
    const auto start = Clock::now();
    EXPECT_EQ(Connect(kName, client, 5000), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Transact(kName, Message(1, 0), reply, kMaxMessage, 5000, 5000), ERROR_FILE_NOT_FOUND);
    EXPECT_LT(MsSince(start), 2000);  // the busy wait is only for a full queue
    // A failed Connect leaves the connection invalid.
    EXPECT_FALSE(client.Valid());
  }
}

TEST(Pipe, FullQueueGivesPipeBusyAfterTheBusyWait) {
  vqtest::TempRoot root;
  PipeServer server;
  ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);

  // Fill the queue of a server that does not accept.
  std::vector<PipeConnection> queued;
  uint32_t result = ERROR_SUCCESS;
  // A zero time-out connects without waiting; the cap of 1000 keeps the loop finite whatever the
  // queue limit is.
  for (int i = 0; i < 1000 && result == ERROR_SUCCESS; ++i) {
    PipeConnection client;
    result = Connect(kName, client, 0);
    if (result == ERROR_SUCCESS) queued.push_back(std::move(client));
  }
  // A full queue of a server that never accepts answers ERROR_PIPE_BUSY.
  ASSERT_EQ(result, ERROR_PIPE_BUSY);
  EXPECT_GE(queued.size(), 1u);

  constexpr int kBusyWaitMs = 300;
  PipeConnection late;
  auto start = Clock::now();
  // With the queue still full, Connect spends the whole busy wait of 300 ms before reporting
  // ERROR_PIPE_BUSY.
  EXPECT_EQ(Connect(kName, late, kBusyWaitMs), ERROR_PIPE_BUSY);
  const int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, kBusyWaitMs);
  EXPECT_LT(elapsed, kBusyWaitMs + kSlackMs);

  // Room made during the busy wait lets the waiting client in.
  Event stop(Event::Reset::Manual);
  PipeConnection accepted;
  // After 100 ms one queued connection is accepted, which frees a queue slot during the late
  // client's busy wait.
  std::thread acceptor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Accept(accepted, stop);
  });
  start = Clock::now();
  EXPECT_EQ(Connect(kName, late, 10000), ERROR_SUCCESS);
  // At least 50 ms shows Connect actually waited for the room rather than finding it at once.
  EXPECT_GE(MsSince(start), 50);
  acceptor.join();
  EXPECT_TRUE(accepted.Valid());
}

TEST(Pipe, AcceptReturnsAbortedWhenStopIsSetAndClientWaitsForTheNextAccept) {
  struct Case {
    // A manual stop stays set after Accept sees it; an auto-reset stop is consumed by the wait.
    enum Event::Reset reset;
    bool stopStillSet;
  };
  const Case cases[] = {{Event::Reset::Manual, true}, {Event::Reset::Auto, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reset == Event::Reset::Manual ? "manual stop" : "auto stop");
    vqtest::TempRoot root;
    PipeServer server;
    ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
    PipeConnection client;
    ASSERT_EQ(Connect(kName, client, 1000), ERROR_SUCCESS);
    ASSERT_EQ(client.Write(Message(5, 1), 1000), ERROR_SUCCESS);

    Event stop(c.reset);
    stop.Set();
    PipeConnection served;
    // The stop wins even though a client is already queued with a message waiting.
    ASSERT_EQ(server.Accept(served, stop), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(served.Valid());
    EXPECT_EQ(stop.IsSet(), c.stopStillSet);

    // The aborted Accept dropped nothing: the next Accept gets the same client and its message
    // intact.
    stop.Reset();
    ASSERT_EQ(server.Accept(served, stop), ERROR_SUCCESS);
    std::vector<uint8_t> got;
    ASSERT_EQ(served.Read(got, kMaxMessage, 1000), ERROR_SUCCESS);
    EXPECT_EQ(got, Message(5, 1));
  }
}

TEST(Pipe, StopSetDuringAcceptAndCancelSetDuringReadEndTheWait) {
  vqtest::TempRoot root;
  PipeServer server;
  ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
  Event stop(Event::Reset::Manual);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.Set();
  });
  PipeConnection served;
  EXPECT_EQ(server.Accept(served, stop), ERROR_OPERATION_ABORTED);
  setter.join();

  PipeConnection client;
  ASSERT_EQ(Connect(kName, client, 1000), ERROR_SUCCESS);
  Event cancel(Event::Reset::Auto);
  setter = std::thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.Set();
  });
  std::vector<uint8_t> got;
  const auto start = Clock::now();
  // cancel ends the read after about 50 ms; staying under 10000 ms of the 20000 ms time-out shows
  // the event, not the time-out, ended it.
  EXPECT_EQ(client.Read(got, kMaxMessage, 20000, &cancel), ERROR_OPERATION_ABORTED);
  EXPECT_LT(MsSince(start), 10000);
  setter.join();
}

void NoteSignal(int) {}

TEST(Pipe, SignalsDoNotCutWaitsShort) {
  vqtest::TempRoot root;
  struct sigaction action{};
  action.sa_handler = NoteSignal;  // no SA_RESTART: every wait sees EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous{};
  // previous is kept so the old handler can be restored at the end.
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  PipeServer server;
  ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
  // pthread_kill aims the signals at this thread, so its own waits are the ones interrupted.
  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread pester([&] {
    while (!done.load()) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  PipeConnection client;
  ASSERT_EQ(Connect(kName, client, 1000), ERROR_SUCCESS);
  constexpr int kTimeoutMs = 300;
  std::vector<uint8_t> got;
  const auto start = Clock::now();
  // The read still lasts its full time-out while signals keep arriving every 10 ms.
  EXPECT_EQ(client.Read(got, kMaxMessage, kTimeoutMs), ERROR_IO_PENDING);
  EXPECT_GE(MsSince(start), kTimeoutMs);

  // Accept is entered with no client pending and must keep waiting through the signals until this
  // one arrives.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PipeConnection second;
    Connect(kName, second, 1000);
    second.Write(Message(2, 2), 1000);
  });
  Event stop(Event::Reset::Manual);
  PipeConnection served;
  // The first Accept takes the client connected earlier, which is still queued.
  EXPECT_EQ(server.Accept(served, stop), ERROR_SUCCESS);  // the first client
  EXPECT_EQ(server.Accept(served, stop), ERROR_SUCCESS);  // the late one
  late.join();
  // The pester thread is stopped before the old handler comes back, so no SIGUSR1 reaches the
  // restored action, which may terminate the process.
  done = true;
  pester.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(Pipe, WriteToAFullPeerTimesOut) {
  vqtest::TempRoot root;
  PipeServer server;
  ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
  PipeConnection client;
  ASSERT_EQ(Connect(kName, client, 1000), ERROR_SUCCESS);
  uint32_t result = ERROR_SUCCESS;
  // The server never accepts, so nothing drains; zero-time-out writes of kMaxMessage fill the
  // buffers until the first ERROR_IO_PENDING.
  for (int i = 0; i < 100000 && result == ERROR_SUCCESS; ++i) result = client.Write(Message(kMaxMessage, 0), 0);
  ASSERT_EQ(result, ERROR_IO_PENDING);

  constexpr int kTimeoutMs = 200;
  const auto start = Clock::now();
  // Once full, even a 10-byte write waits its whole time-out and reports ERROR_IO_PENDING.
  EXPECT_EQ(client.Write(Message(10, 0), kTimeoutMs), ERROR_IO_PENDING);
  const int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, kTimeoutMs);
  EXPECT_LT(elapsed, kTimeoutMs + kSlackMs);
}

TEST(Pipe, StaleSocketFileIsReplacedButALiveServerKeepsItsName) {
  vqtest::TempRoot root;
  const std::string path = paths::PipePath(kName);
  // A stale socket file at the path must not stop the first Create.
  MakeStaleSocketFile(path);

  auto first = std::make_unique<PipeServer>();
  ASSERT_EQ(first->Create(kName, 0600), ERROR_SUCCESS);
  EXPECT_EQ(first->Path(), path);
  ServerThread serving(*first, Echo);

  {
    PipeServer second;
    // A live server keeps its name: a second Create gets ERROR_PIPE_BUSY, and its destructor at
    // the block end must leave the first server's file.
    EXPECT_EQ(second.Create(kName, 0600), ERROR_PIPE_BUSY);
  }
  // The refused server removed nothing: the first one still answers.
  const std::vector<uint8_t> request = Message(8, 8);
  std::vector<uint8_t> reply;
  EXPECT_EQ(Transact(kName, request, reply, kMaxMessage, 5000, 5000), ERROR_SUCCESS);
  EXPECT_EQ(reply, request);

  EXPECT_EQ(serving.Stop(), ERROR_SUCCESS);
  first.reset();
  // symlink_status, so even a dangling link at the path would count as still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

TEST(Pipe, ServerRemovesOnlyItsOwnSocketFile) {
  vqtest::TempRoot root;
  const std::string path = paths::PipePath(kName);
  {
    PipeServer server;
    ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
    // Someone else takes the name over meanwhile.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    MakeStaleSocketFile(path);
  }
  EXPECT_NE(InodeOf(path), 0u);

  // Anything but a socket at the path is never taken for a stale pipe.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // A regular file at the path gives ERROR_ALREADY_EXISTS and keeps its contents.
  vqtest::WriteFileBytes(path, "data");
  PipeServer server;
  EXPECT_EQ(server.Create(kName, 0600), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(vqtest::ReadFileBytes(path), "data");
}

TEST(Pipe, SocketFileHasExactlyTheModeAsked) {
  struct Case {
    mode_t mode;
    mode_t umask;
  };
  // The mode must come out exact whatever the umask: 0666 under umask 0077 would otherwise become
  // 0600.
  const Case cases[] = {{0666, 0077}, {0666, 0022}, {0600, 0}, {0600, 0022}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "mode " << c.mode << " umask " << c.umask);
    vqtest::TempRoot root;
    // The umask is put back before any ASSERT, so a failure cannot leave it changed for later
    // tests.
    const mode_t saved = ::umask(c.umask);
    PipeServer server;
    const uint32_t result = server.Create(kName, c.mode);
    ::umask(saved);
    ASSERT_EQ(result, ERROR_SUCCESS);
    struct stat st{};
    ASSERT_EQ(::lstat(server.Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Masking with 07777 drops the file-type bits and keeps permission, setuid, setgid and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    const std::string folder = server.Path().substr(0, server.Path().rfind('/'));
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

TEST(Pipe, PeerNamesTheProcessOnTheOtherEnd) {
  vqtest::TempRoot root;
  PipeServer server;
  ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
  PipeConnection client, served;
  ASSERT_NO_FATAL_FAILURE(ConnectAndAccept(server, client, served));
  // Both ends are in this process, so each must report this process's pid, uid and gid.
  for (const PipeConnection* end : {&served, &client}) {
    const std::optional<PeerCredentials> peer = end->Peer();
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_EQ(peer->gid, ::getgid());
  }
}

// Who is on the other end of something that is no connection cannot be
// told: never an answer that reads as root.
TEST(Pipe, PeerOfWhatIsNoConnectionIsNobody) {
  const struct {
    const char* name;
    UniqueFd fd;
  } cases[] = {
      {"a file", UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC))},
      {"a socket never connected", UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0))},
      {"a datagram socket", UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))},
      {"no descriptor", UniqueFd()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each connection gets its own duplicate so the case keeps its descriptor; dup of the empty
    // one fails with -1, an invalid descriptor.
    const PipeConnection connection(UniqueFd(::dup(c.fd.get())));
    EXPECT_FALSE(connection.Peer().has_value());
  }
}

// Runs in a child with SIGPIPE at its default action (terminate): only
// MSG_NOSIGNAL keeps it alive to report the result.
int WriteToClosedPeers() {
  ::signal(SIGPIPE, SIG_DFL);
  // SIGPIPE may arrive blocked from the parent; unblocking it makes a signalled write really kill
  // the child.
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);

  vqtest::TempRoot root;
  PipeServer server;
  // Each failing step exits with its own code, so the death test's message tells which step broke.
  if (server.Create(kName, 0600) != ERROR_SUCCESS) return 10;
  Event stop(Event::Reset::Manual);
  PipeConnection client, served;
  if (Connect(kName, client, 1000) != ERROR_SUCCESS || server.Accept(served, stop) != ERROR_SUCCESS) return 11;
  served.Close();
  if (client.Write(Message(3, 0), 1000) != ERROR_BROKEN_PIPE) return 12;
  // A second write after the first failure must also fail with ERROR_BROKEN_PIPE and not raise
  // SIGPIPE.
  if (client.Write(Message(3, 0), 1000) != ERROR_BROKEN_PIPE) return 13;

  // Connect reuses the client object; this round checks the other direction, the served end
  // writing to a closed client.
  if (Connect(kName, client, 1000) != ERROR_SUCCESS || server.Accept(served, stop) != ERROR_SUCCESS) return 14;
  client.Close();
  if (served.Write(Message(3, 0), 1000) != ERROR_BROKEN_PIPE) return 15;
  return 0;
}

TEST(PipeDeathTest, WritingToAClosedPeerGivesBrokenPipeWithoutSigpipe) {
  // The threadsafe style starts a fresh run of the test binary for the child instead of forking
  // this process as it is.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::_Exit skips static destructors and atexit handlers, so the exit code is exactly the
  // function's result.
  EXPECT_EXIT(std::_Exit(WriteToClosedPeers()), testing::ExitedWithCode(0), "");
}

TEST(Pipe, WorksWhenThePathIsTooLongForASocketAddress) {
  vqtest::TempRoot root;
  // Two 60-character folders push the socket path beyond the size of sun_path.
  const std::string deep = root.path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  ASSERT_TRUE(paths::CreateDirectories(deep));
  ::setenv("VQ_ROOT", deep.c_str(), 1);  // TempRoot puts the old value back
  const std::string path = paths::PipePath(kName);
  ASSERT_GT(path.size(), sizeof(sockaddr_un{}.sun_path));

  PipeConnection absent;
  // Even with a path too long to bind, a missing server still reads as ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(Connect(kName, absent, 1000), ERROR_FILE_NOT_FOUND);
  {
    PipeServer server;
    ASSERT_EQ(server.Create(kName, 0600), ERROR_SUCCESS);
    EXPECT_NE(InodeOf(path), 0u);
    ServerThread serving(server, Echo);
    const std::vector<uint8_t> request = Message(20, 4);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Transact(kName, request, reply, kMaxMessage, 5000, 5000), ERROR_SUCCESS);
    EXPECT_EQ(reply, request);
  }
  // The socket file at the long path is removed when the server is destroyed.
  EXPECT_EQ(InodeOf(path), 0u);
}

}  // namespace
}  // namespace platform::pipe

namespace {

// Another local user holds the lock of a pipe folder (any user can open a
// 0755 or 01777 folder and flock it): servers and clean-ups of this layer
// go on, at once in the service's folder, after a moment in a shared one.
TEST(PipeFolderLock, AnotherUsersLockHoldsNoServerUp) {
  // setpriv needs root to switch to another uid.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lock as another user";
  vqtest::TempRoot root;
  // 0755 lets the holder, running as another user, reach the run folders below the root.
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  // The holder opens both folders, so they must exist before it starts.
  ASSERT_TRUE(platform::paths::PrepareRunFolders());
  const platform::paths::ObjectName serviceName("\\\\.\\pipe\\HeldService", platform::paths::NameScope::Service);
  const platform::paths::ObjectName sharedName("\\\\.\\pipe\\HeldShared");
  const std::string serviceFolder = platform::paths::RunDir() + "/service";
  const std::string sharedFolder = platform::paths::RunDir() + "/pipe";
  // One process holds both locks (on its descriptors 3 and 4, so that its
  // kill frees them) and says so by making this file.
  const std::string handoff = root.At("/handoff");
  // The holder's uid has to create the file here; chmod after mkdir because the umask can strip
  // bits.
  ASSERT_EQ(::mkdir(handoff.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(handoff.c_str(), 0777), 0);
  const std::string held = handoff + "/held";
  // The shell runs as uid and gid 65534 with no groups; exec sleep keeps descriptors 3 and 4, and
  // so both locks, in one process that SIGKILL ends.
  vqtest::ChildProcess holder({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
                               "-c",
                               "exec 3<\"$0\" 4<\"$1\" && flock 3 && flock 4 && : > \"$2\" && exec sleep 600", serviceFolder,
                               sharedFolder, held});
  // Waits until both locks are held before the server starts.
  ASSERT_TRUE(vqtest::Eventually([&] { return vqtest::PathExists(held); }));

  platform::Event done{platform::Event::Reset::Manual};
  // ~0u marks "not returned yet", so a thread still stuck is never read as success 0.
  std::atomic<uint32_t> created{~0u}, removed{~0u};
  std::thread server([&] {
    platform::pipe::PipeServer service;
    created = service.Create(serviceName, 0666);
    removed = platform::pipe::RemoveStale(sharedName);
    done.Set();
  });  // the destructor's clean-up runs in the thread too
  // Eventually bounds the wait; a thread blocked on a lock leaves ended false.
  const bool ended = vqtest::Eventually([&] { return done.IsSet(); });
  // Killing the holder frees the locks, so a stuck thread can still finish and join cannot hang.
  holder.Signal(SIGKILL);  // lets a held-up thread end either way
  server.join();
  EXPECT_TRUE(ended) << "a folder lock of another user held the server up";
  EXPECT_EQ(created.load(), 0u);
  EXPECT_EQ(removed.load(), 0u);
}

}  // namespace
