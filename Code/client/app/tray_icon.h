// The tray icon 1000 and what it shows of the tunnel service's status: the
// icon and the tip "<product title> - <status text>", and a balloon for
// each change of status, which carries the reason of a drop when the
// tunnel service gave one. UI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace client {

class ClientApp;

class TrayIcon {
 public:
  explicit TrayIcon(ClientApp& app) : app_(app) {}

  // AddTrayIcon: icon 102 with the disconnected tip.
  void Add();
  // After the shell's tray came back: added again, then brought up to date.
  void ReAdd();
  // UpdateTrayIcon, on every status tick.
  void Update();
  void Remove();
  // The reason the service is reconnecting. While the tray still shows
  // "Connected" it waits for the status change it explains; else it is
  // shown at once with the status.
  void ShowReconnectReason(const std::string& reason);

 private:
  void ShowStatusBalloon(const std::string& statusText);

  ClientApp& app_;
  // Initially the status a window starts with; the counters of the last tick.
  int previousStatus_ = 1;
  uint32_t previousReceived_ = 0;
  uint32_t previousSent_ = 0;
  std::string previousText_;
  std::string pendingReason_;
};

}  // namespace client
