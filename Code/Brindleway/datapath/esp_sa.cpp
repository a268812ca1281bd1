/*
 * Builds the two keyed security associations a set-up produces, rotates them through the current
 * and aging slots of one shared state, and tears them all down. esp_sa_setup draws an IV key, maps
 * the hash and cipher ids to algorithms, slices the key block, and keys the inbound SA to decrypt
 * and the outbound one to encrypt. Only then does it take both SA locks to move the current pair
 * to aging, wiping whatever pair was aging before. The inbound and outbound lists own every
 * descriptor until esp_sa_cleanup, so a pair that leaves its slot loses its keys but its
 * descriptors stay valid.
 */
#include "Brindleway/datapath/esp_sa.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <new>

#include "Brindleway/common/constants.h"
#include "Brindleway/common/debug_trace.h"
#include "Brindleway/datapath/esp_packet.h"
#include "support/log.h"

namespace brindleway {
namespace {

// entry is the name passed to find_auth_algo; id is what state.hashId records, which differs from
// the requested id only for an unknown one.
struct HashChoice {
  const char* entry;  // null: no HMAC
  uint16_t id;
  const char* logLine;
};

// An unknown id falls back to SHA-1 and returns ESP_HASH_SHA1 as its id, so esp_hash_id reports
// the algorithm that was keyed.
HashChoice ChooseHash(uint16_t hashId) {
  switch (hashId) {
    case ESP_HASH_MD5: return {"hmac-md5-96", hashId, "Hash algorithm: MD5\n"};
    case ESP_HASH_SHA1: return {"hmac-sha1-96", hashId, "Hash algorithm: SHA-1\n"};
    case ESP_HASH_SHA256: return {"hmac-sha256-96", hashId, "Hash algorithm: SHA-256\n"};
    case ESP_HASH_SHA384: return {"hmac-sha384-96", hashId, "Hash algorithm: SHA-384\n"};
    case ESP_HASH_SHA512: return {"hmac-sha512-96", hashId, "Hash algorithm: SHA-512\n"};
    case ESP_HASH_NULL: return {nullptr, hashId, "Hash algorithm: NULL\n"};
    default: return {"hmac-sha1-96", ESP_HASH_SHA1, "Default hash algorithm: SHA-1\n"};
  }
}

struct CipherChoice {
  const char* entry;
  uint32_t keyLength;
  uint16_t id;
  const char* logLine;
};

// keyLength is how many key-block bytes each direction's cipher takes; AES192 and AES256 share the
// aes_cbc entry and differ only in that length; an unknown id falls back to 3DES with 24 bytes.
CipherChoice ChooseCipher(uint16_t encryptionId) {
  switch (encryptionId) {
    case ESP_ENC_DES: return {"des_cbc", 8, encryptionId, "Encryption algorithm: DES\n"};
    case ESP_ENC_3DES: return {"des3_cbc", 24, encryptionId, "Encryption algorithm: 3DES\n"};
    case ESP_ENC_NULL: return {"null", 0, encryptionId, "Encryption algorithm: NULL\n"};
    case ESP_ENC_AES: return {"aes_cbc", 16, encryptionId, "Encryption algorithm: AES\n"};
    case ESP_ENC_AES192: return {"aes_cbc", 24, encryptionId, "Encryption algorithm: AES192\n"};
    case ESP_ENC_AES256: return {"aes_cbc", 32, encryptionId, "Encryption algorithm: AES256\n"};
    default: return {"des3_cbc", 24, ESP_ENC_3DES, "Default encryption algorithm: 3DES\n"};
  }
}

// Fills the algorithm, keys and schedules of one SA. False when a key is
// refused.
bool KeySa(sa_desc& sa, const crypt_algo* crypt, const auth_algo* auth, const uint8_t* authKey, uint16_t authKeyLength,
           const uint8_t* cryptKey, uint32_t cryptKeyLength, bool outbound) {
  // The keys are copied into the SA's own arrays first, so the schedule and HMAC are keyed from
  // the bytes that WipeKeys and the destructor later cleanse.
  sa.crypt = crypt;
  sa.auth = auth;
  sa.auth_key_len = authKeyLength;
  std::memcpy(sa.auth_key, authKey, authKeyLength);
  sa.enc_key_len = cryptKeyLength;
  std::memcpy(sa.enc_key, cryptKey, cryptKeyLength);
  const int keyResult = outbound ? crypt->set_encrypt_key(sa.enc_key, sa.enc_key_len, sa.schedule)
                                 : crypt->set_decrypt_key(sa.enc_key, sa.enc_key_len, sa.schedule);
  if (keyResult != 0) return false;
  // A null auth (the NULL hash) needs no HMAC context and counts as keyed.
  return auth == nullptr || sa.hmac.Init(auth, sa.auth_key, sa.auth_key_len) == 0;
}

void SetStamps(sa_desc& sa) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (int64_t& stamp : sa.stamps) stamp = now;
}

// Atomic so esp_set_random_bytes can swap the source while set-ups run; it is only used to draw IV
// keys.
std::atomic<EspRandomBytes> g_randomBytes{&RAND_priv_bytes};

// The lock is held while the callback runs, so the callback must not call esp_set_rekey_request or
// esp_request_rekey, as the mutex is not recursive.
std::mutex g_rekeyRequestLock;
std::function<void()> g_rekeyRequest;

// The keys of an SA that is no longer used under the SA locks: its key
// bytes, cipher and HMAC contexts and IV source (their frees cleanse
// them). With the SA locks held.
void WipeKeys(EspSaState& state, sa_desc* sa) {
  // A slot may be empty, as aging is before the second set-up.
  if (sa == nullptr) return;
  // Taken while the caller holds the SA locks, so keyBytesLock always comes after them.
  std::lock_guard<std::mutex> guard(state.keyBytesLock);
  OPENSSL_cleanse(sa->enc_key, sizeof sa->enc_key);
  OPENSSL_cleanse(sa->auth_key, sizeof sa->auth_key);
  sa->schedule.reset();
  sa->hmac.Clear();
  sa->ivSource.reset();
  sa->keysWiped = true;
}

void WipePair(EspSaState& state, const sa_peer& pair) {
  WipeKeys(state, pair.inbound);
  WipeKeys(state, pair.outbound);
}

// The key of the outbound SA's IV source, wiped when it goes.
struct IvKey {
  uint8_t bytes[ESP_IV_KEY_LENGTH] = {};
  // Cleansed on every return from esp_sa_setup, failures included.
  ~IvKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
  // RAND_priv_bytes returns 1 on success; any other result fails the draw.
  bool Draw() { return g_randomBytes.load()(bytes, static_cast<int>(sizeof bytes)) == 1; }
};

}  // namespace

// A null source restores RAND_priv_bytes; the previous source is returned so the caller can put it
// back.
EspRandomBytes esp_set_random_bytes(EspRandomBytes source) {
  return g_randomBytes.exchange(source != nullptr ? source : &RAND_priv_bytes);
}

// Covers SAs that never left a slot and so were never passed to WipeKeys.
sa_desc::~sa_desc() {
  OPENSSL_cleanse(enc_key, sizeof enc_key);
  OPENSSL_cleanse(auth_key, sizeof auth_key);
}

EspSaState& esp_sa_state() {
  static EspSaState state;
  return state;
}

// Each direction takes h auth bytes then k cipher bytes in turn; with h = 20 and k = 16 the
// offsets are 0, 20, 36, 56 and 72, and 72 is how far the key block must reach.
EspKeySlices esp_key_slices(uint32_t h, uint32_t k) {
  return EspKeySlices{0, h, h + k, 2 * h + k, 2 * h + 2 * k};
}

int esp_sa_setup(uint32_t ownSpi, uint32_t gatewaySpi, std::span<const uint8_t> keyBlock, uint16_t encryptionId,
                 uint16_t hashId, uint32_t localAddress, uint32_t gatewayAddress) {
  // Drawn first, whatever the cipher: a failing random source fails every
  // set-up, not only those whose IVs would depend on it.
  IvKey ivKey;
  if (!ivKey.Draw()) {
    LogPrint(LOG_ERR, "Encap ESP new failed\n");
    return -1;
  }

  // nothrow so an allocation failure returns -1; the unique_ptrs free both descriptors on every
  // failing return below.
  std::unique_ptr<sa_desc> inbound(new (std::nothrow) sa_desc);
  std::unique_ptr<sa_desc> outbound(new (std::nothrow) sa_desc);
  if (inbound == nullptr || outbound == nullptr) {
    LogPrint(LOG_ERR, "malloc sa_desc fails");
    return -1;
  }
  EspSaState& state = esp_sa_state();
  inbound->spi = ownSpi;
  outbound->spi = gatewaySpi;
  inbound->xform = &state.transform;
  outbound->xform = &state.transform;

  const HashChoice hash = ChooseHash(hashId);
  // With the NULL hash, auth is null and authKeyLength is 0, so the slices hold no auth bytes.
  const auth_algo* auth = hash.entry != nullptr ? find_auth_algo(hash.entry) : nullptr;
  DebugTrace(TRACE_SETUP, hash.logLine);
  const uint16_t authKeyLength = auth != nullptr ? auth->digest_length : 0;

  const CipherChoice cipher = ChooseCipher(encryptionId);
  const crypt_algo* crypt = find_crypt_algo(cipher.entry);
  DebugTrace(TRACE_SETUP, cipher.logLine);

  const EspKeySlices slices = esp_key_slices(authKeyLength, cipher.keyLength);
  // Checked before any key byte is copied, so a short block never reads past its end.
  if (crypt == nullptr || keyBlock.size() < KEY_BLOCK_LENGTH || slices.end > keyBlock.size()) {
    LogPrint(LOG_ERR, "Invalid crypt key\n");
    return -1;
  }
  const uint8_t* block = keyBlock.data();
  // && stops at the first refusal, so outbound is left unkeyed when inbound fails.
  const bool keyed = KeySa(*inbound, crypt, auth, block + slices.inboundAuth, authKeyLength,
                           block + slices.inboundCrypt, cipher.keyLength, false) &&
                     KeySa(*outbound, crypt, auth, block + slices.outboundAuth, authKeyLength,
                           block + slices.outboundCrypt, cipher.keyLength, true);
  if (!keyed) {
    LogPrint(LOG_ERR, "Invalid crypt key\n");
    return -1;
  }
  // Only a cipher with an IV gets an IV source; for the NULL cipher the drawn key goes unused.
  if (crypt->ivlen > 0) {
    outbound->ivSource = EspIvSource::Make(ivKey.bytes);
    if (outbound->ivSource == nullptr) {
      LogPrint(LOG_ERR, "Encap ESP new failed\n");
      return -1;
    }
  }
  outbound->budget = EspSendBudget::For(crypt->blocksize, crypt->ivlen);
  SetStamps(*inbound);
  SetStamps(*outbound);
  outbound->dst = sa_address{gatewayAddress, ESP_SA_PORT};
  outbound->src = sa_address{localAddress, ESP_SA_PORT};

  // scoped_lock takes both locks without deadlock; everything before this touched only the new
  // descriptors, so the locks cover only the slot rotation.
  std::scoped_lock guard(state.lock, state.inboundLock);
  std::strcpy(state.transform.name, "ipesp");
  state.transform.header_length = ESP_HEADER_LENGTH;
  // A pair still aging is dropped from its slot: nothing takes it again.
  WipePair(state, state.aging);
  // The old current pair stays findable by its SPI as aging, so datagrams still arriving on it can
  // be decrypted.
  state.aging = state.current;
  state.current = sa_peer{inbound.get(), outbound.get(), &state.transform};
  // The slots hold raw pointers into these lists, which stay valid until esp_sa_cleanup clears
  // them.
  state.inboundList.push_back(std::move(inbound));
  state.outboundList.push_back(std::move(outbound));
  state.cipherId = cipher.id;
  state.hashId = hash.id;
  return 0;
}

// The caller holds state.lock, and the returned pointer is only valid while it does; current is
// matched before aging.
const sa_peer* find_peer_by_spi_locked(EspSaState& state, uint32_t spi) {
  if (state.current.inbound != nullptr && state.current.inbound->spi == spi) return &state.current;
  if (state.aging.inbound != nullptr && state.aging.inbound->spi == spi) return &state.aging;
  return nullptr;
}

std::optional<sa_peer> find_peer_by_spi(uint32_t spi) {
  EspSaState& state = esp_sa_state();
  std::lock_guard<std::mutex> guard(state.lock);
  const sa_peer* peer = find_peer_by_spi_locked(state, spi);
  if (peer == nullptr) return std::nullopt;
  // A copy, so the caller may use it after the lock is released; its pointers reach descriptors
  // that live until clean-up.
  return *peer;
}

void remove_aging_peer() {
  EspSaState& state = esp_sa_state();
  std::scoped_lock guard(state.lock, state.inboundLock);
  // The timer may fire after a close already emptied the slots.
  if (state.aging.inbound == nullptr || state.aging.outbound == nullptr) return;
  LogPrint(LOG_DEBUG, "remove_aging_peer............\n");
  LogPrint(LOG_DEBUG, "local spi = %ld, remote spi = %d  ............\n", static_cast<int32_t>(state.aging.inbound->spi),
           static_cast<int32_t>(state.aging.outbound->spi));
  WipePair(state, state.aging);
  state.aging = sa_peer{};
}

void esp_set_rekey_request(std::function<void()> request) {
  std::lock_guard<std::mutex> guard(g_rekeyRequestLock);
  g_rekeyRequest = std::move(request);
}

void esp_request_rekey() {
  std::lock_guard<std::mutex> guard(g_rekeyRequestLock);
  // With no callback set this does nothing.
  if (g_rekeyRequest) g_rekeyRequest();
}

// Atomic, so it is read without taking the SA locks.
uint64_t esp_refused_sends() { return esp_sa_state().refusedSends.load(); }

void esp_sa_cleanup() {
  EspSaState& state = esp_sa_state();
  std::scoped_lock guard(state.lock, state.inboundLock);
  state.cipherId = 0;
  state.hashId = 0;
  state.transform = esp_transform{};
  std::memset(state.sentSpis, 0, sizeof state.sentSpis);
  state.current = sa_peer{};
  state.aging = sa_peer{};
  // Clearing the lists destroys every descriptor, and each destructor cleanses its key bytes.
  state.inboundList.clear();
  state.outboundList.clear();
  esp_decap_reset_refusals();
}

uint16_t esp_cipher_id() {
  EspSaState& state = esp_sa_state();
  std::lock_guard<std::mutex> guard(state.lock);
  // Read under state.lock because set-up and clean-up write it under that lock; it is 0 before any
  // set-up and after clean-up.
  return state.cipherId;
}

uint16_t esp_hash_id() {
  EspSaState& state = esp_sa_state();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.hashId;
}

}  // namespace brindleway
