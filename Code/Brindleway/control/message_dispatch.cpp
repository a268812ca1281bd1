/*
 * Turns each control message that the channel session hands over into changes of that session's
 * state. Attach installs ProcessReceivedMessage as the session's handler. That handler loads and
 * parses the bytes, checks the response flag against the reply the session awaits, and routes to
 * one request handler (SET_IP, SET_ROUTE, KEY_DONE, SVR_DISCONN, HOST_CHECK) or to
 * ProcessResponseMessage. Handlers read payloads from the CtrlMessage and write the negotiation
 * state, tunnel addresses, DNS, WINS and route lists, host-check script and key material into the
 * CChannelSession. They reach OS network tables, GUI reports and connection info only through
 * DispatchEnv members, any of which may be absent. Every handler returns 0 or a VQ_ERR code, and
 * ProcessReceivedMessage returns it unchanged.
 */
#include "Brindleway/control/message_dispatch.h"

#include <arpa/inet.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "Brindleway/common/constants.h"
#include "Brindleway/common/debug_trace.h"
#include "Brindleway/common/gui_reports.h"
#include "Brindleway/common/protocol_version.h"
#include "Brindleway/control/sms_status.h"
#include "Brindleway/datapath/esp_sa.h"
#include "Brindleway/datapath/ip_comp.h"
#include "Brindleway/datapath/key_block.h"
#include "Brindleway/datapath/tunnel_packets.h"
#include "support/ipv4_text.h"
#include "support/log.h"
#include "support/ui_language.h"
#include "support/wire.h"

namespace brindleway {
namespace {

using platform::net::IpAddrRow;
using platform::net::IpForwardRow;

// Compared with GetUILanguage() in ServerText to choose the Chinese rather than the English
// message payload.
constexpr uint16_t kChineseSimplified = 2052;

// Reinterprets a wire status word as signed, so negative status codes compare as written:
// 0xFFFFFFF5 becomes -11.
int32_t Signed(uint32_t value) { return static_cast<int32_t>(value); }

// Host-order view of a network-order address.
uint32_t H(uint32_t networkOrder) { return ntohl(networkOrder); }

// A mask whose one bits all lead.
bool IsContiguousMask(uint32_t mask) {
  const uint32_t m = H(mask);
  return m != 0 && (~m & (~m + 1)) == 0;
}

// Addresses no tunnel end may have: none, limited broadcast, multicast,
// loopback, and the broadcast of its own subnet.
bool IsUsableTunnelAddress(uint32_t address, uint32_t mask) {
  const uint32_t a = H(address);
  const uint32_t m = H(mask);
  if (a == 0 || a == 0xFFFFFFFFu) return false;
  if ((a >> 28) == 0xE) return false;
  if ((a >> 24) == 127) return false;
  // /31 and /32 have no broadcast address of their own.
  if ((~m) > 1 && (a | m) == 0xFFFFFFFFu) return false;
  return true;
}

// Runs one container insertion and turns std::bad_alloc into false, so handlers return
// VQ_ERR_OUT_OF_MEMORY instead of letting that exception leave the message handler. Other
// exceptions still propagate.
template <typename F>
bool Append(F&& add) {
  try {
    add();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace


// Compares the network parts of a and b under one mask. With mask 0, every pair matches.
bool IsSameSubnet(uint32_t a, uint32_t mask, uint32_t b) { return (H(a) & H(mask)) == (H(b) & H(mask)); }

const IpForwardRow* BestRouteTo(const std::vector<IpForwardRow>& rows, uint32_t gateway, uint32_t tunnelIndex) {
  const IpForwardRow* best = nullptr;
  for (const IpForwardRow& row : rows) {
    if (row.ifIndex == tunnelIndex || !IsSameSubnet(row.dest, row.mask, gateway)) continue;
    if (best == nullptr || H(row.mask) > H(best->mask) ||
        (row.mask == best->mask && row.metric1 < best->metric1)) {
      best = &row;
    }
  }
  return best;
}

MessageDispatch::MessageDispatch(CChannelSession& session, DispatchEnv env) : s_(session), env_(std::move(env)) {}

void MessageDispatch::Attach() {
  // The handler captures this, so the dispatcher must stay alive while the session can still call
  // it.
  s_.SetMessageHandler([this](const uint8_t* bytes, size_t length) { return ProcessReceivedMessage(bytes, length); });
}

int MessageDispatch::ProcessReceivedMessage(const uint8_t* bytes, size_t length) {
  CtrlMessage message;
  // Load and then Parse must both succeed; a nonzero result from either is returned as it is.
  if (const int result = message.Load(bytes, length); result != 0) return result;
  if (const int result = message.Parse(); result != 0) return result;
  const uint16_t type = message.GetType();
  // Whether a reply is being waited for decides which messages are accepted below.
  const bool awaited = (s_.m_dwResponseFlags & CChannelSession::kResponseAwaited) != 0;

  // A response is accepted only while one is awaited and only of the expected type. Anything else
  // is a protocol mismatch and nothing is dispatched.
  if ((message.GetFlags() & CTRLMSG_FLAG_RESPONSE) != 0) {
    if (!awaited) {
      LogPrint(LOG_ERR, "Received unexpected response message %d\n", type);
      return VQ_ERR_PROTOCOL_MISMATCH;
    }
    if (type != s_.m_wExpectedResponse) {
      LogPrint(LOG_ERR, "Received message %d, expecting %d\n", type, s_.m_wExpectedResponse);
      return VQ_ERR_PROTOCOL_MISMATCH;
    }
    return ProcessResponseMessage(type, message);
  }
  if (awaited) {
    // While a reply is awaited, only SET_IP and SVR_DISCONN requests pass. SET_IP also ends the
    // wait, so the awaited reply arriving afterwards is refused as unexpected.
    if (type == CTRLMSG_TYPE_SET_IP) {
      s_.m_dwResponseFlags &= ~CChannelSession::kResponseAwaited;
    } else if (type != CTRLMSG_TYPE_SVR_DISCONN) {
      LogPrint(LOG_ERR, "Error message type: %d\n", type);
      return VQ_ERR_PROTOCOL_MISMATCH;
    }
  }
  return ProcessRequestMessage(type, message);
}

int MessageDispatch::ProcessRequestMessage(uint16_t type, const CtrlMessage& message) {
  switch (type) {
    case CTRLMSG_TYPE_SET_IP:
      // Set before the handler runs, so it stays set even when ProcessSetIp refuses the message.
      s_.m_bSetIpSeen = true;
      return ProcessSetIp(message);
    case CTRLMSG_TYPE_SET_ROUTE:
      return ProcessSetRoute(message);
    case CTRLMSG_TYPE_KEY_DONE:
      return ProcessKeyDone(message);
    case CTRLMSG_TYPE_SVR_DISCONN:
      return ProcessServerDisconnect(message);
    case CTRLMSG_TYPE_HOST_CHECK:
      return ProcessHostCheck(message);
    // Unknown request types are ignored and return success.
    default:
      return 0;
  }
}

// --- SET_IP ---

int MessageDispatch::ProcessSetIp(const CtrlMessage& message) {
  // SET_IP counts only once ProcessClientInfoAccepted has set NEG_STATE_CLIENT_INFO_DONE.
  if (s_.m_iState != NEG_STATE_CLIENT_INFO_DONE) {
    LogPrint(LOG_ERR, "Received SET_IP while in state %d\n", s_.m_iState);
    return VQ_ERR_SET_IP;
  }
  uint32_t status = 0;
  // A missing status or status 0 lets the message through. Any nonzero status other than -11 and
  // -13 is also passed over, and the address payloads are read.
  if (message.GetU32(CM_PAYLOAD_STATUS, status) == 0 && status != 0) {
    if (Signed(status) == -11) {
      LogPrint(LOG_ERR, "No IP address\n");
      s_.m_iState = NEG_STATE_FAILED;
      return VQ_ERR_NO_IP_RESOURCE;
    }
    if (Signed(status) == -13) {
      LogPrint(LOG_ERR, "IP Used\n");
      s_.m_iState = NEG_STATE_FAILED;
      return VQ_ERR_IP_USED;
    }
  }
  // Logs the given line and yields the generic SET_IP error.
  auto missing = [](const char* line) {
    LogPrint(LOG_ERR, line);
    return VQ_ERR_SET_IP;
  };

  // Each address is stored in the session as it is read, and its flag bit is set. A field missing
  // later returns with the earlier ones already stored.
  if (message.GetAddress(CM_PAYLOAD_PRIVATE_IPV4, s_.m_dwTunnelAddr) != 0) {
    return missing("Expect client private IP in SET_IP message\n");
  }
  LogPrint(LOG_INFO, "SET IP = %s\n", DottedIPv4(s_.m_dwTunnelAddr));
  s_.m_dwSetIpFlags |= CChannelSession::kSetIpAddress;
  if (message.GetAddress(CM_PAYLOAD_NETMASK, s_.m_dwTunnelMask) != 0) {
    return missing("Expect netmask in SET_IP message\n");
  }
  s_.m_dwSetIpFlags |= CChannelSession::kSetIpNetmask;
  if (message.GetAddress(CM_PAYLOAD_SERVER_PRIVATE_IPV4, s_.m_dwGatewayTunnelAddr) != 0) {
    return missing("Expect server private IP in SET_IP message\n");
  }
  uint16_t port = 0;
  // Only the UDP port is optional: without it the default port is used and kSetIpUdpPort stays
  // clear.
  if (message.GetU16(CM_PAYLOAD_UDP_PORT, port) != 0) {
    LogPrint(LOG_WARNING, "Expect server UDP port in SET_IP message\n");
    s_.m_wGatewayUdpPort = kDefaultGatewayUdpPort;
  } else {
    s_.m_wGatewayUdpPort = port;
    s_.m_dwSetIpFlags |= CChannelSession::kSetIpUdpPort;
  }
  DebugTrace(TRACE_SETUP, "tunnel local: %s; tunnel remote: %s; tunnel netmask: %s", DottedIPv4(s_.m_dwTunnelAddr),
             DottedIPv4(s_.m_dwGatewayTunnelAddr), DottedIPv4(s_.m_dwTunnelMask));
  DebugTrace(TRACE_SETUP, "tunnel remote UDP port: %d", s_.m_wGatewayUdpPort);

  // Checked before DNS and WINS are touched, so a refused address leaves both lists as they were.
  if (const int result = CheckTunnelAddress(); result != 0) {
    LogPrint(LOG_ERR, "IP address is not valid, Error = %d\n", result);
    return result;
  }

  const uint8_t* value = nullptr;
  uint16_t length = 0;
  if (message.GetPayload(CM_PAYLOAD_DNS_IPV4, value, length) != 0) return missing("Expect DNS in SET_IP message\n");
  // Cleared first so each SET_IP replaces the DNS list. The payload is a run of 4-byte
  // network-order addresses, and 1 to 3 trailing bytes are ignored: length 10 gives two addresses.
  s_.m_dnsList.clear();
  for (uint16_t i = 0; i + 4 <= length; i += 4) {
    uint32_t address = 0;
    std::memcpy(&address, value + i, 4);
    if (const int result = AddDnsServer(address); result != 0) {
      LogPrint(LOG_ERR, "Process SetDns failed!\n");
      return result;
    }
  }
  // WINS entries are appended to what the list already holds, with no clearing and no duplicate
  // check.
  if (message.GetPayload(CM_PAYLOAD_WINS_IPV4, value, length) != 0) return missing("Expect WINS in SET_IP message\n");
  for (uint16_t i = 0; i + 4 <= length; i += 4) {
    uint32_t address = 0;
    std::memcpy(&address, value + i, 4);
    if (const int result = AppendWinsServer(address); result != 0) {
      LogPrint(LOG_ERR, "Process SetWins failed!\n");
      return result;
    }
  }
  return 0;
}

// Returns 0 when the tunnel address, mask and gateway tunnel address can be applied. It returns
// VQ_ERR_SET_IP for unusable values or a failing callback, VQ_ERR_TUNNEL_NOT_IN_SUBNET when the
// gateway lies outside the tunnel subnet, and VQ_ERR_TUNNEL_ADDRESS_CONFLICT when another
// interface overlaps it.
int MessageDispatch::CheckTunnelAddress() {
  const uint32_t tunnel = s_.m_dwTunnelAddr;
  const uint32_t mask = s_.m_dwTunnelMask;
  // Values no adapter can take are the gateway's mistake, not ours to apply.
  if (!IsContiguousMask(mask) || !IsUsableTunnelAddress(tunnel, mask) ||
      !IsUsableTunnelAddress(s_.m_dwGatewayTunnelAddr, mask)) {
    return VQ_ERR_SET_IP;
  }
  if (!IsSameSubnet(tunnel, mask, s_.m_dwGatewayTunnelAddr)) return VQ_ERR_TUNNEL_NOT_IN_SUBNET;

  uint32_t tunnelIndex = 0;
  // A missing callback counts as failure, the same as a nonzero result.
  if (!env_.network.tunnelIndex || env_.network.tunnelIndex(tunnelIndex) != 0) return VQ_ERR_SET_IP;
  std::vector<IpAddrRow> addresses;
  if (!env_.network.addressTable || env_.network.addressTable(addresses) != 0) {
    LogPrint(LOG_ERR, "Call to GetIpAddrTable failed.\n");
    return VQ_ERR_SET_IP;
  }
  for (const IpAddrRow& row : addresses) {
    // Rows of the tunnel interface itself are skipped, so an address it already holds causes no
    // conflict.
    if (row.ifIndex == tunnelIndex) continue;
    if ((H(row.addr) & H(row.mask)) == (H(tunnel) & H(mask))) {
      LogPrint(LOG_ERR, "Tunnel interface address conflict with local interface address: %s/%s",
               DottedIPv4(tunnel & mask), DottedIPv4(mask));
      return VQ_ERR_TUNNEL_ADDRESS_CONFLICT;
    }
  }
  return 0;
}

int MessageDispatch::AddDnsServer(uint32_t address) {
  // An address already in the list is skipped and still counts as success, so a server given twice
  // is kept once.
  if (std::find(s_.m_dnsList.begin(), s_.m_dnsList.end(), address) != s_.m_dnsList.end()) return 0;
  if (!Append([&] { s_.m_dnsList.push_back(address); })) return VQ_ERR_OUT_OF_MEMORY;
  DebugTrace(TRACE_SETUP, "Set DNS server: %s\n", DottedIPv4(address));
  return 0;
}

int MessageDispatch::AppendWinsServer(uint32_t address) {
  if (!Append([&] { s_.m_winsList.push_back(address); })) return VQ_ERR_OUT_OF_MEMORY;
  DebugTrace(TRACE_SETUP, "Set WINS address: %s\n", DottedIPv4(address));
  return 0;
}

// --- SET_ROUTE ---

int MessageDispatch::ProcessSetRoute(const CtrlMessage& message) {
  // As with SET_IP, routes are taken only in the client-info-done state.
  if (s_.m_iState != NEG_STATE_CLIENT_INFO_DONE) {
    LogPrint(LOG_ERR, "Received SET_ROUTE while in state %d\n", s_.m_iState);
    return VQ_ERR_SET_ROUTE;
  }
  // The host route to the gateway's server address is queued before any tunnel route.
  if (const int result = AddGatewayRoute(); result != 0) return result;
  uint32_t tunnelIndex = 0;
  if (!env_.network.tunnelIndex || env_.network.tunnelIndex(tunnelIndex) != 0) return VQ_ERR_SET_ROUTE;
  DebugTrace(TRACE_SETUP, "Tunnel interface index: %d\n", tunnelIndex);

  const uint8_t* value = nullptr;
  uint16_t length = 0;
  if (message.GetPayload(CM_PAYLOAD_ROUTE_IPV4, value, length) != 0) {
    LogPrint(LOG_ERR, "Expect SET_ROUTE messag\n");
    return VQ_ERR_SET_ROUTE;
  }
  // Each record is 12 bytes: destination and mask kept in network order as on the wire, then a
  // big-endian metric. A trailing partial record is ignored. Every route goes to the gateway's
  // tunnel address through the tunnel interface and is only flagged to be added.
  for (uint16_t i = 0; i + 12 <= length; i += 12) {
    RouteRecord route;
    std::memcpy(&route.destination, value + i, 4);
    std::memcpy(&route.mask, value + i + 4, 4);
    route.metric = wire::GetU32BE(value + i + 8);
    route.nextHop = s_.m_dwGatewayTunnelAddr;
    route.ifIndex = tunnelIndex;
    route.type = platform::net::kRouteTypeIndirect;
    route.flag = kRouteToAdd;
    // Routes already appended stay in the list when a later append fails.
    if (!Append([&] { s_.m_routeList.push_back(route); })) {
      LogPrint(LOG_ERR, "Malloc for route table failed\n");
      return VQ_ERR_OUT_OF_MEMORY;
    }
    LogPrint(LOG_DEBUG, "subnet: %s  mask %s gateway: %s metrics: %d\n", DottedIPv4(route.destination),
             DottedIPv4(route.mask), DottedIPv4(route.nextHop), route.metric);
    DebugTrace(TRACE_SETUP, "subnet: %s  mask %s gateway: %s metrics: %d\n", DottedIPv4(route.destination),
               DottedIPv4(route.mask), DottedIPv4(route.nextHop), route.metric);
  }
  return 0;
}

// Queues a /32 route to the gateway's server address, using the next hop, interface and type of
// the best non-tunnel route to it.
int MessageDispatch::AddGatewayRoute() {
  uint32_t tunnelIndex = 0;
  if (!env_.network.tunnelIndex || env_.network.tunnelIndex(tunnelIndex) != 0) return VQ_ERR_SET_ROUTE;
  const uint32_t gateway = s_.ServerAddress();

  std::vector<IpAddrRow> addresses;
  if (!env_.network.addressTable || env_.network.addressTable(addresses) != 0) {
    LogPrint(LOG_ERR, "Call to GetIpAddrTable failed.\n");
    return VQ_ERR_SET_ROUTE;
  }
  for (const IpAddrRow& row : addresses) {
    // On a local subnet the gateway needs no route of ours.
    if (row.ifIndex != tunnelIndex && IsSameSubnet(row.addr, row.mask, gateway)) return 0;
  }

  std::vector<IpForwardRow> routes;
  // A missing route-table callback fails here, while a missing or empty best route below does not.
  if (!env_.network.routeTable) return VQ_ERR_SET_ROUTE;
  if (const uint32_t error = env_.network.routeTable(routes); error != 0) {
    LogPrint(LOG_ERR, "GetIpForwardTable failed [%d]\n", error);
    return VQ_ERR_SET_ROUTE;
  }
  const IpForwardRow* best = BestRouteTo(routes, gateway, tunnelIndex);
  // No matching route, or a best row whose next hop is 0, adds nothing and still succeeds.
  if (best == nullptr || best->nextHop == 0) return 0;
  RouteRecord route;
  route.destination = gateway;
  route.mask = 0xFFFFFFFFu;
  route.nextHop = best->nextHop;
  route.ifIndex = best->ifIndex;
  route.type = best->type;
  route.metric = 1;
  route.flag = kRouteToAdd;
  if (!Append([&] { s_.m_routeList.push_back(route); })) return VQ_ERR_OUT_OF_MEMORY;
  DebugTrace(TRACE_SETUP, "Route entry type: %d\n", route.type);
  return 0;
}

// --- KEY_DONE, SVR_DISCONN, HOST_CHECK ---

int MessageDispatch::ProcessKeyDone(const CtrlMessage& message) {
  // Key completion is accepted only in the client-info-done state.
  if (s_.m_iState != NEG_STATE_CLIENT_INFO_DONE) {
    LogPrint(LOG_ERR, "Received KEY_DONE while in state %d\n", s_.m_iState);
    return VQ_ERR_KEY_DONE;
  }
  uint32_t status = 0;
  if (message.GetU32(CM_PAYLOAD_STATUS, status) != 0) {
    LogPrint(LOG_ERR, "Expect status in KEY_DONE\n");
    return VQ_ERR_KEY_DONE;
  }
  DebugTrace(TRACE_SETUP, "Receive KEY_DONE status %d\n", Signed(status));
  // A nonzero status marks the session failed, yet the message still returns 0. The failure shows
  // only through the state.
  s_.m_iState = status == 0 ? NEG_STATE_KEY_READY : NEG_STATE_FAILED;
  return 0;
}

int MessageDispatch::ProcessServerDisconnect(const CtrlMessage& message) {
  uint32_t status = 0;
  // Without a status, the message yields the server-disconnect error.
  if (message.GetU32(CM_PAYLOAD_STATUS, status) != 0) {
    LogPrint(LOG_ERR, "Expect status in SVR_DISCONN message\n");
    return VQ_ERR_SERVER_DISCONNECT;
  }
  // The same reasons as the gateway's disconnect notice; an unknown one is ignored.
  const int code = DisconnectReasonCode(status);
  return code < 0 ? 0 : code;
}

// Handles three shapes of HOST_CHECK request, checked in this order: a 16-byte digest with an
// optional cycle, a file-size message that starts a script download, or a later script piece. A
// nonzero status is looked at first.
int MessageDispatch::ProcessHostCheck(const CtrlMessage& message) {
  uint32_t status = 0;
  // Any nonzero status clears auto-logon, even one that is neither -2 nor -99, after which
  // processing continues.
  if (message.GetU32(CM_PAYLOAD_STATUS, status) == 0 && status != 0) {
    ClearAutoLogon();
    if (Signed(status) == -2) {
      s_.m_iState = NEG_STATE_FAILED;
      return VQ_ERR_SERVER_TOO_NEW;
    }
    if (Signed(status) == -99) return ServerText(message);
  }

  const uint8_t* value = nullptr;
  uint16_t length = 0;
  // A digest of any other length falls through to the script cases.
  if (message.GetPayload(CM_PAYLOAD_HOST_CHECK_MD5, value, length) == 0 && length == 16) {
    std::copy(value, value + 16, s_.m_hostCheckDigest.begin());
    std::string text;
    // Logs each digest byte in decimal followed by " :", so bytes 1 and 255 give "1 :255 :".
    for (int i = 0; i < 16; ++i) text += std::to_string(value[i]) + " :";
    DebugTrace(TRACE_SETUP, "Received HOSTCHECK_MD5 ,strMD5=%s\n", text);
    uint32_t cycle = 0;
    if (message.GetU32(CM_PAYLOAD_HOST_CHECK_CYCLE, cycle) == 0) s_.m_dwHostCheckCycle = cycle;
    // The callback sees the digest only after it is stored and the cycle updated.
    if (env_.hostCheckDigest) env_.hostCheckDigest(s_.m_hostCheckDigest);
    s_.m_iState = NEG_STATE_HOST_CHECK_DIGEST;
    return 0;
  }

  auto fail = [&] {
    LogPrint(LOG_ERR, "CTRLMSG_TYPE_HOST_CHECK failed\n");
    s_.m_iState = NEG_STATE_FAILED;
    return VQ_ERR_HOST_CHECK_MESSAGE;
  };
  // A piece: 4 bytes the client skips, then script bytes within the total.
  auto takePiece = [&]() -> bool {
    const uint8_t* piece = nullptr;
    uint16_t pieceLength = 0;
    // A missing data payload is no error, since the size message may come alone.
    if (message.GetPayload(CM_PAYLOAD_HOST_CHECK_DATA, piece, pieceLength) != 0) return true;
    if (pieceLength < 4) return false;
    const uint32_t bytes = pieceLength - 4u;
    // Received never exceeds total because of this check, so the unsigned difference cannot wrap.
    // With total 1000 and 996 received, a 10-byte piece carries 6 bytes and is refused.
    if (bytes > s_.m_dwHostCheckTotal - s_.m_dwHostCheckReceived) return false;
    s_.m_hostCheckScript.insert(s_.m_hostCheckScript.end(), piece + 4, piece + pieceLength);
    s_.m_dwHostCheckReceived += bytes;
    return true;
  };

  uint32_t total = 0;
  // A file size starts a fresh download: counters and script are reset, and any data in the same
  // message is taken as the first piece.
  if (message.GetU32(CM_PAYLOAD_HOST_CHECK_FILESIZE, total) == 0) {
    // Script bytes only while the script is being fetched, and never more
    // than a script can sensibly be.
    if (!s_.m_bHostCheckDownload || total > kMaxHostCheckScriptBytes) return fail();
    s_.m_dwHostCheckTotal = total;
    s_.m_dwHostCheckReceived = 0;
    s_.m_hostCheckScript.clear();
    s_.m_iState = NEG_STATE_HOST_CHECK_LENGTH;
    LogPrint(LOG_ERR, "Tamblin said: CM_PAYLOAD_HOST_CHECK_FILESIZE = %d\n", total);
    return takePiece() ? 0 : fail();
  }
  if (message.GetPayload(CM_PAYLOAD_HOST_CHECK_DATA, value, length) == 0) {
    // A piece without a size is accepted only after a size message (LENGTH state) or earlier
    // pieces (DATA state).
    if (!s_.m_bHostCheckDownload || (s_.m_iState != NEG_STATE_HOST_CHECK_LENGTH &&
                                     s_.m_iState != NEG_STATE_HOST_CHECK_DATA)) {
      return fail();
    }
    s_.m_iState = NEG_STATE_HOST_CHECK_DATA;
    return takePiece() ? 0 : fail();
  }
  // A message with no digest, size or data fails the session.
  return fail();
}

// --- Responses ---

int MessageDispatch::ProcessResponseMessage(uint16_t type, const CtrlMessage& message) {
  DebugTrace(TRACE_SETUP, "ProcessResponseMessage msg_type[%d]\n", type);
  const AwaitedResponse* awaited = FindAwaitedResponse(type);
  // A type with no AwaitedResponse entry is ignored and leaves the wait flag set.
  if (awaited == nullptr) return 0;
  // The awaited response is here, whatever it says.
  s_.m_dwResponseFlags &= ~CChannelSession::kResponseAwaited;
  // A heart-beat's answer counts only while the channel is connected.
  if (type == CTRLMSG_TYPE_KEEPALIVE && env_.channelState != nullptr &&
      env_.channelState->load() != CHANNEL_STATE_CONNECTED) {
    return 0;
  }
  uint32_t raw = 0;
  // Without a status, the entry's own log line and code are used, and noStatusFails decides
  // whether the session fails as well.
  if (message.GetU32(CM_PAYLOAD_STATUS, raw) != 0) {
    LogPrint(LOG_ERR, awaited->noStatusLine);
    if (awaited->noStatusFails) s_.m_iState = NEG_STATE_FAILED;
    return awaited->noStatusCode;
  }
  const int32_t status = Signed(raw);

  switch (type) {
    case CTRLMSG_TYPE_AUTH:
      if (status == 0) return ProcessLoginResponse(message);
      LogPrint(LOG_ERR, "Authentication failed : %d\n", status);
      s_.m_iState = NEG_STATE_FAILED;
      // A status the auth table does not name still fails with VQ_ERR_AUTH_FAILED.
      return Refusal(kAuthStatusCodes, status, message).value_or(VQ_ERR_AUTH_FAILED);
    case CTRLMSG_TYPE_CLIENT_INFO:
      if (status != 0) ClearAutoLogon();
      // The table decides acceptance, not status == 0: a status Refusal maps returns that code,
      // and any other goes on as accepted.
      if (const std::optional<int> code = Refusal(kClientInfoStatusCodes, status, message)) return *code;
      return ProcessClientInfoAccepted(message);
    case CTRLMSG_TYPE_NEW_KEY:
    case CTRLMSG_TYPE_REKEY:
      if (status != 0) {
        LogPrint(LOG_ERR, "Send new key failed: %d\n", status);
        // A key refusal gets its own state rather than NEG_STATE_FAILED.
        s_.m_iState = NEG_STATE_KEY_REFUSED;
        return VQ_ERR_NEW_KEY_FAILED;
      }
      return ProcessKeys(type, message);
    case CTRLMSG_TYPE_KEEPALIVE:
      // Here success is status 1, unlike the other responses, where it is 0.
      if (status == 1) {
        s_.m_iState = NEG_STATE_HEARTBEAT_ANSWERED;
        return 0;
      }
      LogPrint(LOG_ERR, "Keep-alive response failed: %d\n", status);
      return VQ_ERR_HEARTBEAT_FAILED;
    case CTRLMSG_TYPE_HOST_CHECK:
      if (status != 0) ClearAutoLogon();
      if (const std::optional<int> code = Refusal(kHostCheckStatusCodes, status, message)) {
        if (*code == VQ_ERR_HOST_CHECK_FAILED) LogPrint(LOG_ERR, "Host check fail , be closed by server !\n");
        return *code;
      }
      s_.m_iState = NEG_STATE_HOST_CHECK_ANSWERED;
      return 0;
    case CTRLMSG_TYPE_CHANGE_PWD_RSP:
      LogPrint(LOG_ERR, "CTRLMSG_TYPE_CHANGE_PWD_RSP status in ChangePassword response: [%d]\n", status);
      if (status == 0) s_.m_iState = NEG_STATE_PASSWORD_CHANGED;
      // A status the table does not name changes nothing.
      return Refusal(kChangePasswordStatusCodes, status, message).value_or(0);
    case CTRLMSG_TYPE_SMS_AUTH_REQ_RSP:
      LogPrint(LOG_ERR, "Process CTRLMSG_TYPE_SMS_AUTH_REQ_RSP...status is[%d]\n", status);
      if (status == 0) {
        s_.m_iState = NEG_STATE_SMS_CODE_SENT;
        return 0;
      }
      return MapSmsStatus(status);
    case CTRLMSG_TYPE_SMS_AUTH_RSP:
      if (status == 0) {
        s_.m_iState = NEG_STATE_AUTHENTICATED;
        return 0;
      }
      LogPrint(LOG_ERR, "CTRLMSG_TYPE_SMS_AUTH_RSP response error [%d]\n", status);
      return MapSmsStatus(status);
  }
  return 0;
}

// Looks status up in table; an empty result means the table has no entry. When the entry is
// VQ_ERR_SERVER_TEXT, the gateway's text is passed to the GUI before that code is returned.
std::optional<int> MessageDispatch::Refusal(std::span<const StatusCode> table, int32_t status,
                                            const CtrlMessage& message) {
  const std::optional<int> code = ReportedCode(table, status);
  if (code == VQ_ERR_SERVER_TEXT) return ServerText(message);
  return code;
}

int MessageDispatch::ProcessLoginResponse(const CtrlMessage& message) {
  uint32_t allow = 0;
  // A missing allow-password flag is only logged, and login still proceeds.
  if (message.GetU32(CM_PAYLOAD_ALLOW_PWD, allow) != 0) {
    LogPrint(LOG_ERR, "Expect status in auth response CM_PAYLOAD_ALLOW_PWD\n");
  } else if (allow != 0 && env_.reports != nullptr) {
    env_.reports->NotifyGuiPasswordResult(VQ_PASSWORD_CHANGE_ALLOWED);
  }

  uint32_t sms = 0;
  if (message.GetU32(CM_PAYLOAD_SMS_AUTH, sms) == 0 && sms == 1) {
    const uint8_t* value = nullptr;
    uint16_t length = 0;
    if (message.GetPayload(CM_PAYLOAD_COOKIE, value, length) == 0) {
      // An oversized cookie fails the whole login response.
      if (length > kNotifyTextLimit + 1) return VQ_ERR_AUTH_RESPONSE;
      NotifyText(message, CM_PAYLOAD_COOKIE, VQ_NOTIFY_CREDENTIAL, 0, kNotifyTextLimit);
    }
    // SMS login returns here without the authenticated state, which a successful SMS_AUTH_RSP sets
    // later.
    return static_cast<int>(VQ_ERR_SMS_AUTH_NEEDED);
  }

  // Without connection info, the auth type is 0.
  const uint32_t authType = env_.connInfo != nullptr ? env_.connInfo->Get().auth_type : 0;
  DebugTrace(TRACE_SETUP, "g_conn_info.auth_type = %d!\n", authType);
  if (authType == AUTH_TYPE_USB_KEY_ONLY &&
      !NotifyText(message, CM_PAYLOAD_COOKIE, VQ_NOTIFY_CREDENTIAL, 0, kNotifyTextLimit)) {
    LogPrint(LOG_ERR, "Expect status in login response when get cookie!\n");
  }
  s_.m_iState = NEG_STATE_AUTHENTICATED;
  return 0;
}

int MessageDispatch::ProcessClientInfoAccepted(const CtrlMessage& message) {
  // Both flags are cleared first, so each accepted answer sets them afresh. A missing address
  // leaves its flag clear.
  s_.m_dwResponseFlags &= ~(CChannelSession::kClientAddressDiffers | CChannelSession::kServerAddressDiffers);
  uint32_t address = 0;
  if (message.GetAddress(CM_PAYLOAD_CLIENT_IPV4, address) == 0 && address != s_.LocalAddress()) {
    s_.m_dwResponseFlags |= CChannelSession::kClientAddressDiffers;
  }
  if (message.GetAddress(CM_PAYLOAD_SERVER_IPV4, address) == 0 && address != s_.LocalAddress()) {
    s_.m_dwResponseFlags |= CChannelSession::kServerAddressDiffers;
  }
  // State and list change before the optional payloads are read, so an answer without a preferred
  // list still completes client info, leaving the list empty.
  s_.m_iState = NEG_STATE_CLIENT_INFO_DONE;
  s_.m_preferredGateways.clear();

  const uint8_t* value = nullptr;
  uint16_t length = 0;
  bool detect = false;
  // The plain list is tried first. The detect variant applies only when it is absent, and only
  // that variant starts proximity detection.
  if (message.GetPayload(CM_PAYLOAD_PERFE_SRV_IPV4, value, length) != 0) {
    if (message.GetPayload(CM_PAYLOAD_PERFE_SRV_IPV4_DETECT, value, length) != 0) return 0;
    detect = true;
  }
  // While the GUI is processing proximity, the list stays empty.
  if (IsGuiProcessingProx()) {
    LogPrint(LOG_DEBUG, " Has Processing Poximity, Not Accept new IP! \n");
    return 0;
  }
  // Each entry is 12 bytes: a network-order address, then TCP and UDP ports as big-endian 32-bit
  // values. Both 36 and 40 bytes give three entries, and a count over kMaxPreferredGateways drops
  // the whole list.
  const size_t count = length / 12;
  LogPrint(LOG_DEBUG, "Get CM_PAYLOAD_PERFE_SRV_IPV4 Count: %d\n", count);
  if (count > kMaxPreferredGateways) return 0;
  for (size_t i = 0; i < count; ++i) {
    PreferredGateway entry{};
    std::copy(value + i * 12, value + i * 12 + 12, entry.begin());
    if (!Append([&] { s_.m_preferredGateways.push_back(entry); })) return VQ_ERR_OUT_OF_MEMORY;
    uint32_t ip = 0;
    std::memcpy(&ip, entry.data(), 4);
    LogPrint(LOG_DEBUG, "Receive Prefer IP =%s,TCP Port =%d,Udp Port= %d\n", DottedIPv4(ip),
             wire::GetU32BE(entry.data() + 4), wire::GetU32BE(entry.data() + 8));
  }
  if (detect && !s_.m_preferredGateways.empty() && env_.startProximity) env_.startProximity();
  return 0;
}

int MessageDispatch::ProcessKeys(uint16_t type, const CtrlMessage& message) {
  // However the answer ends, the key material and its block are not needed
  // after it: the SAs hold their own copies.
  struct WipeOnReturn {
    CChannelSession& session;
    // Runs on every return below, the failing ones included.
    ~WipeOnReturn() { session.WipeKeys(); }
  } wipe{s_};
  uint32_t spi = 0;
  // The SPI is read as a raw 4-byte field and put into host order further down.
  if (message.GetAddress(CM_PAYLOAD_SPI, spi) != 0) {
    LogPrint(LOG_ERR, "Can not get peer SPI\n");
    return VQ_ERR_KEY_RESPONSE;
  }
  uint16_t encryption = 0;
  if (message.GetU16(CM_PAYLOAD_ENCRYPT_ALG, encryption) != 0) {
    LogPrint(LOG_ERR, "Can not get encryption algorithm\n");
    return VQ_ERR_KEY_RESPONSE;
  }
  uint16_t hash = 0;
  if (message.GetU16(CM_PAYLOAD_HASH_ALG, hash) != 0) {
    LogPrint(LOG_ERR, "Can not get hash algorithm\n");
    return VQ_ERR_KEY_RESPONSE;
  }
  s_.m_dwGatewaySpi = ntohl(spi);
  LogPrint(LOG_INFO, "Remote SPI = %d", s_.m_dwGatewaySpi);

  // The session id is asked for only from protocol v2 on, and its absence only warns.
  if (IsProtocolV2OrLater() && message.GetU32(CM_PAYLOAD_SESSION_ID, s_.m_dwSessionId) != 0) {
    LogPrint(LOG_WARNING, "Get session id failed\n");
  }
  uint16_t cpi = 0;
  // IPComp values are optional; each missing one is logged and left unset.
  if (message.GetU16(CM_PAYLOAD_IPCOMP_CPI, cpi) == 0) {
    TheIpComp().SetPeerCpi(cpi);
    LogPrint(LOG_DEBUG, "Remote CPI = %d\n", cpi);
  } else {
    LogPrint(LOG_ERR, "Can not get remote CPI\n");
  }
  uint16_t algorithm = 0;
  if (message.GetU16(CM_PAYLOAD_IPCOMP_ALG, algorithm) == 0) {
    TheIpComp().SetAlgorithm(algorithm);
    LogPrint(LOG_DEBUG, "CompAlg = %d\n", algorithm);
  } else {
    LogPrint(LOG_ERR, "Can not get CompAlg\n");
  }

  // The key block must be derived before the ESP SAs are built from it. Either step failing fails
  // the session.
  if (DeriveKeyBlock(s_.m_keyMaterial, s_.m_keyBlock) != 0 ||
      esp_sa_setup(s_.m_dwLocalSpi, s_.m_dwGatewaySpi, s_.m_keyBlock, encryption, hash, s_.LocalAddress(),
                   s_.ServerAddress()) != 0) {
    s_.m_iState = NEG_STATE_FAILED;
    return VQ_ERR_KEY_RESPONSE;
  }

  // Only a NEW_KEY answer carries portal texts, and the URL is looked at only when a title exists.
  if (type == CTRLMSG_TYPE_NEW_KEY) {
    const uint8_t* value = nullptr;
    uint16_t length = 0;
    if (message.GetPayload(CM_PAYLOAD_PORTAL_TITLE, value, length) == 0) {
      // Texts of 1 to 254 bytes are logged and sent to the GUI; any other length is skipped
      // silently.
      if (length >= 1 && length <= 254) {
        DebugTrace(TRACE_SETUP, "ProcessResponseMessage : Receive URL Title = %s \n",
                   std::string(reinterpret_cast<const char*>(value), length));
      }
      NotifyText(message, CM_PAYLOAD_PORTAL_TITLE, VQ_NOTIFY_URL_TITLE, 1, 254);
      if (message.GetPayload(CM_PAYLOAD_PORTAL_URL, value, length) == 0 && length >= 1 && length <= 254) {
        DebugTrace(TRACE_SETUP, "ProcessResponseMessage : Receive URL  = %s \n",
                   std::string(reinterpret_cast<const char*>(value), length));
      }
      NotifyText(message, CM_PAYLOAD_PORTAL_URL, VQ_NOTIFY_URL, 1, 254);
    }
  }
  s_.m_iState = NEG_STATE_KEY_DONE;
  return 0;
}

int MessageDispatch::ServerText(const CtrlMessage& message) {
  // Picks the message payload by UI language and returns VQ_ERR_SERVER_TEXT even when no text was
  // present to show.
  const uint16_t payload =
      GetUILanguage() == kChineseSimplified ? CM_PAYLOAD_MESSAGE_CN : CM_PAYLOAD_MESSAGE_EN;
  NotifyText(message, payload, VQ_NOTIFY_SERVER_TEXT, 1, kNotifyTextLimit);
  return VQ_ERR_SERVER_TEXT;
}

bool MessageDispatch::NotifyText(const CtrlMessage& message, uint16_t payload, uint8_t subCode, size_t minimum,
                                 size_t limit) {
  const uint8_t* value = nullptr;
  uint16_t length = 0;
  if (message.GetPayload(payload, value, length) != 0 || length < minimum || length > limit) return false;
  if (env_.reports != nullptr) {
    env_.reports->NotifyGuiText(subCode, std::string_view(reinterpret_cast<const char*>(value), length));
  }
  return true;
}

bool MessageDispatch::IsGuiProcessingProx() { return env_.reports != nullptr && env_.reports->IsGuiProcessingProx(); }

void MessageDispatch::ClearAutoLogon() {
  // Without connection info, nothing changes.
  if (env_.connInfo != nullptr) env_.connInfo->Update([](conn_info& info) { info.init &= ~CONN_FLAG_AUTO_LOGON; });
}

}  // namespace brindleway
