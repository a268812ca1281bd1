/*
 * Builds the Route page's list of routes through the virtual adapter. Fill clears the list, reads
 * the forwarding table, the adapter's interface index and the address table, then RouteRows turns
 * every route on that index into five text cells. A failed route table or index lookup leaves the
 * list empty; a failed address table only makes the interface column fall back to the index in
 * hex.
 */
#include "client/ui/route_page.h"

#include <cstdio>

#include "support/ipv4_text.h"
#include "support/log.h"
#include "support/net_adapter.h"

using namespace platform::ui;
namespace net = platform::net;

namespace client {

const DialogTemplate& RoutePageTemplate() {
  static const DialogTemplate templ(IDD_ROUTE_PAGE,
                                    {
                                        {.kind = ControlKind::GroupBox, .row = 0, .col = 0},  // Local LAN Routes
                                        {.id = IDC_ROUTE_LIST,
                                         .kind = ControlKind::ListView,
                                         .row = 0,
                                         .col = 0,
                                         .columns = {{1124, 100}, {1125, 100}, {1126, 100}, {1127, 100}, {1128, 50}}},
                                    },
                                    false, true);
  return templ;
}

std::vector<std::vector<std::string>> RouteRows(const std::vector<net::IpForwardRow>& routes,
                                               const std::vector<net::IpAddrRow>& addresses, uint32_t ifIndex) {
  // Only the first address whose ifIndex matches is used, even if the interface has several.
  std::string interfaceText;
  for (const net::IpAddrRow& a : addresses) {
    if (a.ifIndex == ifIndex) {
      interfaceText = DottedIPv4(a.addr);
      break;
    }
  }
  // No matching address gives the index in hex: an ifIndex of 26 shows as "1a".
  if (interfaceText.empty()) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", ifIndex);
    interfaceText = text;
  }
  std::vector<std::vector<std::string>> rows;
  for (const net::IpForwardRow& r : routes) {
    if (r.ifIndex != ifIndex) continue;
    rows.push_back({DottedIPv4(r.dest), DottedIPv4(r.mask), DottedIPv4(r.nextHop), interfaceText,
                    std::to_string(static_cast<int32_t>(r.metric1))});
  }
  return rows;
}

void RoutePageLogic::Fill(Dialog& d) {
  d.ClearRows(IDC_ROUTE_LIST);
  std::vector<net::IpForwardRow> routes;
  if (net::GetIpForwardTable(routes, false) != 0) {
    LogPrint(LOG_ERR, "GetIpForwardTable failed.\n");
    return;
  }
  uint32_t index = 0;
  // Without the adapter's index the list stays cleared and nothing is logged.
  if (GetTunAdapterIndex(index) != 0) return;
  std::vector<net::IpAddrRow> addresses;
  if (net::GetIpAddrTable(addresses) != 0) {
    LogPrint(LOG_ERR, "Call to GetIpAddrTable failed.\n");
    // The fallback needs an empty table, so that every row gets the hex index.
    addresses.clear();
  }
  for (auto& cells : RouteRows(routes, addresses, index)) d.AddRow(IDC_ROUTE_LIST, std::move(cells));
}

}  // namespace client
