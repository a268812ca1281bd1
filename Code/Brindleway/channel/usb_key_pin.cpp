/*
 * Reads the certificate settings while impersonating the desktop user, picks the provider name
 * from them, then passes the record's secret2 to SetUsbKeyPin and turns its failure kind into this
 * step's code.
 */
#include "Brindleway/channel/usb_key_pin.h"

#include <string>

#include "platform/process/user_context.h"
#include "Brindleway/common/constants.h"
#include "support/cert_settings.h"
#include "support/event_codes.h"
#include "support/impersonation.h"
#include "support/registry_helpers.h"
#include "support/text_convert.h"

namespace brindleway {

int UsbKeyPinStep(const conn_info& info) {
  CertSettings settings{};
  const int impersonating = ImpersonateExplorerUser();
  ReadCertSettings(settings, PRODUCT_SETTINGS_KEY);
  // Reverts only when the impersonation took effect; the settings are read either way.
  if (impersonating != 0) platform::process::RevertToSelf();
  std::string provider;
  if (settings.IsUseDefaultCert == 0) {
    provider = Utf8ToAnsi(settings.CSPName);
  } else {
    // When the default certificate is chosen but no default provider is named, the built-in
    // USB_KEY_PROVIDER_NAME is used.
    provider = settings.DefaultCSPName.empty() ? std::string(USB_KEY_PROVIDER_NAME)
                                               : Utf8ToAnsi(settings.DefaultCSPName);
  }
  UsbKeyPinFailure failure = UsbKeyPinFailure::None;
  if (SetUsbKeyPin(provider, info.secret2, &failure) != 0) return 0;
  return failure == UsbKeyPinFailure::Provider ? VQ_ERR_USB_KEY_NOT_FOUND : VQ_ERR_USB_KEY_PIN;
}

}  // namespace brindleway
