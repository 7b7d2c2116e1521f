#include "internal/platform/httpx/tls_server.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>

namespace kalvento::httpx {
namespace {

bool Blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

errs::Result<void> CheckTLSConfig(const TLSConfig& config) {
  if (config.min_version < kVersionTLS13) {
    return errs::Fail(errs::Errorf("%w: minimum version %#x is below TLS 1.3", kErrTLSVersion,
                                   static_cast<int>(config.min_version)));
  }
  if (config.max_version != 0 && config.max_version < config.min_version) {
    return errs::Fail(errs::Errorf("%w: maximum version %#x is below the minimum %#x",
                                   kErrTLSVersion, static_cast<int>(config.max_version),
                                   static_cast<int>(config.min_version)));
  }
  if (config.certificates.empty()) {
    return errs::Fail(errs::Errorf("%w: no certificate configured", kErrTLSVersion));
  }
  for (std::size_t i = 0; i < config.certificates.size(); ++i) {
    const TLSIdentity& id = config.certificates[i];
    if (Blank(id.certificate_chain_pem)) {
      return errs::Fail(errs::Errorf("%w: certificate %d has an empty certificate chain",
                                     kErrTLSIdentityIncomplete, static_cast<int>(i)));
    }
    if (Blank(id.private_key_pem)) {
      return errs::Fail(errs::Errorf("%w: certificate %d has no private key",
                                     kErrTLSIdentityIncomplete, static_cast<int>(i)));
    }
  }
  return {};
}

namespace srv {
namespace {

namespace asio = boost::asio;

struct BioFree {
  void operator()(BIO* b) const { ::BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { ::X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { ::EVP_PKEY_free(k); }
};
struct ChainFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, ::X509_free); }
};

// The newest OpenSSL error as text, "" when there is none; clears the queue.
std::string TakeOpenSSLError() {
  const unsigned long code = ::ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    char buf[256];
    ::ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ::ERR_clear_error();
  return text;
}

// Encrypted keys are not supported; without this callback OpenSSL would
// prompt on the terminal.
int NoPassword(char*, int, int, void*) { return 0; }

int SelectHTTP11(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in,
                 unsigned int in_len, void*) {
  static const unsigned char kProtocols[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  if (::SSL_select_next_proto(&selected, out_len, kProtocols, sizeof kProtocols, in, in_len) ==
      OPENSSL_NPN_NEGOTIATED) {
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

errs::Result<void> UseIdentity(SSL_CTX* ctx, const TLSIdentity& id, int index) {
  std::unique_ptr<BIO, BioFree> cert_bio(::BIO_new_mem_buf(
      id.certificate_chain_pem.data(), static_cast<int>(id.certificate_chain_pem.size())));
  std::unique_ptr<X509, X509Free> leaf(
      ::PEM_read_bio_X509(cert_bio.get(), nullptr, NoPassword, nullptr));
  if (!leaf) {
    return errs::Fail(errs::Errorf("httpx: certificate %d: no readable PEM certificate: %s", index,
                                   TakeOpenSSLError()));
  }
  std::unique_ptr<STACK_OF(X509), ChainFree> chain(sk_X509_new_null());
  while (X509* next = ::PEM_read_bio_X509(cert_bio.get(), nullptr, NoPassword, nullptr)) {
    sk_X509_push(chain.get(), next);
  }
  ::ERR_clear_error();  // the read past the last certificate

  std::unique_ptr<BIO, BioFree> key_bio(
      ::BIO_new_mem_buf(id.private_key_pem.data(), static_cast<int>(id.private_key_pem.size())));
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      ::PEM_read_bio_PrivateKey(key_bio.get(), nullptr, NoPassword, nullptr));
  if (!key) {
    return errs::Fail(errs::Errorf("httpx: certificate %d: no readable PEM private key: %s", index,
                                   TakeOpenSSLError()));
  }
  if (::SSL_CTX_use_cert_and_key(ctx, leaf.get(), key.get(), chain.get(), 1) != 1) {
    return errs::Fail(
        errs::Errorf("httpx: certificate %d: the private key does not match the certificate: %s",
                     index, TakeOpenSSLError()));
  }
  return {};
}

}  // namespace

errs::Result<std::unique_ptr<asio::ssl::context>> NewTLSContext(const TLSConfig& config) {
  KV_TRY(CheckTLSConfig(config));
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  if (::SSL_CTX_set_min_proto_version(native, config.min_version) != 1 ||
      (config.max_version != 0 &&
       ::SSL_CTX_set_max_proto_version(native, config.max_version) != 1)) {
    return errs::Fail(
        errs::Errorf("%w: unsupported protocol version: %s", kErrTLSVersion, TakeOpenSSLError()));
  }
  ::SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
  // Idle kept-alive connections give their record buffers back.
  ::SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  ::SSL_CTX_set_alpn_select_cb(native, SelectHTTP11, nullptr);
  // Installing an identity replaces the one of the same key type; going
  // backwards leaves the first of each type in place.
  for (std::size_t i = config.certificates.size(); i-- > 0;) {
    KV_TRY(UseIdentity(native, config.certificates[i], static_cast<int>(i)));
  }
  return ctx;
}

}  // namespace srv
}  // namespace kalvento::httpx
