/*
 * Builds the CertToken fixture's certificates and the lookups its tests compare against. Each
 * added certificate gets a fresh RSA key and is issued by the fixture's test CA. It is then placed
 * on the SoftHSM token, in the user's "MY" store or folder, or nowhere. The key and certificate
 * are parked in held, which owns them, so the raw X509 pointer handed back stays usable while the
 * fixture lives. EntryFor, StoredCertValues and SignatureDigits derive from a certificate, or read
 * back from the user's settings key, what the client is expected to show or save.
 */
#include "client/cert_token.h"

#include <fmt/printf.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/crypto/cert_context.h"
#include "platform/crypto/cert_store.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "support/registry_helpers.h"

namespace vqtest {

namespace reg = platform::registry;

X509* CertToken::AddToToken(const std::string& commonName, uint8_t id, bool withKey) {
  // cert stays null until the CA has issued a certificate for this very key.
  Held h{MakeRsaKey(), nullptr};
  h.cert = ca.Issue(commonName, h.key.get());
  // Without withKey only the certificate reaches the token, so the token holds a certificate whose
  // private key it lacks.
  token.Import({id}, h.cert.get(), withKey ? h.key.get() : nullptr);
  // The returned pointer is taken from the entry moved into held, not from the local h, whose
  // pointers are empty after the move.
  held.push_back(std::move(h));
  return held.back().cert.get();
}

X509* CertToken::AddWithoutKey(const std::string& commonName, Place place) {
  Held h{MakeRsaKey(), nullptr};
  h.cert = ca.Issue(commonName, h.key.get());
  // The folder is looked up for every place but used only for the DER file.
  const std::string folder = platform::paths::CertStoreDir("MY");
  if (place == Place::PemInMyFolder) {
    platform::crypto::CertStore store;
    // A nonzero return from either OpenSystem or AddCertificate aborts the fixture with an
    // exception instead of leaving a half-placed certificate.
    if (platform::crypto::CertStore::OpenSystem("MY", store) != 0 || store.AddCertificate(h.cert.get()) != 0)
      throw std::runtime_error("cannot add to MY");
  } else if (place == Place::DerInMyFolder) {
    // create_directories also succeeds when the folder already exists, so several DER certificates
    // can be added in turn.
    std::filesystem::create_directories(folder);
    const std::vector<uint8_t> der = CertDer(h.cert.get());
    WriteFileBytes(folder + "/" + commonName + ".der", std::string(der.begin(), der.end()));
  }
  // Place::Nowhere skips both branches, so that certificate exists only in held.
  held.push_back(std::move(h));
  return held.back().cert.get();
}

CertSettings EntryFor(X509* cert) {
  CertSettings settings;
  // The thumbprint bytes go into the fixed fingerprint array, and their count is stored beside it
  // so only that many bytes count.
  const std::vector<uint8_t> hash = Thumbprint(cert);
  std::copy(hash.begin(), hash.end(), settings.CertFingerPrint.begin());
  settings.CertFingerPrintLength = static_cast<uint32_t>(hash.size());
  settings.CertName = platform::crypto::CertContext::Create(cert)->SimpleDisplayName();
  settings.CSPName = USB_KEY_PROVIDER_NAME;
  return settings;
}

std::map<std::string, StoredValue> StoredCertValues() {
  std::map<std::string, StoredValue> out;
  reg::Key key;
  // A settings key that cannot be opened gives an empty map rather than an error, so "nothing
  // stored" compares equal to {}.
  if (reg::Key::Open(reg::HKEY_CURRENT_USER, PRODUCT_SETTINGS_KEY, reg::Access::Read, key) != 0) return out;
  for (const char* name : {"CertName", "CSPName", "CertFingerPrint", "IsUseDefaultCert", "DefaultCSPName"}) {
    StoredValue value;
    // Only values that exist enter the map, so a value never written is simply absent.
    if (key.QueryValue(name, &value.type, &value.data) == 0) out[name] = value;
  }
  return out;
}

std::string SignatureDigits(X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  std::string digits;
  // Each of the first four signature bytes is printed as unpadded hex, so 0x0a gives "a" and 0xff
  // gives "ff"; the result has 4 to 8 characters.
  for (int i = 0; i < 4; ++i) digits += fmt::sprintf("%x", ASN1_STRING_get0_data(signature)[i]);
  return digits;
}

}  // namespace vqtest
