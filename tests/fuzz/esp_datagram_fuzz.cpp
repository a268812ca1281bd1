// Opening the gateway's datagrams, with fixed keys: SPI and length checks,
// the ICV check, decryption, the padding and the replay window. A datagram
// is opened alike by esp_decap and by the receive pipeline's three steps;
// a refused one is left untouched, an opened one is an inner packet inside
// the datagram. Three kinds of input: raw bytes; bytes under our SPI with
// a correct ICV, so the padding checks are reached (with the NULL cipher
// the fuzzer writes the plaintext itself); and an inner packet sealed by
// esp_encap, which must open to itself (the key block makes both
// directions one key pair).
//
// Input: byte 0 the cipher, byte 1 the hash, byte 2 the kind, the rest the
// datagram or the inner packet.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Brindleway/common/constants.h"
#include "Brindleway/datapath/auth_algo.h"
#include "Brindleway/datapath/esp_packet.h"
#include "Brindleway/datapath/esp_sa.h"
#include "Brindleway/datapath/packet_buffer_pool.h"
#include "fuzz_common.h"
#include "support/wire.h"

namespace {

using namespace brindleway;

constexpr uint32_t kSpi = 0x00001001;
const uint16_t kCiphers[] = {ESP_ENC_NULL, ESP_ENC_AES, ESP_ENC_3DES, ESP_ENC_DES, ESP_ENC_AES192, ESP_ENC_AES256};
const uint16_t kHashes[] = {ESP_HASH_SHA1, ESP_HASH_SHA256, ESP_HASH_MD5, ESP_HASH_SHA384, ESP_HASH_SHA512, ESP_HASH_NULL};

// Our SA pair for the two ids, with the same SPI and keys both ways.
const sa_desc& SetUp(uint16_t cipher, uint16_t hash) {
  static uint32_t current = 0;
  const uint32_t key = cipher << 16 | hash;
  std::vector<uint8_t> block(KEY_BLOCK_LENGTH);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  if (current != key) {
    esp_sa_cleanup();
    FUZZ_CHECK(esp_sa_setup(kSpi, kSpi, block, cipher, hash, inet_addr("10.1.0.2"), inet_addr("192.0.2.1")) == 0);
    const sa_desc& in = *find_peer_by_spi(kSpi)->inbound;
    const EspKeySlices s = esp_key_slices(in.auth_key_len, in.enc_key_len);
    std::memcpy(&block[s.outboundAuth], &block[s.inboundAuth], s.outboundAuth - s.inboundAuth);
    esp_sa_cleanup();
    FUZZ_CHECK(esp_sa_setup(kSpi, kSpi, block, cipher, hash, inet_addr("10.1.0.2"), inet_addr("192.0.2.1")) == 0);
    current = key;
    // The SA table is the service's global: take the SAs down at exit
    // before OpenSSL's own exit handler (registered by the set-up above, so
    // run after this one) unloads the providers their cipher contexts use.
    static const bool cleanupAtExit = (std::atexit([] { esp_sa_cleanup(); }), true);
    (void)cleanupAtExit;
  }
  return *find_peer_by_spi(kSpi)->inbound;
}

// Each input, and each of its two ways, starts with a replay window that
// has seen nothing, so that an input opens alike whatever came before it.
void ForgetSequenceNumbers() { find_peer_by_spi(kSpi)->inbound->replay = ReplayWindow{}; }

// Opened both ways from exact-size copies; the inner packet, or nothing.
std::optional<std::vector<uint8_t>> Open(const std::vector<uint8_t>& datagram) {
  std::unique_ptr<uint8_t[]> a(new uint8_t[datagram.size() + 1]);
  std::unique_ptr<uint8_t[]> b(new uint8_t[datagram.size() + 1]);
  std::copy(datagram.begin(), datagram.end(), a.get());
  std::copy(datagram.begin(), datagram.end(), b.get());
  buf_desc one;
  one.pData = a.get();
  one.dwLength = static_cast<uint32_t>(datagram.size());
  buf_desc two = one;
  two.pData = b.get();

  ForgetSequenceNumbers();
  const bool opened = esp_decap(&one) == 0;
  ForgetSequenceNumbers();
  EspOpenJob job;
  static EspOpenKeys keys;
  bool opened2 = esp_decap_check(&two, job) == 0;
  if (opened2) {
    FUZZ_CHECK(keys.Use(*job.sa) == 0);
    opened2 = esp_decap_open(&two, job, keys) == 0 && esp_decap_accept(job) == 0;
  }
  FUZZ_CHECK(opened == opened2);
  if (!opened) {
    FUZZ_CHECK(one.pData == a.get() && one.dwLength == datagram.size());
    return std::nullopt;
  }
  FUZZ_CHECK(one.pData >= a.get() && one.pData + one.dwLength <= a.get() + datagram.size());
  FUZZ_CHECK(one.pData - a.get() == two.pData - b.get() && one.dwLength == two.dwLength);
  FUZZ_CHECK(std::memcmp(one.pData, two.pData, one.dwLength) == 0);
  return std::vector<uint8_t>(one.pData, one.pData + one.dwLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PacketBufferPool pool;
  vqfuzz::Input in(data, size);
  const uint16_t cipher = kCiphers[in.U8() % std::size(kCiphers)];
  const uint16_t hash = kHashes[in.U8() % std::size(kHashes)];
  const uint8_t kind = in.U8() % 3;
  const sa_desc& sa = SetUp(cipher, hash);
  std::vector<uint8_t> rest = in.RestBytes();

  if (kind == 0) {
    (void)Open(rest);
  } else if (kind == 1) {
    // SPI, sequence, then the fuzzer's IV and ciphertext, then a true ICV.
    std::vector<uint8_t> datagram(8);
    wire::PutU32BE(datagram.data(), kSpi);
    datagram.insert(datagram.end(), rest.begin(), rest.end());
    if (sa.auth != nullptr) {
      datagram.resize(datagram.size() + sa.auth->icv_length);
      FUZZ_CHECK(esp_hmac(sa.auth, datagram.data(), datagram.size() - sa.auth->icv_length,
                          datagram.data() + datagram.size() - sa.auth->icv_length, ESP_HMAC_WRITE, sa.auth_key,
                          sa.auth_key_len) == 0);
    }
    (void)Open(datagram);
  } else {
    // Sealed by us, opened by us.
    if (rest.size() > 1400) rest.resize(1400);
    BufDescPtr desc = buf_desc_alloc(1);
    FUZZ_CHECK(desc != nullptr);
    std::copy(rest.begin(), rest.end(), desc->pData);
    desc->dwLength = static_cast<uint32_t>(rest.size());
    FUZZ_CHECK(esp_encap(desc.get()) == 0);
    FUZZ_CHECK(desc->pData >= desc->pBuffer && desc->pData + desc->dwLength <= desc->pBuffer + desc->dwCapacity);
    const std::optional<std::vector<uint8_t>> inner =
        Open(std::vector<uint8_t>(desc->pData, desc->pData + desc->dwLength));
    FUZZ_CHECK(inner && *inner == rest);
  }
  return 0;
}
