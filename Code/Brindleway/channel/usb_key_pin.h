// The set-up's USB-key PIN step: the desktop user's certificate settings
// name the provider, which gets the connection record's PIN.
#pragma once

#include "Brindleway/channel/session_parts.h"
#include "support/conn_info.h"

namespace brindleway {

// 0 when the provider took the PIN; VQ_ERR_USB_KEY_PIN (99) when it
// refused it; VQ_ERR_USB_KEY_NOT_FOUND (100) when the provider could not
// be opened at all (the PIN was never tried).
int UsbKeyPinStep(const conn_info& info);

// The channel session's real USB-key part.
class ProviderUsbKeyPin final : public UsbKeyPin {
 public:
  int SetPin(const conn_info& info) override { return UsbKeyPinStep(info); }
};

}  // namespace brindleway
