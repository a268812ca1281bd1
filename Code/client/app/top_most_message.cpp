/*
 * Wraps every box in a closure handed to OnUiThread, which runs it at once on the UI thread and
 * posts it otherwise. Owner dialogs are therefore looked up only on the UI thread, at the moment
 * the box is shown. ReportError formats the label, the error number and the system's text, then
 * shows it through ShowTopMostMessage and logs it. ReportLastError reads the thread's last error
 * before anything else runs.
 */
#include "client/app/top_most_message.h"

#include <fmt/printf.h>

#include <string>
#include <utility>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/ui/login_templates.h"
#include "platform/ui/win32_ui.h"
#include "platform/win32/win32_error.h"
#include "support/log.h"
#include "support/ui_language.h"

namespace client {

namespace ui = platform::ui;

namespace {

constexpr uint32_t kTopMost = ui::MB_SETFOREGROUND | ui::MB_TOPMOST;

// fn is taken by value and moved into the post, so the closure and the text it owns outlive the
// calling worker's frame.
void OnUiThread(ui::UiHost& host, std::function<void()> fn) {
  if (host.IsUiThread()) {
    fn();
  } else {
    host.Post(std::move(fn));
  }
}

}  // namespace

void ShowTopMostMessage(ClientApp& app, ui::BoxText text, uint32_t flags, std::function<void(int)> onResult) {
  ui::UiHost& host = app.Host();
  // host is captured by reference and must outlive the posted closure. The text and onResult are
  // moved in and moved on to MessageBox.
  OnUiThread(host, [&host, text = std::move(text), flags, onResult = std::move(onResult)]() mutable {
    host.MessageBox(nullptr, std::move(text), kProductTitle, flags | kTopMost, std::move(onResult));
  });
}

void ShowTopMostMessageFor(ClientApp& app, int ownerTemplate, ui::BoxText text, uint32_t flags) {
  ui::UiHost& host = app.Host();
  OnUiThread(host, [&host, ownerTemplate, text = std::move(text), flags]() mutable {
    // A template of 0 means no owner, without a lookup.
    ui::Dialog* owner = ownerTemplate != 0 ? host.FindDialog(ownerTemplate) : nullptr;
    host.MessageBox(owner, std::move(text), kProductTitle, flags | kTopMost, {});
  });
}

void ShowTopMostMessageOverLogin(ClientApp& app, ui::BoxText text, uint32_t flags) {
  ui::UiHost& host = app.Host();
  OnUiThread(host, [&host, text = std::move(text), flags]() mutable {
    ui::Dialog* login = nullptr;
    // The first template in kLoginDialogTemplates with an open dialog owns the box.
    for (int templateId : kLoginDialogTemplates) {
      if ((login = host.FindDialog(templateId)) != nullptr) break;
    }
    host.MessageBox(login, std::move(text), kProductTitle, flags | kTopMost, {});
  });
}

void ReportLastError(ClientApp& app, std::string_view label) {
  // Read first: whatever runs next may change it.
  ReportError(app, ui::BoxText(std::string(label)), platform::LastWin32Error());
}

void ReportError(ClientApp& app, const ui::BoxText& label, uint32_t error) {
  // The system's text is in the user's language, as the system gives it.
  const char* system = app.UiLanguage() == LANGID_CHINESE_PRC ? platform::Win32ErrorTextChinese(error)
                                                               : platform::Win32ErrorText(error);
  // Error is cast to long to match %ld. For example, label "Cannot connect" with error 5 gives
  // "Cannot connect: error 5: " followed by the system text.
  const std::string text = fmt::sprintf("%s: error %ld: %s", label.text, static_cast<long>(error), system);
  ShowTopMostMessage(app, ui::BoxText(text, label.stringId), ui::MB_ICONERROR);
  LogPrint(LOG_ERR, "%s\n", text.c_str());
}

}  // namespace client
