#include "internal/integrations/release/card_check.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include "devices/smartcard/simulator.h"
#include "internal/integrations/release/errors.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/pem.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/ossl/x509.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::release {
namespace {

struct CardAlgorithm {
  std::string_view name;
  const EVP_MD* (*digest)();
  int key_type;
};

std::string UpperTrimmed(std::string_view text) {
  return textfold::Upper(textfold::TrimSpace(text));
}

std::optional<CardAlgorithm> FindAlgorithm(std::string_view text) {
  static const CardAlgorithm kAlgorithms[] = {
      {"RSA-SHA256", EVP_sha256, EVP_PKEY_RSA},  {"RSA-SHA384", EVP_sha384, EVP_PKEY_RSA},
      {"RSA-SHA512", EVP_sha512, EVP_PKEY_RSA},  {"ECDSA-SHA256", EVP_sha256, EVP_PKEY_EC},
      {"ECDSA-SHA384", EVP_sha384, EVP_PKEY_EC}, {"ECDSA-SHA512", EVP_sha512, EVP_PKEY_EC},
  };
  const std::string key = UpperTrimmed(text);
  for (const CardAlgorithm& a : kAlgorithms) {
    if (a.name == key) return a;
  }
  return std::nullopt;
}

errs::Result<ossl::Certificate> SignerCertificate(const std::vector<std::string>& chain) {
  if (chain.empty()) {
    return errs::Fail(
        errs::Errorf("%w: the stored signature carries no certificate", kErrCannotCheck));
  }
  auto der = encoding::kStdBase64.DecodeStrict(chain.front());
  if (!der) {
    return errs::Fail(errs::Errorf("%w: the stored certificate is not base64", kErrCannotCheck));
  }
  auto cert = ossl::Certificate::ParseDER(*der);
  if (!cert) {
    return errs::Fail(errs::Errorf("%w: the stored certificate cannot be read", kErrCannotCheck));
  }
  return *std::move(cert);
}

bool VerifyWithKey(EVP_PKEY* key, const EVP_MD* md, std::string_view data,
                   std::string_view signature) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  if (mctx == nullptr) return false;
  bool ok = EVP_DigestVerifyInit(mctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(mctx, reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                             data.size()) == 1;
  EVP_MD_CTX_free(mctx);
  return ok;
}

std::string ReadWhole(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

errs::Result<bool> CheckCardValue(std::string_view payload, std::string_view algorithm,
                                  const std::vector<std::string>& chain, std::string_view value) {
  const std::optional<CardAlgorithm> alg = FindAlgorithm(algorithm);
  if (!alg) return errs::Fail(errs::Errorf("%w: algorithm %q", kErrCannotCheck, algorithm));
  KV_ASSIGN_OR_RETURN(const ossl::Certificate cert, SignerCertificate(chain));
  auto raw = encoding::kStdBase64.DecodeStrict(value);
  if (!raw) return false;
  EVP_PKEY* key = X509_get0_pubkey(cert.native());
  if (key == nullptr || EVP_PKEY_get_base_id(key) != alg->key_type) return false;
  return VerifyWithKey(key, alg->digest(), payload, *raw);
}

std::string ChainHolderName(const std::vector<std::string>& chain) {
  auto cert = SignerCertificate(chain);
  if (!cert) return "";
  return cert->CommonName();
}

errs::Result<std::unique_ptr<const TrustStore>> TrustStore::FromPEM(std::string_view pem) {
  std::vector<std::string> ders;
  std::string_view rest = pem;
  while (true) {
    const std::size_t begin = rest.find("-----BEGIN ");
    if (begin == std::string_view::npos) break;
    auto block = ossl::DecodePEM(rest.substr(begin));
    if (!block || block->block.type != "CERTIFICATE" ||
        !ossl::Certificate::ParseDER(block->block.bytes)) {
      return errs::Fail(
          errs::Errorf("%w: the card trust bundle holds a block that is no "
                       "certificate",
                       kErrUnusableConfiguration));
    }
    ders.push_back(std::move(block->block.bytes));
    rest = block->rest;
  }
  if (ders.empty()) {
    return errs::Fail(
        errs::Errorf("%w: the card trust bundle holds no certificate", kErrUnusableConfiguration));
  }
  return std::unique_ptr<const TrustStore>(new TrustStore(std::move(ders)));
}

errs::Result<std::unique_ptr<const TrustStore>> TrustStore::Load(std::string_view path) {
  if (path.empty()) return std::unique_ptr<const TrustStore>();
  bool ok = false;
  const std::string text = ReadWhole(std::string(path), ok);
  if (!ok) {
    return errs::Fail(errs::Errorf("%w: the card trust bundle %q cannot be read",
                                   kErrUnusableConfiguration, path));
  }
  return FromPEM(text);
}

errs::Result<void> TrustStore::Validate(const std::vector<std::string>& chain,
                                        clock::Instant at) const {
  KV_ASSIGN_OR_RETURN(const ossl::Certificate leaf, SignerCertificate(chain));
  std::vector<ossl::Certificate> roots;
  for (const std::string& der : ders_) {
    if (auto cert = ossl::Certificate::ParseDER(der)) roots.push_back(*std::move(cert));
  }
  std::vector<ossl::Certificate> intermediates;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    auto der = encoding::kStdBase64.DecodeStrict(chain[i]);
    if (!der) continue;
    if (auto cert = ossl::Certificate::ParseDER(*der)) intermediates.push_back(*std::move(cert));
  }
  auto verified =
      leaf.VerifyChain(roots, intermediates, std::chrono::floor<std::chrono::seconds>(at));
  if (verified) return {};
  return errs::Fail(
      errs::Errorf("%w: the card certificate does not lead to a trusted authority "
                   "(%s)",
                   kErrCannotCheck, verified.error().Message()));
}

namespace {

constexpr std::string_view kSIM1 = "SIM1:";

// The card simulator's value as bytes: raw, or decoded from base64.
std::optional<std::string> CardSimulatorBytes(std::string_view value) {
  const std::string_view marker = devices::smartcard::kSimulatedSignatureMarker;
  if (value.starts_with(marker)) return std::string(value);
  auto raw = encoding::kStdBase64.DecodeStrict(value);
  if (raw && raw->starts_with(marker)) return *std::move(raw);
  return std::nullopt;
}

}  // namespace

bool LooksSimulated(std::string_view value) {
  return value.starts_with(kSIM1) || CardSimulatorBytes(value).has_value();
}

bool CardSimulatorMatches(std::string_view payload, std::string_view value) {
  const std::optional<std::string> bytes = CardSimulatorBytes(value);
  if (!bytes) return false;
  const std::string_view marker = devices::smartcard::kSimulatedSignatureMarker;
  std::string input(marker);
  input += ossl::SHA256(payload);
  const std::string want = std::string(marker) + ossl::SHA256(input);
  return ossl::ConstantTimeEqual(*bytes, want);
}

}  // namespace kalvento::integrations::release
