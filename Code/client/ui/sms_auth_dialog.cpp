/*
 * Drives the SMS authentication dialog. The user types a received code; Verify sends it to the
 * service, Reapply asks for a new one, and each answer arrives later as a WM_SMS_STEP message.
 * wait_ records which request is outstanding: BeginWait and EndWait disable OK and Reapply and run
 * an answer timer meanwhile, and a step that fits no wait is dropped. A one-second count-down
 * keeps Reapply off until countDown_ runs out. Close stops both timers, resets that state and ends
 * the dialog with a result code; most exits also return the login dialog to idle.
 */
#include "client/ui/sms_auth_dialog.h"

#include <exception>

#include <fmt/printf.h>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/sms_auth.h"
#include "client/app/top_most_message.h"
#include "client/ui/change_password_dialog.h"
#include "client/ui/login_dialog.h"
#include "client/ui/login_templates.h"
#include "platform/ui/win32_ui.h"
#include "support/event_codes.h"
#include "support/log.h"
#include "support/text_convert.h"
#include "support/ui_language.h"

using namespace platform::ui;

namespace client {
namespace {

// The code edit's label ("Auth code:"), which names the field in a box.
constexpr int IDC_SMS_CODE_LABEL = kFirstLabelId;

// Every handler of the dialog: an exception ends in the log, never in the
// host's loop.
template <typename F>
void Guarded(const char* name, F&& f) {
  // A swallowed exception leaves any result the lambda was to set at its default, which callers
  // treat as failure.
  try {
    f();
  } catch (const std::exception&) {
    LogPrint(LOG_ERR, "Tamblin said: CSmsAuth::%s has exception...\n", name);
  }
}

}  // namespace

const DialogTemplate& SmsAuthTemplate() {
  static const DialogTemplate templ(
      IDD_SMS_AUTH,
      {
          {.kind = ControlKind::Label, .row = 0, .col = 0},
          {.id = IDC_SMS_CODE, .kind = ControlKind::Edit, .row = 0, .col = 1, .colSpan = 2},
          {.id = IDC_SMS_WRONG_CODE, .kind = ControlKind::Label, .row = 1, .col = 0, .colSpan = 3},
          {.id = IDOK, .kind = ControlKind::Button, .row = 2, .col = 1, .style = kDefaultButton},
          {.id = IDCANCEL, .kind = ControlKind::Button, .row = 2, .col = 2},
          {.id = IDC_SMS_NOTICE, .kind = ControlKind::Label, .row = 3, .col = 0, .colSpan = 2},
          {.id = IDC_SMS_REAPPLY, .kind = ControlKind::Button, .row = 3, .col = 2},
          {.id = IDC_SMS_HELP_TOGGLE, .kind = ControlKind::Button, .row = 4, .col = 0},
          {.id = IDC_SMS_MORE_HELP, .kind = ControlKind::Button, .row = 4, .col = 1},
          {.id = IDC_SMS_HELP_TEXT, .kind = ControlKind::Label, .row = 5, .col = 0, .rowSpan = 2, .colSpan = 3, .style = kMultiLine},
      });
  return templ;
}

void SmsAuthLogic::OnInit(Dialog& d) {
  Guarded("ShowSmsAuthDialog", [&] {
    d.Enable(IDC_SMS_REAPPLY, false);
    // The count-down starts at once, so Reapply is disabled from the moment the dialog opens.
    d.SetTimer(kSmsCountDownTimer, 1000);
    d.SetVisible(IDC_SMS_WRONG_CODE, false);
    d.SetVisible(IDC_SMS_HELP_TEXT, false);
    d.SetText(IDC_SMS_HELP_TOGGLE, ">>>");
    d.SetLimit(IDC_SMS_CODE, kSmsCodeChars);
    d.SetFocus(IDC_SMS_CODE);
  });
}

void SmsAuthLogic::OnCommand(Dialog& d, int id, int code) {
  // Only button clicks are handled; OK, Cancel and the help buttons all arrive this way.
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDOK: Verify(d); break;
    case IDCANCEL: Cancel(d); break;
    case IDC_SMS_REAPPLY: Reapply(d); break;
    case IDC_SMS_HELP_TOGGLE:
    case IDC_SMS_MORE_HELP: ToggleHelp(d); break;
    default: break;
  }
}

void SmsAuthLogic::OnTimer(Dialog& d, uint32_t id) {
  if (id == kSmsCountDownTimer) {
    StartCountDownProc(d);
  } else if (id == kSmsAnswerTimer && wait_ != Wait::None) {
    EndWait(d);
    ShowWrongCodeText(d, IDS_SMS_TIMEOUT);
  }
}

intptr_t SmsAuthLogic::OnMessage(Dialog& d, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case WM_SMS_CLOSE_IDLE:
      // Closes with result 0 and leaves the login password as typed.
      LoginIdle(false);
      Close(d, 0);
      return 1;
    case WM_SMS_STEP:
      Guarded("ProcessBrindlewayCommand", [&] { Step(d, static_cast<uint32_t>(wParam)); });
      return 1;
    case WM_SMS_RESTART:
      Restart(d);
      return 1;
    default:
      return 0;
  }
}

void SmsAuthLogic::StartCountDownProc(Dialog& d) {
  Guarded("StartCountDownProc", [&] {
    // taken is the value before the decrement: at countDown_ 1 the button shows 0, and on the next
    // tick taken is 0, so the button returns to its plain label.
    const int taken = countDown_--;
    if (taken < 1) {
      countDown_ = kSmsCountDownStart;
      d.KillTimer(kSmsCountDownTimer);
      d.SetText(IDC_SMS_REAPPLY, app_.Host().LoadString(IDS_REAPPLY));
      // A wait that runs keeps the button off; its end decides.
      if (wait_ == Wait::None) d.Enable(IDC_SMS_REAPPLY, true);
      return;
    }
    d.SetText(IDC_SMS_REAPPLY, ReapplyText(d, countDown_));
  });
}

std::string SmsAuthLogic::ReapplyText(Dialog&, int seconds) const {
  const std::string n = std::to_string(seconds);
  const std::string label = app_.Host().LoadString(IDS_REAPPLY);
  // Under LANGID_CHINESE_PRC the number is framed by fixed UTF-8 texts; otherwise 42 gives the
  // label followed by "(42s)".
  if (app_.UiLanguage() == LANGID_CHINESE_PRC) return label + "\xEF\xBC\x88" + n + "\xE7\xA7\x92\xEF\xBC\x89";
  return label + "(" + n + "s)";
}

void SmsAuthLogic::Verify(Dialog& d) {
  // Nothing happens while a request is outstanding.
  if (wait_ != Wait::None) return;
  const std::string code = d.Text(IDC_SMS_CODE);
  if (code.empty()) {
    ShowWrongCodeText(d, IDS_CODE_REQUIRED);
    d.SetFocus(IDC_SMS_CODE);
    return;
  }
  d.SetVisible(IDC_SMS_WRONG_CODE, false);
  // The service gets the code in the ANSI code page: one that loses a
  // character there would be another code, and refused unsent.
  ConvertReport report;
  // Only the report is used; the code itself is sent as it was read.
  Utf8ToAnsi(code, &report);
  if (!report.ok()) {
    LogPrint(LOG_ERR, "Sms auth code the code page cannot carry, not sent\n");
    ShowTopMostMessageFor(app_, IDD_SMS_AUTH,
                          BoxText(fmt::sprintf(app_.Host().LoadString(IDS_PASSWORD_NOT_IN_CODE_PAGE), FieldName(d)),
                                  IDS_PASSWORD_NOT_IN_CODE_PAGE),
                          MB_ICONERROR);
    d.SetFocus(IDC_SMS_CODE, true);
    return;
  }
  int sent = -1;
  // An exception leaves sent at -1, treated like a failed send.
  Guarded("SendSmsAuthCodeToBrindleway", [&] { sent = CSmsAuth(app_).SendSmsAuthCodeToBrindleway(code); });
  // The service never got the code (its box is shown): nothing to wait
  // for, the user may try again.
  if (sent != 0) return;
  BeginWait(d, Wait::Verify);
}

std::string SmsAuthLogic::FieldName(Dialog& d) const {
  // A label of "Auth code:" names the field "Auth code" in the message.
  std::string name = d.Text(IDC_SMS_CODE_LABEL);
  for (const std::string_view colon : {":", "\xEF\xBC\x9A"}) {  // ":" and the full-width "："
    if (name.ends_with(colon)) name.resize(name.size() - colon.size());
  }
  return name;
}

void SmsAuthLogic::Reapply(Dialog& d) {
  if (wait_ != Wait::None) return;
  // The count-down restarts before the request, so Reapply stays off for the full count even when
  // the send fails.
  d.Enable(IDC_SMS_REAPPLY, false);
  d.SetTimer(kSmsCountDownTimer, 1000);
  int sent = -1;
  Guarded("ApplySmsAuthCode", [&] { sent = CSmsAuth(app_).ApplySmsAuthCode(); });
  if (sent != 0) return;
  BeginWait(d, Wait::Reapply);
}

void SmsAuthLogic::Cancel(Dialog& d) {
  LoginIdle(false);
  // The dialog ends before the disconnect command is sent.
  Close(d, kSmsCancelled);
  app_.Link().SendDisconnectCommand();
}

void SmsAuthLogic::ToggleHelp(Dialog& d) {
  // The help text's visibility is the toggle's state; both buttons flip it.
  const bool show = !d.IsVisible(IDC_SMS_HELP_TEXT);
  d.SetText(IDC_SMS_HELP_TOGGLE, show ? "<<<" : ">>>");
  d.SetText(IDC_SMS_MORE_HELP, app_.Host().LoadString(show ? IDS_LESS_HELP : IDS_MORE_HELP));
  d.SetVisible(IDC_SMS_HELP_TEXT, show);
}

void SmsAuthLogic::Step(Dialog& d, uint32_t code) {
  // A step nobody waits for is dropped, as the next Verify or Reapply
  // would have reset the event it set.
  switch (wait_) {
    case Wait::Verify:
      // 27 answers only a request for a new code.
      if (code != VQ_SMS_RESENT) VerifyOutcome(d, code);
      break;
    case Wait::Reapply:
      // A wrong code answers only a Verify.
      if (code != VQ_SMS_WRONG_CODE) ReapplyOutcome(d, code);
      break;
    case Wait::None:
      LogPrint(LOG_DEBUG, "Sms step %d without a waiting request, dropped\n", static_cast<int>(code));
      break;
  }
}

void SmsAuthLogic::VerifyOutcome(Dialog& d, uint32_t code) {
  EndWait(d);
  if (code == VQ_SMS_ACCEPTED) {
    Close(d, kSmsVerified);
  } else if (code >= VQ_ERR_SMS_TIMEOUT && code <= VQ_ERR_SMS_REQUEST_FAILED) {
    LogPrint(LOG_DEBUG, "Tamblin said: sms auth error %d\n", static_cast<int>(code));
    Close(d, kSmsVerified);
    LoginIdle(true);
  } else if (code == VQ_SMS_WRONG_CODE) {
    ShowWrongCodeText(d, IDS_WRONG_AUTH_CODE);
    d.SetText(IDC_SMS_CODE, "");
    d.SetFocus(IDC_SMS_CODE);
  } else {
    LoginIdle(false);
    // Any other answer ends the dialog with its low 16 bits: 0x00010005 gives 5.
    Close(d, static_cast<int>(code & 0xFFFF));
  }
}

void SmsAuthLogic::ReapplyOutcome(Dialog& d, uint32_t code) {
  EndWait(d);
  LogPrint(LOG_ERR, "Tamblin said: sms auth reapply error %d\n", static_cast<int>(code));
  // A new code keeps the dialog open and only shows the notice.
  if (code == VQ_SMS_RESENT) {
    ShowWrongCodeText(d, IDS_REAPPLIED);
    return;
  }
  if (code == VQ_SMS_REAPPLY_LIMIT) {
    LoginIdle(true);
    Close(d, kSmsReapplied);
  } else if (code == VQ_ERR_SMS_REQUEST_FAILED) {
    LoginIdle(false);
    Close(d, kSmsReapplied);
  } else {
    LoginIdle(false);
    Close(d, static_cast<int>(code & 0xFFFF));
  }
}

void SmsAuthLogic::Restart(Dialog& d) {
  // A running wait is ended first so its answer timer stops and the buttons come back.
  if (wait_ != Wait::None) EndWait(d);
  countDown_ = kSmsCountDownStart;
  d.SetText(IDC_SMS_CODE, "");
  d.SetVisible(IDC_SMS_WRONG_CODE, false);
  d.SetText(IDC_SMS_REAPPLY, app_.Host().LoadString(IDS_REAPPLY));
  d.Enable(IDC_SMS_REAPPLY, false);
  d.SetTimer(kSmsCountDownTimer, 1000);
  d.SetFocus(IDC_SMS_CODE);
}

void SmsAuthLogic::BeginWait(Dialog& d, Wait wait) {
  wait_ = wait;
  d.Enable(IDOK, false);
  d.Enable(IDC_SMS_REAPPLY, false);
  d.SetTimer(kSmsAnswerTimer, kSmsAnswerWaitMs);
}

void SmsAuthLogic::EndWait(Dialog& d) {
  wait_ = Wait::None;
  d.KillTimer(kSmsAnswerTimer);
  d.Enable(IDOK, true);
  // Reapply comes back only once the count-down has run.
  d.Enable(IDC_SMS_REAPPLY, !d.HasTimer(kSmsCountDownTimer));
}

void SmsAuthLogic::ShowWrongCodeText(Dialog& d, uint32_t stringId) {
  d.SetText(IDC_SMS_WRONG_CODE, app_.Host().LoadString(stringId));
  d.SetVisible(IDC_SMS_WRONG_CODE, true);
}

void SmsAuthLogic::LoginIdle(bool clearPassword) {
  // The login dialog always goes idle; its password is emptied only on request and only if the
  // dialog is found.
  SetLoginDialogIdle(app_, true);
  if (!clearPassword) return;
  if (Dialog* login = FindLoginDialog(app_.Host())) login->SetText(IDC_LOGIN_PASSWORD, "");
}

void SmsAuthLogic::Close(Dialog& d, int result) {
  d.KillTimer(kSmsCountDownTimer);
  d.KillTimer(kSmsAnswerTimer);
  // The state is reset so that an answer or timer after Close finds no wait outstanding.
  countDown_ = kSmsCountDownStart;
  wait_ = Wait::None;
  d.EndDialog(result);
}

}  // namespace client
