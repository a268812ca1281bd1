// The replay window on the receive road (esp_decap), with the gateway's
// own independent end making the datagrams: a datagram is taken once; the
// reordering a lossy path makes is taken whole while one behind the
// window is not; only authentic datagrams move the window (forged numbers,
// 0 included, change nothing); a gateway that sends 0 numbers nothing and
// is served with the window off, said once; an SA without an ICV has no
// window. A flood of refusals writes a line per interval, not per
// datagram.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "esp_fixture.h"
#include "support/log_throttle.h"
#include "support/wire.h"

namespace brindleway::esptest {
namespace {

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

class EspReplayTest : public EspFixture {
 protected:
  void SetUp() override {
    EspFixture::SetUp();
    ASSERT_EQ(Setup(ESP_ENC_AES, ESP_HASH_SHA1), 0);
  }

  // A datagram of the gateway carrying seq, sealed properly.
  std::vector<uint8_t> Numbered(uint32_t seq, const std::vector<uint8_t>& inner) {
    std::vector<uint8_t> out(inner.size() + vqgateway::EspPeer::kMaxFront + vqgateway::EspPeer::kMaxBehind);
    out.resize(m_gateway->Frame(inner, out));
    wire::PutU32BE(out.data() + 4, seq);
    EXPECT_TRUE(m_gateway->NewSealer()->Seal(out));
    return out;
  }
};

TEST_F(EspReplayTest, EachDatagramIsTakenOnce) {
  std::vector<std::vector<uint8_t>> datagrams;
  for (uint8_t i = 0; i < 5; ++i) datagrams.push_back(m_gateway->Encap(InnerPacket(60 + i, i)));
  for (size_t i = 0; i < datagrams.size(); ++i) {
    std::vector<uint8_t> inner;
    ASSERT_TRUE(Decap(datagrams[i], &inner)) << i;
    EXPECT_EQ(inner, InnerPacket(60 + i, static_cast<uint8_t>(i)));
  }
  for (size_t round = 0; round < 2; ++round) {
    for (size_t i = 0; i < datagrams.size(); ++i) EXPECT_FALSE(Decap(datagrams[i])) << "replay of " << i + 1;
  }
  EXPECT_TRUE(LogHas("Replayed datagram dropped (spi 4097, seq 1)\n"));
}

TEST_F(EspReplayTest, ReorderWithinTheWindowIsTakenWholeAndBehindItIsDropped) {
  constexpr uint32_t kCount = 2600;
  std::vector<std::vector<uint8_t>> datagrams;
  for (uint32_t i = 0; i < kCount; ++i) datagrams.push_back(m_gateway->Encap(InnerPacket(40)));
  // The newest first, then the rest backwards as far as the window reaches.
  ASSERT_TRUE(Decap(datagrams[kCount - 1]));
  const uint32_t oldestInWindow = kCount - kReplayWindowSize + 1;
  for (uint32_t seq = kCount - 1; seq >= oldestInWindow; --seq) ASSERT_TRUE(Decap(datagrams[seq - 1])) << seq;
  EXPECT_FALSE(Decap(datagrams[oldestInWindow - 2]));
  EXPECT_TRUE(LogHas("Datagram behind the replay window dropped (spi 4097, seq " + std::to_string(oldestInWindow - 1) +
                     ", highest 2600)\n"));
}

TEST_F(EspReplayTest, OnlyAuthenticDatagramsMoveTheWindow) {
  // Far ahead, and 0, each with a broken ICV: if either counted, the
  // gateway's own datagrams would be behind the window or unchecked.
  for (uint32_t seq : {1000000u, 0u}) {
    std::vector<uint8_t> forged = Numbered(seq, InnerPacket(40));
    forged.back() ^= 0x01;
    EXPECT_FALSE(Decap(forged)) << seq;
  }
  const std::vector<uint8_t> first = m_gateway->Encap(InnerPacket(40));
  EXPECT_TRUE(Decap(first));
  EXPECT_FALSE(Decap(first));
  EXPECT_FALSE(LogHas("replay window off"));
}

TEST_F(EspReplayTest, AGatewayThatSendsZeroIsServedWithTheWindowOff) {
  const std::vector<uint8_t> zero = Numbered(0, InnerPacket(40));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Decap(zero)) << i;
  const std::vector<uint8_t> numbered = Numbered(7, InnerPacket(40));
  EXPECT_TRUE(Decap(numbered));
  EXPECT_TRUE(Decap(numbered));
  EXPECT_EQ(Occurrences(vqtest::ReadLogText(), "Gateway does not number its datagrams (spi 4097): replay window off"),
            1u);

  // The next SA starts with its window on.
  ASSERT_EQ(Setup(ESP_ENC_AES, ESP_HASH_SHA1, kOwnSpi + 1, kGatewaySpi + 1), 0);
  const std::vector<uint8_t> next = m_gateway->Encap(InnerPacket(40));
  EXPECT_TRUE(Decap(next));
  EXPECT_FALSE(Decap(next));
}

TEST_F(EspReplayTest, WithoutAnIcvThereIsNoWindow) {
  ASSERT_EQ(Setup(ESP_ENC_AES, ESP_HASH_NULL, kOwnSpi + 2, kGatewaySpi + 2), 0);
  const std::vector<uint8_t> datagram = m_gateway->Encap(InnerPacket(40));
  EXPECT_TRUE(Decap(datagram));
  EXPECT_TRUE(Decap(datagram));
}

// Every kind of refusal someone on the path can send at will, many times
// over: a line each at most once per interval, whatever the count.
TEST_F(EspReplayTest, AFloodOfRefusalsWritesALinePerIntervalNotPerDatagram) {
  const std::vector<uint8_t> good = m_gateway->Encap(InnerPacket(60));
  ASSERT_TRUE(Decap(good));
  std::vector<uint8_t> unknownSpi = good;
  unknownSpi[0] ^= 0x40;
  std::vector<uint8_t> badLength = good;
  badLength.pop_back();
  std::vector<uint8_t> badIcv = m_gateway->Encap(InnerPacket(60));
  badIcv.back() ^= 0x01;
  constexpr int kEach = 20000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kEach; ++i) {
    ASSERT_FALSE(Decap(unknownSpi));
    ASSERT_FALSE(Decap(badLength));
    ASSERT_FALSE(Decap(badIcv));
    ASSERT_FALSE(Decap(good));
  }
  // One line per kind, and one more per interval the flood lasted.
  const auto intervals = (std::chrono::steady_clock::now() - start) / kLogThrottleInterval;
  const size_t bound = 1 + static_cast<size_t>(intervals) + 1;
  const std::string log = vqtest::ReadLogText();
  EXPECT_LE(Occurrences(log, "unknown spi "), bound);
  EXPECT_GE(Occurrences(log, "unknown spi "), 1u);
  EXPECT_LE(Occurrences(log, "not a multiple of algorithm block size"), bound);
  EXPECT_LE(Occurrences(log, "Replayed datagram dropped"), bound);
  EXPECT_LE(log.size(), 4096u) << log.substr(0, 1000);
}

}  // namespace
}  // namespace brindleway::esptest
