/*
 * Implements the General page of Options: auto start, auto login with its default connection,
 * certificate choice, Apply and Close. Refresh loads the controls from the session's store and
 * context. Apply asks for confirmation, then writes auto start, then auto login, then passes the
 * auto-login state to the context's flag callback, stopping at the first failure. The confirmation
 * callbacks can run after the page has gone, so each checks the page's token first.
 */
#include "client/ui/options_general_page.h"

#include "client/ui/cert_choice.h"
#include "platform/ui/win32_ui.h"

using namespace platform::ui;

namespace client {

const DialogTemplate& OptionsGeneralTemplate() {
  static const DialogTemplate templ(IDD_OPTIONS_GENERAL,
                                    {
                                        {.id = IDC_AUTO_START, .kind = ControlKind::CheckBox, .row = 0, .col = 0, .colSpan = 2},
                                        {.id = IDC_AUTO_LOGIN, .kind = ControlKind::CheckBox, .row = 1, .col = 0, .colSpan = 2},
                                        {.kind = ControlKind::Label, .row = 2, .col = 0},  // Default Connection
                                        {.id = IDC_DEFAULT_CONNECTION, .kind = ControlKind::Combo, .row = 2, .col = 1},
                                        // The buttons keep a button's width: the combo's
                                        // column is as wide as its longest connection name.
                                        {.id = IDC_OPTIONS_SELECT_CERT, .kind = ControlKind::Button, .row = 3, .col = 0,
                                         .style = kAlignLeft},
                                        {.id = IDC_OPTIONS_APPLY, .kind = ControlKind::Button, .row = 4, .col = 0,
                                         .style = kAlignLeft},
                                        {.id = IDC_OPTIONS_CLOSE, .kind = ControlKind::Button, .row = 4, .col = 1,
                                         .style = kAlignLeft},
                                    },
                                    false, true);
  return templ;
}

void OptionsGeneralPage::Refresh(Dialog& d) {
  CXmlConfig& store = session_->Store();
  d.ClearItems(IDC_DEFAULT_CONNECTION);
  if (const std::optional<user_info_list> list = store.GetUserList()) {
    for (const user_info& entry : *list) {
      // Entries with an empty alias are skipped, so combo positions can differ from positions in
      // the saved list.
      if (!entry.ALIASID.empty()) d.AddItem(IDC_DEFAULT_CONNECTION, entry.ALIASID);
    }
  }
  const std::string current = store.GetNodeText(XmlConfigXPath::CurrentUser).value_or("");
  // An empty current connection selects nothing (-1).
  d.SetSelection(IDC_DEFAULT_CONNECTION, current.empty() ? -1 : d.FindItem(IDC_DEFAULT_CONNECTION, current));
  const bool autoLogin = store.GetAutoLogin() == "1";
  d.Check(IDC_AUTO_LOGIN, autoLogin);
  // The default connection can be chosen only while auto login is checked; the click handler keeps
  // the two in step.
  d.Enable(IDC_DEFAULT_CONNECTION, autoLogin);
  // A context without a hasAutoStart callback shows the box unchecked.
  d.Check(IDC_AUTO_START, session_->context.hasAutoStart && session_->context.hasAutoStart());
}

void OptionsGeneralPage::OnCommand(Dialog& d, int id, int code) {
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_AUTO_LOGIN: d.Enable(IDC_DEFAULT_CONNECTION, d.IsChecked(IDC_AUTO_LOGIN)); break;
    case IDC_OPTIONS_SELECT_CERT:
      // Does nothing when the context has no certificate store.
      if (session_->context.certificates != nullptr)
        ChooseClientCertificate(d.host(), session_->Top(), *session_->context.certificates);
      break;
    case IDC_OPTIONS_APPLY: Apply(d); break;
    case IDC_OPTIONS_CLOSE: OnClose(d); break;
    default: break;
  }
}

void OptionsGeneralPage::OnClose(Dialog&) { session_->Close(); }

void OptionsGeneralPage::Apply(Dialog& d) {
  // The token holds the page's Dialog pointer and is shared with both callbacks; alive is false
  // once that pointer is null or the page has ended, so neither callback touches a page that is
  // gone.
  const std::shared_ptr<Dialog*> page = d.token();
  const auto alive = [page] { return *page != nullptr && !(*page)->Ended(); };
  session_->Confirm(
      IDS_CHANGE_SETTING,
      [this, alive, page] {
        if (!alive()) return;
        // Auto start is written first; if it fails, the not-saved message is shown and auto login
        // is left unwritten.
        if (!ApplyAutoStart()) {
          session_->ShowNotSaved();
          return;
        }
        bool on = false;
        // ApplyAutoLogin shows its own errors; the flag callback runs only after it succeeds.
        if (!ApplyAutoLogin(**page, on)) return;
        if (session_->context.applyAutoLogonFlag) session_->context.applyAutoLogonFlag(on);
      },
      [this, alive, page] {
        // The second callback reloads the controls from the store, and only while the page still
        // exists.
        if (alive()) Refresh(**page);
      });
}

bool OptionsGeneralPage::ApplyAutoStart() {
  const OptionsContext& c = session_->context;
  // Reads the checkbox through the session's General page, not through the dialog passed to Apply;
  // no page counts as failure, and so does a missing set or delete callback.
  Dialog* page = session_->GeneralPage();
  if (page == nullptr) return false;
  if (page->IsChecked(IDC_AUTO_START)) return c.setAutoStart && c.setAutoStart();
  return c.deleteAutoStart && c.deleteAutoStart();
}

// After the error, auto login is unchecked and the combo greyed; the store is not written on this
// path.
void OptionsGeneralPage::RefuseAutoLogin(Dialog& d, uint32_t stringId) {
  session_->ShowError(stringId);
  d.Check(IDC_AUTO_LOGIN, false);
  d.Enable(IDC_DEFAULT_CONNECTION, false);
}

bool OptionsGeneralPage::ApplyAutoLogin(Dialog& d, bool& on) {
  CXmlConfig& store = session_->Store();
  // on is set before any check, but the caller uses it only when this returns true.
  on = d.IsChecked(IDC_AUTO_LOGIN);
  if (!on) {
    if (store.SetAutoLogin("0")) return true;
    session_->ShowNotSaved();
    return false;
  }
  const std::string alias = d.Text(IDC_DEFAULT_CONNECTION);
  // An empty alias, or one that is not saved, is refused with the no-default-connection message.
  const std::optional<user_info> entry = alias.empty() ? std::nullopt : store.FindUser(alias);
  if (!entry) {
    RefuseAutoLogin(d, IDS_NO_DEFAULT_CONNECTION);
    return false;
  }
  // Modes 1 and 2 need a saved PIN, and mode 1 a saved password as well; mode 0 or any other value
  // passes without either. E.g. LOGINMODE "2" with a PIN and no password passes.
  if ((entry->LOGINMODE == "1" || entry->LOGINMODE == "2") && entry->USBKEY.empty()) {
    RefuseAutoLogin(d, IDS_NO_SAVED_PIN);
    return false;
  }
  if (entry->LOGINMODE == "1" && entry->PASSWORD.empty()) {
    RefuseAutoLogin(d, IDS_NO_SAVED_PASSWORD);
    return false;
  }
  // The current alias and record are kept before any switch, so a failed auto-login write can put
  // them back.
  const std::string before = store.GetNodeText(XmlConfigXPath::CurrentUser).value_or("");
  const std::optional<user_info> beforeRecord = store.GetCurrentUser();
  // When the default is already the current connection, only the auto-login flag is written; a
  // failed switch stops before the record is copied.
  if (before != alias) {
    if (!store.SetCurrentUser(alias)) {
      session_->ShowNotSaved();
      return false;
    }
    store.CopyToCurrentUser(*entry);
  }
  if (!store.SetAutoLogin("1")) {
    // The default connection goes back with the switch it belonged to.
    if (before != alias) {
      // The rollback's results are not checked, and when no record was current before, the copied
      // record of the new default stays.
      store.SetCurrentUser(before);
      if (beforeRecord) store.CopyToCurrentUser(*beforeRecord);
    }
    session_->ShowNotSaved();
    return false;
  }
  return true;
}

}  // namespace client
