/*
 * Carries the tunnel service's SMS authentication notices to the SMS dialog on the UI thread, and
 * forwards the user's code and requests for a new code to ServiceLink. ProcessBrindlewayCommand
 * logs a notice and posts OnStep to the UI host, run on a fresh CSmsAuth over the same app. OnStep
 * opens the dialog for a show notice and passes every other step to the dialog that is open.
 * ShowSmsAuthDialog opens the dialog modally over the login dialog, or restarts the one already
 * open.
 */
#include "client/app/sms_auth.h"

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/ui/login_dialog.h"
#include "client/ui/sms_auth_dialog.h"
#include "platform/ui/win32_ui.h"
#include "support/event_codes.h"
#include "support/log.h"

namespace client {

void CSmsAuth::ProcessBrindlewayCommand(uint32_t code) {
  switch (code) {
    case VQ_SMS_SHOW_DIALOG: LogPrint(LOG_DEBUG, "ShowSmsAuthDialog................\n"); break;
    case VQ_SMS_RESENT:
    case VQ_SMS_REAPPLY_LIMIT:
    case VQ_ERR_SMS_REQUEST_FAILED: LogPrint(LOG_DEBUG, "VQ_ERR_SMS_REQ_OK................\n"); break;
    case VQ_SMS_WRONG_CODE: LogPrint(LOG_ERR, "Ceritificate sms auth code error!\n"); break;
    default: break;
  }
  // Only the app pointer and code are captured: the posted call builds its own CSmsAuth, so it
  // does not depend on this object still existing when it runs.
  ClientApp* app = &app_;
  app_.Host().Post([app, code] { CSmsAuth(*app).OnStep(code); });
}

void CSmsAuth::OnStep(uint32_t code) {
  platform::ui::Dialog* d = app_.Host().FindDialog(IDD_SMS_AUTH);
  if (code == VQ_SMS_SHOW_DIALOG) {
    ShowSmsAuthDialog();
    return;
  }
  if (d == nullptr) {
    LogPrint(LOG_DEBUG, "Sms step %d with no SMS dialog open, dropped\n", static_cast<int>(code));
    return;
  }
  // VQ_SMS_NO_INPUT closes the idle dialog. Every other code reaches the dialog as WM_SMS_STEP
  // carrying the code.
  d->SendMessage(code == VQ_SMS_NO_INPUT ? WM_SMS_CLOSE_IDLE : WM_SMS_STEP, code);
}

int CSmsAuth::ShowSmsAuthDialog() {
  platform::ui::UiHost& host = app_.Host();
  // A second notice is a fresh exchange for the dialog that is open.
  if (platform::ui::Dialog* open = host.FindDialog(IDD_SMS_AUTH)) {
    open->SendMessage(WM_SMS_RESTART);
    open->BringForward();
    return -2;
  }
  // The login dialog is shown first so that it can own the SMS dialog. If none is found, login is
  // null and the dialog is opened without that owner.
  ShowLoginDialog(app_, false);
  platform::ui::Dialog* login = FindLoginDialog(host);
  if (host.OpenDialog(SmsAuthTemplate(), login, std::make_unique<SmsAuthLogic>(app_), platform::ui::Modality::Modal,
                      [](platform::ui::Dialog&, int result) {
                        LogPrint(LOG_DEBUG, "SMS Auth dialog ended with %d\n", result);
                      }) == nullptr)
    LogPrint(LOG_ERR, "Tamblin said: CSmsAuth::ShowSmsAuthDialog has exception...\n");
  // -2 on every path, whether or not the dialog opened.
  return -2;
}

void CSmsAuth::CloseSmsDialog() {
  if (platform::ui::Dialog* d = app_.Host().FindDialog(IDD_SMS_AUTH)) d->EndDialog(platform::ui::IDCANCEL);
}

int CSmsAuth::SendSmsAuthCodeToBrindleway(std::string_view code) { return app_.Link().SendSmsAuthCode(code); }

int CSmsAuth::ApplySmsAuthCode() { return app_.Link().SendSmsAuthRequest(); }

}  // namespace client
