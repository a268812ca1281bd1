/*
 * Builds the scripted gateway's side of a negotiation. HappyPathScript lays out the fixed steps in
 * order and splices in each step's insertions or replacement, while AnsweringScript answers each
 * request by its type alone. Both fall back on IdleResponder for rekeys and heart-beats. Every
 * message is stamped with the options' version byte through WithVersion, and key replies go
 * through KeyReplyOfType. EspPeerConfigFor turns a recorded key request and its reply options into
 * the gateway's data-plane settings.
 */
#include "gateway/negotiation_script.h"

#include <memory>

namespace vqgw {
namespace {

// The options come by value, so setting the type never touches the caller's copy. The type is all
// that tells a first-key reply (kMsgNewKey) from a rekey reply (kMsgRekey).
Bytes KeyReplyOfType(KeyReplyOptions key, uint16_t type, uint8_t version) {
  key.type = type;
  return WithVersion(KeyReply(key), version);
}

}  // namespace

Responder IdleResponder(const NegotiationOptions& options) {
  const uint8_t version = options.version;
  const KeyReplyOptions key = options.key;
  // Compares only the high nibble. For example 0x10 answers heart-beats and 0x20 (version 2, per
  // the header) does not.
  const bool answersHeartBeats = (version & 0xF0) < kVersion2;
  const int limit = options.heartBeats;
  // The responder is captured by value and copied wherever it is stored, so the count sits behind
  // a shared_ptr. That way every copy advances one shared total instead of each copy keeping its
  // own.
  auto answered = std::make_shared<int>(0);
  return [=](const Message& request) -> std::vector<Bytes> {
    // Messages the client flags as responses are never answered, in any step.
    if ((request.flags & kFlagResponse) != 0) return {};
    if (request.type == kMsgRekey) return {KeyReplyOfType(key, kMsgRekey, version)};
    // A negative limit answers every heart-beat. Otherwise, after `limit` replies the gateway
    // stays silent and the client's keep-alive handling is left to time out.
    if (request.type == kMsgKeepAlive && answersHeartBeats && (limit < 0 || *answered < limit)) {
      ++*answered;
      return {WithVersion(HeartBeatReply(1), version)};
    }
    return {};
  };
}

std::vector<Action> HappyPathScript(const NegotiationOptions& options) {
  const uint8_t version = options.version;
  auto send = [version](Bytes message) { return Action::Send(WithVersion(std::move(message), version)); };

  // Each step's default actions, in negotiation order. The pairs are walked in this order below,
  // so the order is the script's order.
  const std::vector<std::pair<Step, std::vector<Action>>> steps = {
      {Step::ReadLogin, {Action::Read(1)}},
      {Step::LoginReply, {send(LoginReply(options.login))}},
      {Step::ReadClientInfo, {Action::Read(1)}},
      {Step::ClientInfoReply, {send(ClientInfoReply(options.clientInfo))}},
      {Step::SetIp, {send(SetIp(options.setIp))}},
      {Step::SetRoute, {send(SetRoute(options.routes))}},
      {Step::KeyDone, {send(options.keyDoneStatus ? KeyDone(*options.keyDoneStatus) : KeyDoneWithoutStatus())}},
      {Step::ReadNewKey, {Action::Read(1)}},
      {Step::KeyReply, {Action::Send(KeyReplyOfType(options.key, kMsgNewKey, version))}},
      {Step::Idle, {Action::Respond(IdleResponder(options))}},
  };

  std::vector<Action> script;
  for (const auto& [step, actions] : steps) {
    // Insertions are added before the step whether or not that step is also replaced.
    if (auto extra = options.insertBefore.find(step); extra != options.insertBefore.end()) {
      script.insert(script.end(), extra->second.begin(), extra->second.end());
    }
    const auto replaced = options.replace.find(step);
    // A replacement stands in for the step's actions entirely, so an empty vector drops the step
    // from the script.
    const std::vector<Action>& chosen = replaced != options.replace.end() ? replaced->second : actions;
    script.insert(script.end(), chosen.begin(), chosen.end());
  }
  return script;
}

std::vector<Action> AnsweringScript(const NegotiationOptions& options) {
  const uint8_t version = options.version;
  const Responder idle = IdleResponder(options);
  // The options are captured by value, so the responder stays usable after the caller's options
  // are gone.
  return {Action::Respond([options, version, idle](const Message& request) -> std::vector<Bytes> {
    if ((request.flags & kFlagResponse) != 0) return {};
    switch (request.type) {
      case kMsgAuth:
        return {WithVersion(LoginReply(options.login), version)};
      case kMsgClientInfo:
        // One client-info request yields four messages in this order, matching the happy path's
        // ClientInfoReply, SetIp, SetRoute and KeyDone steps.
        return {WithVersion(ClientInfoReply(options.clientInfo), version), WithVersion(SetIp(options.setIp), version),
                WithVersion(SetRoute(options.routes), version),
                WithVersion(options.keyDoneStatus ? KeyDone(*options.keyDoneStatus) : KeyDoneWithoutStatus(),
                            version)};
      case kMsgNewKey:
        return {KeyReplyOfType(options.key, kMsgNewKey, version)};
      default:
        return idle(request);
    }
  })};
}

// Encryption and hash keep the config's defaults when the reply leaves them unset. A missing SPI
// on either side becomes 0, and the key block is copied only when the request recorded one.
vqgateway::EspPeerConfig EspPeerConfigFor(const KeyRequest& request, const KeyReplyOptions& reply) {
  vqgateway::EspPeerConfig config;
  if (reply.encryption) config.encryptionId = *reply.encryption;
  if (reply.hash) config.hashId = *reply.hash;
  config.gatewaySpi = reply.gatewaySpi.value_or(0);
  config.clientSpi = request.clientSpi.value_or(0);
  if (request.keyBlock) config.keyBlock = *request.keyBlock;
  return config;
}

}  // namespace vqgw
