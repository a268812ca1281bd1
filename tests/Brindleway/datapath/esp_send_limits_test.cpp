// The outbound SA's limits: the rekey is asked for early (once), a
// sequence number never wraps on the wire, and a 64-bit block cipher's
// volume is bounded (3DES also as the fallback for an unknown id); AES has
// no such bound.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "Brindleway/datapath/esp_send_budget.h"
#include "esp_fixture.h"

namespace brindleway::esptest {
namespace {

TEST(EspSendBudget, SequenceAndVolumeMarks) {
  constexpr uint64_t kRekey = ESP_SMALL_BLOCK_REKEY_BYTES;
  constexpr uint64_t kMax = ESP_SMALL_BLOCK_MAX_BYTES;
  struct Step {
    uint32_t lastSequence;
    uint64_t bytes;
    bool send;
    bool requestRekey;
  };
  struct Case {
    const char* name;
    uint32_t blockSize;
    uint32_t ivLength;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"below the sequence mark",
       16,
       16,
       {{0, 1500, true, false}, {ESP_REKEY_SEQUENCE - 2, 1500, true, false}}},
      {"the sequence mark asks once",
       16,
       16,
       {{ESP_REKEY_SEQUENCE - 1, 100, true, true},
        {ESP_REKEY_SEQUENCE, 100, true, false},
        {ESP_LAST_SEQUENCE - 1, 100, true, false}}},
      {"the last number is refused, again and again",
       16,
       16,
       {{ESP_LAST_SEQUENCE - 1, 100, true, true}, {ESP_LAST_SEQUENCE, 100, false, false},
        {ESP_LAST_SEQUENCE, 100, false, false}}},
      {"a budget first met at the last number still asks",
       16,
       16,
       {{ESP_LAST_SEQUENCE, 100, false, true}}},
      {"3DES and DES: the volume marks",
       8,
       8,
       {{1, kRekey - 8, true, false},
        {2, 8, true, true},
        {3, kMax - kRekey - 8, true, false},
        {4, 8, true, false},
        {5, 8, false, false}}},
      {"3DES: one datagram past the end is refused whole",
       8,
       8,
       {{1, kMax - 4, true, true}, {2, 8, false, false}}},
      {"AES: no volume bound",
       16,
       16,
       {{1, kMax * 1024, true, false}, {2, kMax * 1024, true, false}}},
      {"the NULL cipher: no volume bound", 1, 0, {{1, kMax * 2, true, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EspSendBudget budget = EspSendBudget::For(c.blockSize, c.ivLength);
    int index = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(index++);
      const EspSendBudget::Verdict verdict = budget.Take(step.lastSequence, step.bytes);
      EXPECT_EQ(verdict.send, step.send);
      EXPECT_EQ(verdict.requestRekey, step.requestRekey);
    }
  }
}

class EspSendLimitsTest : public EspFixture {
 protected:
  void SetUp() override {
    EspFixture::SetUp();
    esp_set_rekey_request([this] { ++requests_; });
  }
  void TearDown() override {
    esp_set_rekey_request({});
    EspFixture::TearDown();
  }

  // The current outbound SA numbers its next datagram last + 1.
  static void SetLastSequence(uint32_t last) {
    EspSaState& state = esp_sa_state();
    std::lock_guard<std::mutex> guard(state.lock);
    state.current.outbound->seq = last;
  }

  // Sent on the current SA, whole (esp_encap) or in the send pipeline's
  // two halves: the sequence number the gateway read, or nullopt when the
  // datagram was refused (the descriptor then as it was).
  std::optional<uint32_t> Send(bool halves) {
    const std::vector<uint8_t> inner = InnerPacket(60);
    BufDescPtr desc = Packet(inner);
    uint8_t* const data = desc->pData;
    int result = -1;
    if (halves) {
      EspSealJob job;
      EspSealKeys keys;
      result = esp_encap_frame(desc.get(), job);
      if (result == 0) result = esp_encap_seal(desc.get(), job, keys);
    } else {
      result = esp_encap(desc.get());
    }
    if (result != 0) {
      EXPECT_EQ(desc->pData, data);
      EXPECT_EQ(desc->dwLength, inner.size());
      return std::nullopt;
    }
    const vqgateway::EspDecapResult r = m_gateway->Decap(Bytes(desc.get()));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.inner, inner);
    return r.sequence;
  }

  std::atomic<int> requests_{0};
};

TEST_F(EspSendLimitsTest, TheRekeyIsAskedForOnceAtTheMarkAndNoNumberWraps) {
  for (const bool halves : {false, true}) {
    SCOPED_TRACE(halves ? "frame and seal" : "encap");
    esp_sa_cleanup();
    requests_ = 0;
    ASSERT_EQ(Setup(ESP_ENC_AES, ESP_HASH_SHA1), 0);

    // Below the mark: nothing asked.
    SetLastSequence(ESP_REKEY_SEQUENCE - 3);
    EXPECT_EQ(Send(halves), ESP_REKEY_SEQUENCE - 2);
    EXPECT_EQ(Send(halves), ESP_REKEY_SEQUENCE - 1);
    EXPECT_EQ(requests_.load(), 0);
    // At the mark: asked once, and the datagram still goes.
    EXPECT_EQ(Send(halves), ESP_REKEY_SEQUENCE);
    EXPECT_EQ(requests_.load(), 1);
    EXPECT_EQ(Send(halves), ESP_REKEY_SEQUENCE + 1);
    EXPECT_EQ(requests_.load(), 1);

    // At the end: the last number goes, then nothing (never 0 again).
    SetLastSequence(ESP_LAST_SEQUENCE - 1);
    EXPECT_EQ(Send(halves), ESP_LAST_SEQUENCE);
    const uint64_t refusedBefore = esp_refused_sends();
    EXPECT_EQ(Send(halves), std::nullopt);
    EXPECT_EQ(Send(halves), std::nullopt);
    EXPECT_EQ(esp_refused_sends(), refusedBefore + 2);
    EXPECT_EQ(requests_.load(), 1);
    EXPECT_TRUE(vqtest::ReadLogText().find("is spent, datagram dropped until the new key") != std::string::npos);

    // The new SA sends again, from 1.
    ASSERT_EQ(Setup(ESP_ENC_AES, ESP_HASH_SHA1, kOwnSpi + 1, kGatewaySpi + 1, 5), 0);
    EXPECT_EQ(Send(halves), 1u);
  }
}

TEST_F(EspSendLimitsTest, SixtyFourBitBlockCiphersAreBoundByVolumeAndAesIsNot) {
  struct Case {
    uint16_t enc;
    bool bounded;
  };
  const Case cases[] = {{ESP_ENC_DES, true}, {ESP_ENC_3DES, true}, {1, true} /* unknown: 3DES */,
                        {ESP_ENC_AES, false}, {ESP_ENC_AES256, false}, {ESP_ENC_NULL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enc);
    esp_sa_cleanup();
    ASSERT_EQ(Setup(c.enc, ESP_HASH_SHA1), 0);
    // The SA's own budget, copied: what 4 GiB more would meet.
    EspSendBudget budget;
    {
      EspSaState& state = esp_sa_state();
      std::lock_guard<std::mutex> guard(state.lock);
      budget = state.current.outbound->budget;
    }
    const EspSendBudget::Verdict verdict = budget.Take(1, ESP_SMALL_BLOCK_MAX_BYTES + 8);
    EXPECT_EQ(verdict.send, !c.bounded);
    EXPECT_EQ(verdict.requestRekey, c.bounded);
  }
}

}  // namespace
}  // namespace brindleway::esptest
