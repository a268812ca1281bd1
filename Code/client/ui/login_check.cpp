/*
 * Checks the login dialog's fields for one login mode and builds the connection record. Fitting,
 * Carried and Port each answer one question about a single field. CheckLogin asks them in the
 * order the user meets the fields and returns at the first failure, with a message and a field to
 * focus. Only a result that passed every check carries a filled conn, user and password.
 */
#include "client/ui/login_check.h"

#include <charconv>
#include <optional>

#include "client/cert/usb_key_user_name.h"
#include "client/ui/login_templates.h"
#include "support/cert_settings.h"
#include "support/registry_helpers.h"
#include "support/text_convert.h"

namespace client {
namespace {

// The text in the ANSI code page when it converts whole and fits a field
// of size bytes with its terminator.
std::optional<std::string> Fitting(const std::string& utf8, size_t size) {
  ConvertReport report;
  std::string ansi = Utf8ToAnsi(utf8, &report);
  // The size - 1 leaves room for the terminator, so a 64-byte user field takes at most 63 ANSI
  // bytes. A lossy conversion fails even when it would fit.
  if (!report.ok() || ansi.size() > size - 1) return std::nullopt;
  return ansi;
}

std::optional<uint32_t> Port(const std::string& text) {
  uint32_t port = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts no sign and no blanks, and the whole text must be used. "443" passes, and
  // "0443" passes as 443, but " 443", "443x" and "" all fail.
  const auto [at, error] = std::from_chars(text.data(), end, port);
  if (error != std::errc() || at != end || port == 0 || port > 65535) return std::nullopt;
  return port;
}

// Whether the ANSI code page carries every character of the text.
bool Carried(const std::string& utf8) {
  ConvertReport report;
  Utf8ToAnsi(utf8, &report);
  return report.ok();
}

LoginCheck Failed(uint32_t message, int focus) {
  LoginCheck check;
  check.message = message;
  check.focus = focus;
  return check;
}

// The USB key's provider as the stored choice names it.
std::string ProviderName(const CertSettings& settings) {
  if (settings.IsUseDefaultCert != 0) {
    // If the stored default provider name is empty, USB_KEY_PROVIDER_NAME is used instead.
    return settings.DefaultCSPName.empty() ? std::string(USB_KEY_PROVIDER_NAME) : settings.DefaultCSPName;
  }
  return settings.CSPName;
}

// The key's certificate and the PIN: 0, or the message.
uint32_t CheckUsbKey(const std::string& ansiPin) {
  CertSettings settings;
  ReadCertSettings(settings, PRODUCT_SETTINGS_KEY);
  const std::string provider = Utf8ToAnsi(ProviderName(settings));
  const platform::crypto::CertContextPtr cert =
      settings.IsUseDefaultCert != 0 ? FindCertByCspName(provider) : FindCertBySettings(settings);
  if (!cert) return IDS_NO_USB_KEY;
  // A result of 0 from SetUsbKeyPin means the key's provider did not take the PIN.
  if (SetUsbKeyPin(provider, ansiPin) == 0) return IDS_BAD_PIN;
  return 0;
}

}  // namespace

size_t AnsiBytes(std::string_view utf8) { return Utf8ToAnsi(utf8).size(); }

LoginCheck CheckLogin(const LoginFields& fields, int mode) {
  const bool usbKeyOnly = mode == 2;
  const bool usbKey = mode == 1 || mode == 2;

  // Fitting runs first, but the code-page check on the next line returns first. So a server name
  // the code page cannot carry reports the code page, not IDS_BAD_SERVER.
  const std::optional<std::string> host = Fitting(fields.server, conn_info::kHostSize);
  if (!Carried(fields.server)) return Failed(IDS_PASSWORD_NOT_IN_CODE_PAGE, IDC_LOGIN_SERVER);
  if (fields.server.empty() || !host) return Failed(IDS_BAD_SERVER, IDC_LOGIN_SERVER);
  const std::optional<uint32_t> port = Port(fields.port);
  if (!port) return Failed(IDS_BAD_PORT, IDC_LOGIN_PORT);

  std::string user = fields.user;
  std::string password = fields.password;
  if (usbKeyOnly) {
    // In key-only mode the typed user name and password are replaced by the key's name and the
    // fixed password.
    if (GetUsbKeyUserName(user) != 0) return Failed(IDS_NO_USB_KEY, 0);
    password = kUsbKeyOnlyPassword;
  }
  // The key's own name is the key's fault, not the user's typing.
  if (!usbKeyOnly) {
    if (!Carried(user)) return Failed(IDS_PASSWORD_NOT_IN_CODE_PAGE, IDC_LOGIN_USER);
    if (!Carried(password)) return Failed(IDS_PASSWORD_NOT_IN_CODE_PAGE, IDC_LOGIN_PASSWORD);
  }
  const std::optional<std::string> ansiUser = Fitting(user, conn_info::kUserSize);
  // In key-only mode, an empty or oversized name comes from the key, so the message names the key
  // and the focus stays where it is.
  if (user.empty() || !ansiUser) {
    return usbKeyOnly ? Failed(IDS_NO_USB_KEY, 0) : Failed(IDS_NO_USER, IDC_LOGIN_USER);
  }
  const std::optional<std::string> ansiPassword = Fitting(password, conn_info::kSecretSize);
  if (password.empty() || !ansiPassword) return Failed(IDS_NO_PASSWORD, IDC_LOGIN_PASSWORD);

  LoginCheck check;
  // Modes 1 and 2 also check the PIN and the key; mode 0 and mode 3 skip this block.
  if (usbKey) {
    if (!Carried(fields.pin)) return Failed(IDS_PASSWORD_NOT_IN_CODE_PAGE, IDC_LOGIN_PIN);
    const std::optional<std::string> pin = Fitting(fields.pin, conn_info::kSecretSize);
    if (fields.pin.empty() || !pin) return Failed(IDS_NO_PIN, IDC_LOGIN_PIN);
    if (const uint32_t message = CheckUsbKey(*pin)) return Failed(message, IDC_LOGIN_PIN);
    // The record holds the PIN in its ANSI form, after the key has taken it.
    check.conn.secret2 = *pin;
    check.conn.init |= CONN_FLAG_USB_KEY;
  }
  check.conn.port = *port;
  check.conn.host = *host;
  check.conn.user = *ansiUser;
  check.conn.secret1 = *ansiPassword;
  check.conn.auth_type = usbKeyOnly ? AUTH_TYPE_USB_KEY_ONLY : AUTH_TYPE_PASSWORD;
  // These keep the UTF-8 texts for the pending profile: as typed, or in mode 2 the key's name and
  // kUsbKeyOnlyPassword.
  check.user = std::move(user);
  check.password = std::move(password);
  return check;
}

}  // namespace client
