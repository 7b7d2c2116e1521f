#include "internal/integrations/release/releasetest/card_keys.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

#include "internal/platform/encoding/base64.h"

namespace kalvento::integrations::release::fixtures {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void Must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

KeyPtr NewKey(KeyType type) {
  EVP_PKEY* key = type == KeyType::kRSA ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  Must(key != nullptr, "key generation");
  return KeyPtr(key, EVP_PKEY_free);
}

std::string KeyPEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  Must(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

KeyPtr ParseKeyPEM(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  Must(key != nullptr, "key parse");
  return KeyPtr(key, EVP_PKEY_free);
}

std::string CertPEM(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  Must(PEM_write_bio_X509(bio, cert) == 1, "cert pem");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

CertPtr ParseCertPEM(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  Must(cert != nullptr, "cert parse");
  return CertPtr(cert, X509_free);
}

std::string CertDER(X509* cert) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  Must(n > 0, "cert der");
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  Must(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr MakeCert(EVP_PKEY* subject_key, std::string_view cn, X509* issuer, EVP_PKEY* issuer_key,
                 bool ca, std::chrono::sys_seconds not_before, std::chrono::sys_seconds not_after,
                 std::string_view ip = {}) {
  CertPtr cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  if (not_before == std::chrono::sys_seconds{}) {
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  } else {
    ASN1_TIME_set(X509_getm_notBefore(cert.get()),
                  static_cast<time_t>(not_before.time_since_epoch().count()));
    ASN1_TIME_set(X509_getm_notAfter(cert.get()),
                  static_cast<time_t>(not_after.time_since_epoch().count()));
  }
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Testpraxis"), -1, -1, 0);
  if (!cn.empty()) {
    const std::string text(cn);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(text.c_str()), -1, -1, 0);
  }
  X509* signer_cert = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer_cert));
  AddExt(cert.get(), signer_cert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  AddExt(cert.get(), signer_cert, NID_key_usage,
         ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,nonRepudiation");
  if (!ip.empty()) {
    AddExt(cert.get(), signer_cert, NID_subject_alt_name, ("IP:" + std::string(ip)).c_str());
    AddExt(cert.get(), signer_cert, NID_ext_key_usage, "serverAuth");
  }
  Must(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : subject_key, EVP_sha256()) > 0,
       "sign cert");
  return cert;
}

}  // namespace

CardKey MakeCardKey(KeyType type, std::string_view common_name, bool self_signed,
                    std::chrono::sys_seconds not_before, std::chrono::sys_seconds not_after) {
  KeyPtr leaf_key = NewKey(type);
  CardKey out;
  out.key_pem = KeyPEM(leaf_key.get());
  if (self_signed) {
    CertPtr leaf =
        MakeCert(leaf_key.get(), common_name, nullptr, nullptr, false, not_before, not_after);
    out.chain0 = encoding::kStdBase64.Encode(CertDER(leaf.get()));
    out.ca_pem = CertPEM(leaf.get());
    return out;
  }
  KeyPtr ca_key = NewKey(KeyType::kEC);
  // The authority outlives every leaf, so only the leaf's period decides.
  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  CertPtr ca = MakeCert(ca_key.get(), "Test Kartenausgeber", nullptr, nullptr, true,
                        std::chrono::sys_seconds(sys_days(2020y / 1 / 1)),
                        std::chrono::sys_seconds(sys_days(2099y / 1 / 1)));
  CertPtr leaf =
      MakeCert(leaf_key.get(), common_name, ca.get(), ca_key.get(), false, not_before, not_after);
  out.chain0 = encoding::kStdBase64.Encode(CertDER(leaf.get()));
  out.ca_pem = CertPEM(ca.get());
  out.ca_key_pem = KeyPEM(ca_key.get());
  return out;
}

CardKey MakeSiblingKey(const CardKey& issuer, KeyType type, std::string_view common_name) {
  KeyPtr ca_key = ParseKeyPEM(issuer.ca_key_pem);
  CertPtr ca = ParseCertPEM(issuer.ca_pem);
  KeyPtr leaf_key = NewKey(type);
  CertPtr leaf = MakeCert(leaf_key.get(), common_name, ca.get(), ca_key.get(), false, {}, {});
  CardKey out = issuer;
  out.key_pem = KeyPEM(leaf_key.get());
  out.chain0 = encoding::kStdBase64.Encode(CertDER(leaf.get()));
  return out;
}

std::string SignBase64(const CardKey& key, std::string_view digest, std::string_view data) {
  KeyPtr pkey = ParseKeyPEM(key.key_pem);
  const EVP_MD* md = EVP_get_digestbyname(std::string(digest).c_str());
  Must(md != nullptr, "digest");
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  std::size_t n = 0;
  Must(EVP_DigestSignInit(mctx, nullptr, md, nullptr, pkey.get()) == 1, "sign init");
  Must(EVP_DigestSign(mctx, nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()),
                      data.size()) == 1,
       "sign size");
  std::string sig(n, '\0');
  Must(EVP_DigestSign(mctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                      reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1,
       "sign");
  sig.resize(n);
  EVP_MD_CTX_free(mctx);
  return encoding::kStdBase64.Encode(sig);
}

LoopbackTLS MakeLoopbackTLS() {
  KeyPtr ca_key = NewKey(KeyType::kEC);
  CertPtr ca = MakeCert(ca_key.get(), "Test Agent Root", nullptr, nullptr, true, {}, {});
  KeyPtr key = NewKey(KeyType::kEC);
  CertPtr leaf =
      MakeCert(key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, {}, {}, "127.0.0.1");
  return LoopbackTLS{CertPEM(leaf.get()), KeyPEM(key.get()), CertPEM(ca.get())};
}

}  // namespace kalvento::integrations::release::fixtures
