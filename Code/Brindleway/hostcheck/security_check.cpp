/*
 * Runs the gateway's host check for the channel session. The MD5 of the local script package is
 * compared with the digest the gateway announced, and a differing package is received, checked
 * against that digest and stored. The package is then unpacked into the script file, which runs
 * with the channel user's rights, and its result file goes back to the gateway before the verdict
 * is awaited. m_lock guards the check state and both digests; EnterState lets one loading or
 * unpacking step hold the state at a time, and m_passLock lets one set-up pass run at a time.
 */
#include "Brindleway/hostcheck/security_check.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Brindleway/common/constants.h"
#include "Brindleway/common/debug_trace.h"
#include "Brindleway/common/gui_reports.h"
#include "Brindleway/hostcheck/host_check_messages.h"
#include "Brindleway/hostcheck/host_check_unpack.h"
#include "platform/paths/paths.h"
#include "platform/process/script_runner.h"
#include "platform/process/user_context.h"
#include "support/channel_user.h"
#include "support/log.h"
#include "support/registry_helpers.h"

namespace brindleway {
namespace {

// Capacity for the interpreter's path, as the other settings texts.
constexpr uint32_t kInterpreterCapacity = 260;

// The gateway's script runs with the rights of the user whose client opened
// the channel, never with root's: nothing when that is root or nobody is
// known (whoever asks the service for status is not that user).
std::optional<uid_t> ScriptUser(const char* script) {
  // When ChannelUser gives nothing, nothing passes through; only a known uid of 0 is refused here.
  const std::optional<uid_t> uid = ChannelUser();
  if (uid && *uid == 0) {
    LogPrint(LOG_ERR, "The channel was opened by root: %s is not run with root's rights\n", script);
    return std::nullopt;
  }
  return uid;
}

std::string ScriptInterpreter() {
  std::string value;
  uint32_t size = kInterpreterCapacity;
  // size goes in as the capacity, and a failed read or an empty value falls back to the default
  // interpreter.
  if (RegReadProductValue(kScriptInterpreterValue, value, size) == 0 && !value.empty()) return value;
  return kDefaultScriptInterpreter;
}

}  // namespace

int64_t CheckCyclePeriodMs(int32_t minutes) {
  // The value is widened before the multiply, so even the largest int32 fits. 10 minutes gives
  // 600000 ms, a value below kMinCheckCycleMinutes is first raised to it, and the product is
  // capped at kMaxCheckCycleMs.
  const int64_t ms = static_cast<int64_t>(std::max(minutes, kMinCheckCycleMinutes)) * 60000;
  return std::min(ms, kMaxCheckCycleMs);
}

// An empty folder in env means the module's directory and a null clock means the system clock;
// both are read from m_env after the move.
CSecurityCheck::CSecurityCheck(SecurityCheckEnv env)
    : m_env(std::move(env)),
      m_folder(m_env.folder.empty() ? platform::paths::ModuleDir() : m_env.folder),
      m_clock(m_env.clock != nullptr ? *m_env.clock : platform::SystemClock()) {}

CSecurityCheck::~CSecurityCheck() { StopHostCheckCycle(); }

void CSecurityCheck::SetCheckLink(CChannelSession* session) {
  // A null session leaves the stored link as it is.
  if (session != nullptr) m_pLink.store(session);
}

bool CSecurityCheck::EnterState(int state) {
  std::lock_guard<std::mutex> lock(m_lock);
  // If another step holds the state, this fails instead of waiting; the caller must call
  // LeaveState once done.
  if (m_iCheckState != CHECK_STATE_IDLE) return false;
  m_iCheckState = state;
  return true;
}

void CSecurityCheck::LeaveState() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_iCheckState = CHECK_STATE_IDLE;
}

int CSecurityCheck::CheckState() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_iCheckState;
}

Md5Digest CSecurityCheck::AnnouncedDigest() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_announcedDigest;
}

int CSecurityCheck::OnHostCheckDigest(const uint8_t* digest, int start) {
  if (digest == nullptr) return -1;
  Md5Digest announced{};
  // digest must point at a whole Md5Digest's worth of bytes.
  std::copy(digest, digest + announced.size(), announced.begin());
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (announced != m_announcedDigest) {
      m_announcedDigest = announced;
      changed = true;
    }
  }
  // Only a changed digest with start 1 asks for a run. The set-up passes 0, so recording its
  // digest never starts one, and a keep-alive that repeats the same digest does nothing.
  if (changed && start == 1) RequestOnDemandRun();
  return 0;
}

int CSecurityCheck::GetVBSMD5(CChannelSession& link, uint8_t* digest) {
  if (digest == nullptr) return -1;
  LogPrint(LOG_INFO, "Get VBS MD5 begin!\n");
  const int result = WaitHostCheckDigest(link);
  if (result == 0) {
    // On success the digest copied out is the one the session holds; the skipped code is returned
    // like any other.
    std::memcpy(digest, link.m_hostCheckDigest.data(), link.m_hostCheckDigest.size());
    LogPrint(LOG_INFO, "Get VBS MD5 Success!");
  } else if (result == VQ_ERR_HOST_CHECK_SKIPPED) {
    LogPrint(LOG_INFO, "Do not need to get VBS MD5!");
  } else {
    LogPrint(LOG_ERR, "Get VBS MD5 Error! nResult = %d\n", result);
  }
  return result;
}

int CSecurityCheck::RunSetupCheck(CChannelSession& channel, bool* scriptFailed) {
  std::lock_guard<std::mutex> pass(m_passLock);
  if (scriptFailed) *scriptFailed = false;
  // Start 0 records the announced digest without asking for a run, before the load compares
  // against it.
  OnHostCheckDigest(channel.m_hostCheckDigest.data(), 0);
  SetCheckCycle(static_cast<int32_t>(channel.m_dwHostCheckCycle));
  // A script that could not be fetched leaves the one we have; the run
  // and the gateway's verdict decide.
  LoadVBSFromServer(channel, AnnouncedDigest(), 0);
  // A close during the set-up ends the run at once, not after the script's
  // five minutes.
  if (channel.Cancelled()) return -1;
  if (const int r = ProcessVBS(0, channel.CancelEvent()); r != 0) {
    LogPrint(LOG_ERR, "ProcessVBS failed\n");
    if (scriptFailed) *scriptFailed = true;
    return r;
  }
  // A result that can't be sent returns 0, the same as a verdict of 0, after any error file is
  // reported.
  if (SendCheckResult(channel) != 0) {
    ReportHostCheckError();
    return 0;
  }
  const int verdict = WaitHostCheckVerdict(channel);
  if (verdict == 0) ReportHostCheckError();
  return verdict;
}

int CSecurityCheck::LoadVBSFromServer(CChannelSession& link, const Md5Digest& announced, int ownLink) {
  if (!EnterState(CHECK_STATE_LOADING)) return -1;
  // Idle returns the state to idle on every return below, including the early one when the digests
  // match.
  struct Idle {
    CSecurityCheck& check;
    ~Idle() { check.LeaveState(); }
  } idle{*this};

  // Our digest is taken afresh every time; one that can't be computed
  // matches nothing, so a missing or unreadable file is fetched again.
  const std::optional<Md5Digest> local = m_folder.Md5(kScriptDataFile, kMaxHostCheckScriptBytes);
  if (!local) LogPrint(LOG_ERR, "Can't Get Pre MD5 of VBS data file !\n");
  LogPrint(LOG_INFO, " LoadVBSFromServer begin  \n");
  const bool same = local && *local == announced;
  if (same) LogPrint(LOG_INFO, " VBD file is same local!\n");
  // The gateway is told 1 when the local package matches and 0 otherwise; only a 0 goes on to
  // receive.
  SendMD5Result(link, same ? 1 : 0, ownLink);
  if (same) return 0;

  const int received =
      ReceiveHostCheckScript(link, [&] { return StoreScript(link.m_hostCheckScript, announced); });
  // The file holds it now.
  std::vector<uint8_t>().swap(link.m_hostCheckScript);
  return received == 0 ? 0 : -1;
}

bool CSecurityCheck::StoreScript(const std::vector<uint8_t>& bytes, const Md5Digest& announced) {
  // Only the script the gateway announced replaces the one we have.
  const std::optional<Md5Digest> digest = Md5OfBytes(bytes);
  // A digest that can't be computed counts as a mismatch, so the received bytes are dropped and
  // the stored package stays.
  if (!digest || *digest != announced) {
    LogPrint(LOG_ERR, "The received %s is not the script the gateway announced\n", kScriptDataFile);
    return false;
  }
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The package is written through kScriptDataTempFile with mode 0600.
  if (!m_folder.Replace(kScriptDataFile, data, 0600, kScriptDataTempFile)) {
    LogPrint(LOG_ERR, "The file %s was not opened dErro =%d\n", kScriptDataFile, errno);
    return false;
  }
  return true;
}

int CSecurityCheck::SendMD5Result(CChannelSession& link, int same, int ownLink) {
  const std::optional<WireBytes> message = BuildDigestAnswer(static_cast<uint32_t>(same), ownLink != 0,
                                                             link.m_dwSessionId);
  if (!message) return VQ_ERR_SEND;
  DebugTrace(TRACE_SETUP, "SendMD5Result nReultMD5=%d\n", same);
  const int result = SendChannelData(link, message->data(), message->size());
  // The state moves only for an own link, even when the send failed.
  if (ownLink != 0) link.m_iState = NEG_STATE_HOST_CHECK_DIGEST;
  return result;
}

int CSecurityCheck::ProcessVBS(int /*unused*/, const platform::Event* stop) {
  LogPrint(LOG_INFO, "ProcessVBS Begin \n");
  // Only unpacking holds the Running state; it is released before the script runs, so a load can
  // enter while the script runs.
  if (!EnterState(CHECK_STATE_RUNNING)) return -1;
  const int unpacked = Unpack();
  LeaveState();
  if (unpacked != 0) return -1;
  // A non-zero exit, a time-out or a stop all become -1.
  return RunSecurityScript(stop) == -1 ? -1 : 0;
}

int CSecurityCheck::Unpack() {
  const platform::UniqueFd data = m_folder.OpenRead(kScriptDataFile);
  if (!data.valid()) {
    LogPrint(LOG_ERR, "The file %s was not opened\n", kScriptDataFile);
    return -1;
  }
  const std::optional<std::string> text = UnpackScript(data.get());
  if (!text) {
    LogPrint(LOG_ERR, "Unpack %s failed\n", kScriptDataFile);
    return -1;
  }
  // The unpacked text replaces the script file through kUnzipTempFile with mode 0644.
  if (!m_folder.Replace(kScriptFile, *text, 0644, kUnzipTempFile)) {
    LogPrint(LOG_ERR, "Replace Old VBS File= %s  failed ,Error= \n", kScriptFile);
    return -1;
  }
  return 0;
}

int CSecurityCheck::RunSecurityScript(const platform::Event* stop) {
  // The script gets the result and log file names as its arguments, and only an exit code of 0
  // counts as success.
  return RunScriptAsUser(kScriptFile, {kCheckResultFile, kCheckLogFile}, stop) != 0 ? -1 : 0;
}

int CSecurityCheck::RunScriptAsUser(const char* script, const std::vector<std::string>& arguments,
                                    const platform::Event* stop) {
  if (script == nullptr || !m_folder.OpenRead(script).valid()) {
    LogPrint(LOG_ERR, "The file %s was not opened\n", script != nullptr ? script : "");
    return -1;
  }
  // A desktopUser function in env decides alone when it is set. Otherwise the channel's user is
  // used, and a missing uid or account ends the run.
  const std::optional<uid_t> uid = m_env.desktopUser ? m_env.desktopUser() : ScriptUser(script);
  const std::optional<platform::process::UserContext> user =
      uid ? platform::process::LookupUser(*uid) : std::nullopt;
  if (!user) {
    LogPrint(LOG_ERR, "No desktop user to run %s\n", script);
    return -1;
  }
  // The script's user may write only the files made for it, in a folder it
  // can't change: what the service reads back can't be a planted link.
  if (user->uid != ::geteuid() && !m_folder.IsGuarded()) {
    LogPrint(LOG_ERR, "The folder %s is open to other users\n", m_folder.Path());
    return -1;
  }
  // All three files are created for the script's user before anything starts, and any failure ends
  // the run.
  for (const char* name : {kHostCheckErrorFile, kCheckResultFile, kCheckLogFile}) {
    if (!m_folder.CreateFor(name, user->uid, user->gid)) {
      LogPrint(LOG_ERR, "Create file %s  failed\n", name);
      return -1;
    }
  }

  platform::process::ScriptCommand command;
  command.program = ScriptInterpreter();
  // The arguments run in this order: the script, the caller's arguments, then the fixed option.
  // The working directory is the folder.
  command.arguments.push_back(script);
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  command.arguments.push_back("//e:vbs");
  command.workDir = m_folder.Path();
  const platform::process::ScriptOutcome outcome =
      platform::process::RunScriptAs(command, *user, m_env.scriptLimitMs, stop != nullptr ? stop : &m_cycleEvent);
  switch (outcome.end) {
    case platform::process::ScriptEnd::Exited:
      // The script's own exit code is returned as it is; every other ending gives -1.
      return outcome.exitCode;
    case platform::process::ScriptEnd::TimedOut:
      LogPrint(LOG_ERR, "Security check script timed out after %d ms\n", m_env.scriptLimitMs);
      return -1;
    case platform::process::ScriptEnd::NotStarted:
      LogPrint(LOG_ERR, "Can't run %s with %s: %s\n", script, command.program, outcome.failure);
      return -1;
    case platform::process::ScriptEnd::Signalled:
    case platform::process::ScriptEnd::Cancelled:
      // A stop says nothing; a failure of the wait itself does.
      if (!outcome.failure.empty()) LogPrint(LOG_ERR, "Running %s failed: %s\n", script, outcome.failure);
      break;
  }
  return -1;
}

int CSecurityCheck::SendCheckResult(CChannelSession& link) {
  LogPrint(LOG_INFO, "Send Check Result begin\n");
  std::optional<std::string> result;
  // A missing result file sends an empty result; only one that exists but exceeds
  // kMaxCheckResultBytes fails here.
  if (m_folder.OpenRead(kCheckResultFile).valid()) {
    result = m_folder.Read(kCheckResultFile, kMaxCheckResultBytes);
    if (!result) {
      LogPrint(LOG_ERR, "%s is larger than %d bytes\n", kCheckResultFile, kMaxCheckResultBytes);
      return -1;
    }
  }
  const std::string bytes = result.value_or(std::string());
  const std::optional<std::vector<WireBytes>> messages = BuildCheckResultMessages(bytes);
  if (!messages) return VQ_ERR_SEND;
  // Messages go out in order, and the first failed send returns its code with the last sent digest
  // left unchanged.
  for (size_t i = 0; i < messages->size(); ++i) {
    const WireBytes& message = (*messages)[i];
    if (const int r = SendChannelData(link, message.data(), message.size()); r != 0) return r;
    if (i > 0) LogPrint(LOG_DEBUG, "has Send count =%d\n", i);
  }
  if (bytes.empty()) LogPrint(LOG_INFO, "No Content Check Result \n");
  LogPrint(LOG_INFO, "Send Host Check Result End\n");
  // What the gateway now knows: the cycle reports again only when it changes.
  const std::optional<Md5Digest> sent =
      Md5OfBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  std::lock_guard<std::mutex> lock(m_lock);
  m_lastResultDigest = sent;
  return 0;
}

int CSecurityCheck::WaitHostCheckVerdict(CChannelSession& link) {
  // The awaited flag is raised before the wait and cleared by mask after it, whatever the verdict.
  link.SetAwaitFlags(CChannelSession::kResponseAwaited, 0);
  const int verdict = WaitHostCheckAnswer(link);
  // No answer came: nothing is awaited any more.
  link.SetAwaitFlags(~CChannelSession::kResponseAwaited, 1);
  return verdict;
}

int CSecurityCheck::IsCheckResultChanged() {
  const std::optional<Md5Digest> digest = m_folder.Md5(kCheckResultFile, kMaxCheckResultBytes);
  // An unreadable or oversized result file counts as unchanged, and a readable one counts as
  // changed while no result has been sent yet.
  if (!digest) return 0;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_lastResultDigest && *m_lastResultDigest == *digest) return 0;
  LogPrint(LOG_INFO, "IsCheckResultChanged Is TRUE !\n");
  return 1;
}

int CSecurityCheck::ReportHostCheckError() {
  // Nothing is reported unless the error file has content; the GUI's reply is ignored and the
  // result is always 0.
  if (!m_folder.HasContent(kHostCheckErrorFile)) return 0;
  if (m_env.notifyHostCheckFailed) {
    m_env.notifyHostCheckFailed();
  } else {
    std::vector<uint8_t> reply;
    TransactGuiSub(VQ_NOTIFY_HOST_CHECK_FAILED, nullptr, 0, reply);
  }
  return 0;
}

}  // namespace brindleway
