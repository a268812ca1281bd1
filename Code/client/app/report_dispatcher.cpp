// A report's road through the dispatcher:
//   length check of its type -> reply [type] -> by type: VQ_NOTIFY by its
//   sub-code (preferred gateway, host-check failure, the switch query,
//   portal URL and menu title, server text, gateway credential), VQ_EVENT
//   by the event table, else the default handling of an error code
//   (preferred switch, stored list, then the code's text), VQ_PASSWORD_RESULT,
//   VQ_SMS_EVENT; anything else only [type].
#include "client/app/report_dispatcher.h"

#include <cstring>
#include <string>
#include <utility>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/connect_launcher.h"
#include "client/app/main_window.h"
#include "client/app/password_requests.h"
#include "client/app/portal_url.h"
#include "client/app/preferred_gateways.h"
#include "client/app/sms_auth.h"
#include "client/app/top_most_message.h"
#include "client/app/update_trigger.h"
#include "client/ui/login_dialog.h"
#include "client/ui/pending_profile.h"
#include "platform/ui/win32_ui.h"
#include "support/conn_info.h"
#include "support/event_codes.h"
#include "support/log.h"
#include "support/text_convert.h"
#include "support/ui_language.h"
#include "support/wire.h"

namespace client {
namespace {

namespace ui = platform::ui;

// The value Event hands to SetSessionState when the service reports VQ_ERR_SESSION_EXPIRED.
constexpr int32_t kSessionExpiredState = -12;

// The text of a report: the bytes after [type][sub], up to a terminator.
std::string ReportText(const std::vector<uint8_t>& request) {
  // Callers reach this only for VQ_NOTIFY reports, which MinimumLength holds to at least 2 bytes.
  // strnlen stops at the report's end when no terminator came, so [type][sub]'a''b' gives "ab",
  // just as [type][sub]'a''b'0 does.
  const char* text = reinterpret_cast<const char*>(request.data() + 2);
  return std::string(text, strnlen(text, request.size() - 2));
}

// The bytes a report needs before its fields are read. A prefer-server notify holds two 4-byte
// values at offsets 2 and 6 (10 bytes), and a reconnecting notify one code at offset 2 (6 bytes).
// Events, password results and SMS events hold one value at offset 1 (5 bytes). The size checks
// keep a 1-byte notify from reading request[1]; it gets 2 and is refused.
size_t MinimumLength(const std::vector<uint8_t>& request) {
  switch (request[0]) {
    case VQ_NOTIFY:
      if (request.size() >= 2 && request[1] == VQ_NOTIFY_PREFER_SERVER) return 10;
      if (request.size() >= 2 && request[1] == VQ_NOTIFY_RECONNECTING) return 6;
      return 2;
    case VQ_EVENT:
    case VQ_PASSWORD_RESULT:
    case VQ_SMS_EVENT: return 5;
    default: return 1;
  }
}

// Copies the four bytes as they lie, with no byte-order conversion, so addresses stay in network
// order as IsProxIP and AddPreferServIPandPort take them. memcpy avoids an unaligned read.
uint32_t RawU32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// One object per report. It reads and sets the flags of app.Reports(), which the preferred-gateway
// switch and the main window share.
class Dispatch {
 public:
  Dispatch(ClientApp& app) : app_(app), state_(app.Reports()) {}

  // The reply always starts with the report's type. Handlers that answer grow it to
  // [type][sub][u32]; a report shorter than its minimum gets the type byte alone.
  std::vector<uint8_t> Run(const std::vector<uint8_t>& request) {
    std::vector<uint8_t> reply{request[0]};
    if (request.size() < MinimumLength(request)) {
      LogPrint(LOG_ERR, "Report of type %d too short (%d bytes), ignored\n", request[0],
               static_cast<int>(request.size()));
      return reply;
    }
    switch (request[0]) {
      case VQ_NOTIFY: Notify(request, reply); break;
      case VQ_EVENT: Event(wire::GetU32(&request[1])); break;
      case VQ_PASSWORD_RESULT: PasswordResult(wire::GetU32(&request[1])); break;
      case VQ_SMS_EVENT: CSmsAuth(app_).ProcessBrindlewayCommand(wire::GetU32(&request[1])); break;
      default: break;
    }
    return reply;
  }

 private:
  // Runs fn later on the UI thread. Posted lambdas take the app by reference and everything else
  // by copy, because this dispatcher has returned by the time they run.
  void Post(std::function<void()> fn) { app_.Host().Post(std::move(fn)); }

  void Notify(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
    switch (request[1]) {
      case VQ_NOTIFY_PREFER_SERVER: PreferServer(request, reply); break;
      case VQ_NOTIFY_HOST_CHECK_FAILED: HostCheckFailed(); break;
      case VQ_NOTIFY_QUERY_PROX: {
        const std::optional<bool> detects = app_.Login().PendingDetectsProximity();
        // A pending connection whose detection is unknown (nullopt) does not count as busy here.
        // Only an explicit "does not detect", a running switch or a finished switch answers 1.
        const bool busy = (detects && !*detects) || state_.processProxIp || state_.proxSwitchDone;
        reply.resize(6);
        reply[1] = VQ_NOTIFY_QUERY_PROX;
        wire::PutU32(&reply[2], busy ? 1 : 0);
        break;
      }
      case VQ_NOTIFY_URL:
        // The limit counts the whole report, the two header bytes included.
        if (request.size() > kMaxUrlReport) {
          LogPrint(LOG_ERR, "URL length invalid");
          break;
        }
        state_.SetPortalUrl(ReportText(request));
        state_.urlPending = true;
        break;
      case VQ_NOTIFY_URL_TITLE: UrlTitle(request); break;
      case VQ_NOTIFY_SERVER_TEXT: ServerText(request); break;
      case VQ_NOTIFY_RECONNECTING: ReconnectReason(wire::GetU32(&request[2])); break;
      case VQ_NOTIFY_CREDENTIAL:
        // Refused whole, flag included: a cut cookie would serve nobody.
        if (request.size() > kMaxCredentialReport) {
          LogPrint(LOG_ERR, " Invalid message");
          break;
        }
        // The credential is stored in every case; only the flag that it is to be used depends on
        // the login not being USB-key-only.
        if (app_.Conn().auth_type != AUTH_TYPE_USB_KEY_ONLY) state_.useCredential = true;
        state_.SetGatewayCredential(ReportText(request));
        break;
      default: break;
    }
  }

  // Once a switch has connected, offered addresses are ignored and the reply stays [type]. Every
  // other offer reaches AddPreferServIPandPort, the address-0 end mark included. The reply carries
  // 1 only when IsProxIP lets the address through, since IsProxIP returns true for an address to
  // skip.
  void PreferServer(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
    if (state_.proxSwitchDone) {
      LogPrint(LOG_DEBUG, "ProcessProxIP,Use new IP Connected success!");
      return;
    }
    const uint32_t address = RawU32(&request[2]);
    const uint32_t port = RawU32(&request[6]);
    if (!app_.Preferred().IsProxIP(address)) {
      reply.resize(6);
      reply[1] = VQ_NOTIFY_PREFER_SERVER;
      wire::PutU32(&reply[2], 1);
    }
    app_.Preferred().AddPreferServIPandPort(address, port);
  }

  void HostCheckFailed() {
    state_.hostCheckBalloon = true;
    // The flag is set at once on this thread, while the tray icon and balloon change on the UI
    // thread.
    Post([&app = app_] {
      ui::UiHost& host = app.Host();
      host.RemoveTrayIcon();
      host.SetTrayIcon(kHostCheckTrayIcon, "");
      host.ShowBalloon(host.LoadString(IDS_HOST_CHECK_BALLOON_TITLE), host.LoadString(IDS_HOST_CHECK_BALLOON_TEXT),
                       ui::BalloonIcon::Error);
    });
  }

  void UrlTitle(const std::vector<uint8_t>& request) {
    if (request.size() > kMaxUrlTitleReport) {
      LogPrint(LOG_ERR, "URLTitle length invalid");
      return;
    }
    // Cleared before parsing so that a failed parse leaves no item marked as inserted. The titles
    // are stored even then, reset to empty by ParseUrlTitle.
    state_.portalItemInserted = false;
    ReportState::PortalTitles titles;
    const int parsed = ParseUrlTitle(ReportText(request), titles);
    state_.SetTitles(titles);
    if (parsed != 0) return;
    const std::string title = AnsiToUtf8(app_.UiLanguage() == LANGID_CHINESE_PRC ? titles.chinese : titles.english);
    state_.portalItemInserted = true;
    Post([&app = app_, title] {
      if (app.Window() != nullptr) app.Window()->InsertPortalItem(title, title);
    });
  }

  // A text that converts to empty shows no box.
  void ServerText(const std::vector<uint8_t>& request) {
    if (request.size() > kMaxServerTextReport) {
      LogPrint(LOG_ERR, " Invalid message");
      return;
    }
    // Shown as the host shows text: valid UTF-8 (a bad sequence becomes a
    // replacement character, never bytes the view cannot take).
    const std::string text = WideToUtf8(Utf8ToWide(ReportText(request)));
    if (!text.empty()) ShowTopMostMessage(app_, ui::BoxText(text), ui::MB_ICONERROR);
  }

  // Why the service is reconnecting, in the tray; a code without a text
  // leaves the status alone to speak.
  void ReconnectReason(uint32_t code) {
    const int32_t signedCode = static_cast<int32_t>(code);
    // Negative codes never reach the string table. A code whose string is empty only logs, leaving
    // the status as it is.
    const std::string text = signedCode < 0 ? std::string() : app_.Host().LoadString(code);
    if (text.empty()) {
      LogPrint(LOG_INFO, "Reconnecting after code %d\n", signedCode);
      return;
    }
    Post([&app = app_, text] {
      if (app.Window() != nullptr) app.Window()->ShowReconnectReason(text);
    });
  }

  void PasswordResult(uint32_t value) {
    if (value != VQ_PASSWORD_CHANGE_ALLOWED) {
      OnPasswordResult(app_, value);
      return;
    }
    // The gateway says so at every connect; the menu takes the item once.
    if (!state_.changePasswordItemInserted.exchange(true)) {
      Post([&app = app_] {
        if (app.Window() != nullptr) app.Window()->InsertChangePasswordItem();
      });
    }
  }

  void Event(uint32_t code) {
    switch (code) {
      case VQ_EVT_CONNECTED: Connected(); break;
      case VQ_ERR_TUNNEL_ROUTE:
        // The first route error of this state starts one more connect; any later one goes through
        // the default handling.
        if (!state_.event45Retried.exchange(true)) {
          app_.Launcher().PostStartConnect();
        } else {
          DefaultHandling(code);
        }
        break;
      case VQ_ERR_PROX_IP_RECONNECT:
        LogPrint(LOG_DEBUG, "Receive Prefer server ip reconnect!\n");
        // The set-up that brought the list has ended: the switch may open.
        if (state_.processProxIp) app_.Preferred().SetSwitchEvent();
        break;
      case VQ_EVT_HIDE_WINDOW:
        state_.loginHidden = true;
        Post([&app = app_] { HideLoginDialog(app); });
        break;
      case VQ_EVT_CERT_NOT_YET_VALID:
      case VQ_EVT_CERT_EXPIRED:
        Post([&app = app_, code] {
          app.Host().MessageBox(nullptr, app.Host().String(code), kProductTitle, ui::MB_YESNO, [&app](int answer) {
            if (answer == ui::IDNO && app.Window() != nullptr) app.Window()->OnCommand(ID_DISCONNECT);
          });
        });
        break;
      case VQ_ERR_SESSION_EXPIRED: app_.SetSessionState(kSessionExpiredState); break;
      default: DefaultHandling(code); break;
    }
  }

  void Connected() {
    // The key the login used is in: the USB-key watch starts from "present".
    const int mode = app_.GetLoginMode();
    if (mode == 1 || mode == 2) app_.SetUsbKeyValue(1);
    Post([&app = app_] { SavePendingProfile(app); });
    app_.Updates().SetGate();
    // Clearing processProxIp ends the running switch. SetSwitchEvent wakes its thread so it sees
    // that and ends; proxSwitchDone then makes later prefer-server offers be ignored.
    if (state_.processProxIp.exchange(false)) {
      state_.proxSwitchDone = true;
      app_.Preferred().SetSwitchEvent();
      LogPrint(LOG_DEBUG, " ProcessBrindlewayCommand :Close g_bProcessProxIP status \n");
    }
    // A later failed connect may try the stored list again.
    state_.proxListTried = false;
    // The URL as it is now: a later report may replace it before the UI
    // thread runs the open.
    if (state_.urlPending) {
      Post([url = state_.PortalUrl()] { OpenGatewayUrl(url); });
    }
  }

  // Three outcomes. While a switch runs, a failure only sets the switch event, and the thread
  // tries the next entry. With no switch, the stored list not yet tried and an entry in it, both
  // flags are set and the switch starts at once. Otherwise the pending profile is freed, the
  // dialog goes idle and the code's text is shown.
  void DefaultHandling(uint32_t code) {
    if (state_.processProxIp) {
      app_.Preferred().SetSwitchEvent();
      return;
    }
    if (!state_.proxListTried && app_.Preferred().AddPreferServIPandPort()) {
      state_.processProxIp = true;
      state_.proxListTried = true;
      app_.Preferred().ProcessPreferServIP(true);
      return;
    }
    Post([&app = app_] { app.Login().FreePending(); });
    Post([&app = app_] { SetLoginDialogIdle(app, true); });
    // These codes also set the update gate before any message.
    if (code == VQ_ERR_SERVER_TOO_NEW || code == VQ_ERR_UNKNOWN_MESSAGE || code == VQ_ERR_PROTOCOL_MISMATCH ||
        code == VQ_ERR_SERVER_TEXT) {
      app_.Updates().SetGate();
    }
    // This code shows no error box here.
    if (code == VQ_ERR_SERVER_TEXT) return;
    const int32_t signedCode = static_cast<int32_t>(code);
    const std::string text = signedCode < 0 ? std::string() : app_.Host().LoadString(code);
    // A code without a text would be an empty error box.
    if (text.empty()) {
      LogPrint(LOG_ERR, "Connect ended with code %d\n", signedCode);
    } else {
      ShowTopMostMessageOverLogin(app_, ui::BoxText(text, code), ui::MB_ICONERROR);
    }
    // Both flags are cleared so the next connect starts with no switch and an untried stored list.
    state_.proxListTried = false;
    state_.processProxIp = false;
  }

  ClientApp& app_;
  ReportState& state_;
};

}  // namespace

// Returns -1 unless "en=$", '&' and "zh=$" all occur. For "en=$Portal&zh=$X", start is 4 and the
// first '&' is at 10, so english is "Portal" if 6 ≤ kMaxEnglishTitle. The Chinese title runs from
// "zh=$"+4 to the end, converted to ANSI. A '&' before start or an over-long English part leaves
// english empty, and the result is still 0.
int ParseUrlTitle(std::string_view text, ReportState::PortalTitles& titles) {
  titles = {};
  const size_t en = text.find("en=$");
  const size_t amp = text.find('&');
  const size_t zh = text.find("zh=$");
  if (en == std::string_view::npos || amp == std::string_view::npos || zh == std::string_view::npos) return -1;
  const size_t start = en + 4;
  if (amp > start && amp - start <= kMaxEnglishTitle) titles.english = std::string(text.substr(start, amp - start));
  titles.chinese = Utf8ToAnsi(text.substr(zh + 4));
  return 0;
}

std::vector<uint8_t> ProcessBrindlewayCommand(ClientApp& app, const std::vector<uint8_t>& request) {
  // An empty report gets an empty reply, with not even a type byte.
  if (request.empty()) {
    LogPrint(LOG_ERR, "Null out buffer pointer\n");
    return {};
  }
  return Dispatch(app).Run(request);
}

}  // namespace client
