/*
 * Builds the tray's context menu and keeps it in step with the tunnel channel's status. Create
 * loads the menu and sets Connect and Disconnect for the current status; Update then resets them
 * on each status change. The portal and change-password items are added and dropped at runtime,
 * and each step records whether they are present in the app's ReportState flags. Update relies on
 * those flags to decide whether the change-password item may stay.
 */
#include "client/app/tray_menu.h"

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/logon_toggles.h"
#include "client/app/report_state.h"
#include "client/store/process_store.h"
#include "support/ui_language.h"

namespace client {

void TrayMenu::Create() {
  ClientApp& app = app_;
  menu_ = app.Host().LoadMenu(kTrayMenuId, {ID_NETWORK_INFORMATION, ID_LOG, ID_DEBUG, ID_ABOUT, 0, ID_CONNECT,
                                            ID_DISCONNECT, 0, ID_OPTION, 0, ID_EXIT});
  // The marks live on items this menu does not show; they are kept where
  // a menu has them.
  UpdateMenuChecks(menu_, g_xmlConfig);
  // The change-password item starts absent; only InsertChangePasswordItem puts it back.
  menu_.RemoveCommand(ID_CHANGE_PASSWORD);
  const int status = app.GetChannelStatus();
  // Only these two statuses are set here; any other keeps the graying LoadMenu gave until the next
  // Update.
  if (status == kStatusDisconnected) {
    ShowIdle();
  } else if (status == kStatusConnected) {
    menu_.SetGrayed(ID_CONNECT, true);
    menu_.SetGrayed(ID_DISCONNECT, false);
  }
}

void TrayMenu::ShowIdle() {
  menu_.SetGrayed(ID_CONNECT, false);
  menu_.SetGrayed(ID_DISCONNECT, true);
}

void TrayMenu::RemovePortalItem() {
  if (menu_.Has(ID_PORTAL)) {
    menu_.SetGrayed(ID_PORTAL, true);
    menu_.RemoveCommand(ID_PORTAL);
  }
  // The flag is cleared even when the menu had no portal item, so the flag and the menu agree
  // afterwards.
  app_.Reports().portalItemInserted = false;
}

void TrayMenu::Update(int status) {
  ReportState& reports = app_.Reports();
  // On every tick, the item is removed unless the flag records that it was inserted.
  if (!reports.changePasswordItemInserted) menu_.RemoveCommand(ID_CHANGE_PASSWORD);
  switch (status) {
    case kStatusDisconnected:
      ShowIdle();
      reports.urlPending = false;
      RemovePortalItem();
      menu_.RemoveCommand(ID_CHANGE_PASSWORD);
      reports.connecting = false;
      reports.loginHidden = false;
      reports.changePasswordItemInserted = false;
      break;
    case kStatusConnecting:
      menu_.SetGrayed(ID_CONNECT, true);
      // While connecting, Disconnect is greyed only if the login is hidden.
      menu_.SetGrayed(ID_DISCONNECT, reports.loginHidden);
      reports.connecting = true;
      break;
    case kStatusReconnecting:
      // The service tries again and again on its own: the user can always
      // make it stop.
      menu_.SetGrayed(ID_CONNECT, true);
      menu_.SetGrayed(ID_DISCONNECT, false);
      reports.connecting = true;
      break;
    case kStatusConnected:
      menu_.SetGrayed(ID_CONNECT, true);
      menu_.SetGrayed(ID_DISCONNECT, false);
      reports.connecting = false;
      reports.loginHidden = false;
      break;
    default:  // closing (0) and values the service does not send
      menu_.SetGrayed(ID_CONNECT, true);
      menu_.SetGrayed(ID_DISCONNECT, true);
      reports.connecting = false;
      reports.loginHidden = false;
      break;
  }
}

void TrayMenu::InsertPortalItem(const std::string& englishTitle, const std::string& chineseTitle) {
  const std::string& title = app_.UiLanguage() == LANGID_CHINESE_PRC ? chineseTitle : englishTitle;
  if (menu_.Has(ID_PORTAL)) {
    menu_.SetText(ID_PORTAL, title);
  } else {
    // The portal item goes to a later position when the change-password item is present, so it
    // does not take that item's slot.
    menu_.Insert(menu_.Has(ID_CHANGE_PASSWORD) ? kPortalPositionAfterChangePassword : kPortalPosition, ID_PORTAL,
                 title);
  }
  // The item is ungreyed whether it was just inserted or only renamed.
  menu_.SetGrayed(ID_PORTAL, false);
  app_.Reports().portalItemInserted = true;
}

void TrayMenu::InsertChangePasswordItem() {
  const std::string caption = app_.Host().LoadString(MenuText(ID_CHANGE_PASSWORD));
  if (menu_.Has(ID_CHANGE_PASSWORD)) {
    menu_.SetText(ID_CHANGE_PASSWORD, caption);
  } else {
    menu_.Insert(kChangePasswordPosition, ID_CHANGE_PASSWORD, caption);
  }
  app_.Reports().changePasswordItemInserted = true;
}

}  // namespace client
