/*
 * Keeps the tray icon, its tip and its balloons in step with the channel status, which Update
 * reads from the app along with the status block's packet counters. Update remembers the last
 * status, text and counters: the busy icon shows only while a counter changed since the previous
 * call, and a balloon only when the status changed. A reconnect reason waits in pendingReason_ and
 * is added to the next balloon, which then gets the warning icon.
 */
#include "client/app/tray_icon.h"

#include <string>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/report_state.h"

namespace client {
namespace {

// The tip takes the status text cut to this many UTF-16 units.
constexpr size_t kStatusTextUnits = 64;

std::string Tip(platform::ui::UiHost& host, uint32_t textId, std::string* text = nullptr) {
  // The status text is loaded cut to 64 UTF-16 units. The tip is "<product title> - <status
  // text>".
  std::string status = host.LoadString(textId, kStatusTextUnits);
  std::string tip = std::string(kProductTitle) + " - " + status;
  if (text) *text = std::move(status);
  return tip;
}

// Icon and status text (string entry) of a status; at 4, whether packets
// moved since the last tick picks the busy icon.
struct TrayLook {
  int icon;
  uint32_t textId;
};

TrayLook TrayLookFor(int status, bool trafficMoved) {
  switch (status) {
    case kStatusClosing: return {kTrayIconClosing, IDS_DISCONNECTING};
    case kStatusDisconnected: return {kTrayIconDisconnected, IDS_DISCONNECTED};
    case kStatusConnecting: return {kTrayIconConnecting, IDS_CONNECTING};
    case kStatusReconnecting: return {kTrayIconConnecting, IDS_RECONNECTING};
    // Connected shows the busy icon when either counter differs from the previous Update.
    case kStatusConnected: return {trafficMoved ? kTrayIconTraffic : kTrayIconConnected, IDS_CONNECTED};
    default: return {kTrayIconDisconnected, IDS_UNKNOWN};
  }
}

}  // namespace

void TrayIcon::Add() {
  // Add records the text but not previousStatus_, so the next Update still compares against the
  // last status it saw.
  app_.Host().SetTrayIcon(kTrayIconDisconnected, Tip(app_.Host(), IDS_DISCONNECTED, &previousText_));
}

void TrayIcon::ReAdd() {
  // The icon is first re-added with the disconnected look, then Update sets the current one right
  // away.
  app_.Host().RemoveTrayIcon();
  Add();
  Update();
}

void TrayIcon::Remove() { app_.Host().RemoveTrayIcon(); }

void TrayIcon::Update() {
  platform::ui::UiHost& host = app_.Host();
  const int status = app_.GetChannelStatus();
  const StatusBlock& block = app_.Link().Status();
  const uint32_t received = block.GetStatusPacketsReceived();
  const uint32_t sent = block.GetStatusPacketsSent();
  // Example: received 120 and 120, sent 80 then 85, so moved is true and a connected channel shows
  // the busy icon.
  const bool moved = received != previousReceived_ || sent != previousSent_;

  const TrayLook look = TrayLookFor(status, moved);
  std::string text;
  host.SetTrayIcon(look.icon, Tip(host, look.textId, &text));
  if (status == kStatusConnected) app_.Reports().hostCheckBalloon = false;
  if (status != previousStatus_) {
    // A reason that came before a new connection has nothing left to explain.
    if (status == kStatusConnected) pendingReason_.clear();
    ShowStatusBalloon(text);
  }

  previousStatus_ = status;
  previousText_ = std::move(text);
  previousReceived_ = received;
  previousSent_ = sent;
}

void TrayIcon::ShowReconnectReason(const std::string& reason) {
  pendingReason_ = reason;
  // While connected, the reason waits for the next status change. Otherwise it is shown now with
  // the last status text.
  if (previousStatus_ != kStatusConnected) ShowStatusBalloon(previousText_);
}

void TrayIcon::ShowStatusBalloon(const std::string& statusText) {
  if (pendingReason_.empty()) {
    app_.Host().ShowBalloon(kProductTitle, statusText, platform::ui::BalloonIcon::Info);
    return;
  }
  app_.Host().ShowBalloon(kProductTitle, statusText + "\n" + pendingReason_, platform::ui::BalloonIcon::Warning);
  // Cleared once shown, so each reason appears in one balloon only.
  pendingReason_.clear();
}

}  // namespace client
