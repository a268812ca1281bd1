/*
 * Builds the Network Information dialog from a picture, a tab strip and OK, and creates its three
 * pages inside the tab strip when the dialog opens. The tab host owns the pages and receives the
 * dialog's notifications. The pages are destroyed before the dialog ends.
 */
#include "client/ui/network_info_dialog.h"

#include "client/app/client_app.h"
#include "client/ui/interface_page.h"
#include "client/ui/route_page.h"
#include "platform/ui/win32_ui.h"

using namespace platform::ui;

namespace client {

const DialogTemplate& NetworkInfoTemplate() {
  static const DialogTemplate templ(
      IDD_NETWORK_INFO,
      {
          // The picture over the tab strip's first tab, OK at the right
          // below it, each at its own size.
          {.kind = ControlKind::Picture, .row = 0, .col = 0, .style = kAlignLeft, .pictureId = IDB_NETWORK_INFO},
          {.id = IDC_NETWORK_INFO_TABS, .kind = ControlKind::TabStrip, .row = 1, .col = 0},
          {.id = IDOK, .kind = ControlKind::Button, .row = 2, .col = 0, .style = kDefaultButton | kAlignRight},
      },
      true);
  return templ;
}

void NetworkInfoLogic::OnInit(Dialog& d) {
  d.SetTopmost(true);
  UiHost& host = d.host();
  std::vector<TabPageHost::TabPage> pages;
  // Only the General page receives the status reader and the UI language; the other two pages are
  // built without arguments.
  pages.push_back({host.LoadString(IDS_TAB_GENERAL, 32), &GeneralPageTemplate(),
                   std::make_unique<GeneralPageLogic>(status_, language_)});
  pages.push_back({host.LoadString(IDS_TAB_INTERFACE, 32), &InterfacePageTemplate(),
                   std::make_unique<InterfacePageLogic>()});
  pages.push_back({host.LoadString(IDS_TAB_ROUTE, 32), &RoutePageTemplate(), std::make_unique<RoutePageLogic>()});
  tabs_.CreateTabPages(d, IDC_NETWORK_INFO_TABS, std::move(pages));
  d.SetFocus(IDC_NETWORK_INFO_TABS);
}

void NetworkInfoLogic::OnCommand(Dialog& d, int id, int code) {
  // Only clicks on OK or Cancel end the dialog; other ids, and other notification codes on those
  // two ids, are ignored.
  if (code != BN_CLICKED || (id != IDOK && id != IDCANCEL)) return;
  // The pages are destroyed first, while the dialog that hosts them still exists.
  tabs_.DestroyTabPages();
  d.EndDialog(id);
}

void NetworkInfoLogic::OnNotify(Dialog&, int id, int code, uint64_t data) { tabs_.TabHostNotify(id, code, data); }

Dialog* OpenNetworkInfo(UiHost& host, Dialog* owner, StatusReader status, uint16_t language) {
  return host.OpenDialog(NetworkInfoTemplate(), owner, std::make_unique<NetworkInfoLogic>(std::move(status), language),
                         Modality::Modal);
}

Dialog* OpenNetworkInfo(ClientApp& app) {
  UiHost& host = app.Host();
  // A dialog 119 that is already open is brought forward and returned instead of a second one
  // being opened.
  if (Dialog* open = host.FindDialog(IDD_NETWORK_INFO)) {
    open->BringForward();
    return open;
  }
  // The reader captures app by reference and takes a fresh snapshot on each call, so app must
  // outlive the dialog; the dialog opens without an owner.
  return OpenNetworkInfo(
      host, nullptr, [&app] { return StatusSnapshot{app.Link().Status(), app.GetChannelStatus()}; },
      app.UiLanguage());
}

}  // namespace client
