#include "internal/services/bootstrap/server_tls.h"

#include <date/date.h>

#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/ossl/ecdsa.h"
#include "internal/platform/ossl/pem.h"
#include "internal/services/bootstrap/errors.h"

namespace kalvento::bootstrap {
namespace {

constexpr std::size_t kMaxPEM = 16384;
constexpr std::size_t kSerialSize = 16;
constexpr auto kBackdate = std::chrono::minutes(5);

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

ossl::Seconds ToSeconds(clock::Instant t) { return std::chrono::floor<std::chrono::seconds>(t); }

}  // namespace

clock::Instant AddCalendarYears(clock::Instant t, int years) {
  const auto day = std::chrono::floor<date::days>(t);
  const auto time_of_day = t - day;
  const date::year_month_day ymd{day};
  const date::year_month_day target = ymd + date::years(years);
  date::sys_days out{};
  if (target.ok()) {
    out = date::sys_days(target);
  } else {
    out = date::sys_days(target.year() / target.month() / 1) +
          date::days(static_cast<unsigned>(ymd.day()) - 1);
  }
  return clock::Instant(out) + time_of_day;
}

errs::Result<std::string> ServerTLSSerial(const RandomFunc& random) {
  if (!random) return errs::Fail(kErrInvalidProfile);
  auto bytes = random(kSerialSize);
  if (!bytes || bytes->size() != kSerialSize) return errs::Fail(kErrInvalidProfile);
  (*bytes)[0] = static_cast<char>(static_cast<unsigned char>((*bytes)[0]) & 0x7f);
  (*bytes)[kSerialSize - 1] =
      static_cast<char>(static_cast<unsigned char>((*bytes)[kSerialSize - 1]) | 0x01);
  return std::move(*bytes);
}

errs::Result<std::string> ServerTLSPEM(std::string_view pem, std::string_view type) {
  if (pem.empty() || pem.size() > kMaxPEM) return errs::Fail(kErrInvalidProfile);
  const std::string_view trimmed = TrimSpace(pem);
  const std::string begin = "-----BEGIN " + std::string(type) + "-----";
  if (!trimmed.starts_with(begin)) return errs::Fail(kErrInvalidProfile);
  auto decoded = ossl::DecodePEM(trimmed);
  if (!decoded || decoded->block.type != type || !decoded->block.headers.empty() ||
      !TrimSpace(decoded->rest).empty()) {
    if (decoded) ossl::Wipe(decoded->block.bytes);
    return errs::Fail(kErrInvalidProfile);
  }
  return std::move(decoded->block.bytes);
}

errs::Result<ossl::Certificate> ParseServerCA(std::string_view pem) {
  KV_ASSIGN_OR_RETURN(const std::string der, ServerTLSPEM(pem, "CERTIFICATE"));
  auto ca = ossl::Certificate::ParseDER(der);
  if (!ca || !ca->BasicConstraintsValid() || !ca->IsCA() ||
      !(ca->KeyUsageBits() & ossl::kKeyUsageCertSign) || ca->NotAfter() <= ca->NotBefore() ||
      !ca->SelfSigned()) {
    return errs::Fail(kErrInvalidProfile);
  }
  return std::move(*ca);
}

bool HoldsCertificate(std::string_view text) {
  // Text around and between the blocks is skipped, as is every block that
  // is not a plain certificate.
  constexpr std::string_view kBegin = "-----BEGIN ";
  std::size_t at = text.find(kBegin);
  while (at != std::string_view::npos) {
    auto decoded = ossl::DecodePEM(text.substr(at));
    if (decoded && decoded->block.type == "CERTIFICATE" && decoded->block.headers.empty() &&
        ossl::Certificate::ParseDER(decoded->block.bytes)) {
      return true;
    }
    at = text.find(kBegin, at + 1);
  }
  return false;
}

errs::Result<TLSCertificate> ServerListener::Certificate(clock::Instant at) const {
  KV_ASSIGN_OR_RETURN(const std::string host, ServerListenerHost(listen_addr, origin));
  KV_ASSIGN_OR_RETURN(const std::string leaf_der, ServerTLSPEM(certificate_pem, "CERTIFICATE"));
  KV_ASSIGN_OR_RETURN(const ossl::Certificate ca, ParseServerCA(ca_certificate_pem));
  KV_ASSIGN_OR_RETURN(std::string key_text, ServerTLSPEM(private_key_pem, "PRIVATE KEY"));
  const ossl::SecretBytes key_der = ossl::SecretBytes::Adopt(std::move(key_text));

  auto leaf = ossl::Certificate::ParseDER(leaf_der);
  if (!leaf || leaf->IsCA() || !(leaf->KeyUsageBits() & ossl::kKeyUsageDigitalSignature) ||
      leaf->NotBefore() < ca.NotBefore() || leaf->NotAfter() > ca.NotAfter() ||
      leaf->NotAfter() <= leaf->NotBefore() || !leaf->AllowsServerAuth()) {
    return errs::Fail(kErrInvalidProfile);
  }
  // Without a time the material is checked at the leaf's start, so stored
  // material stays valid for profile checks after it has expired.
  const ossl::Seconds when = clock::IsZero(at) ? leaf->NotBefore() : ToSeconds(at);
  if (!leaf->Verify(ca, when, true, host)) return errs::Fail(kErrInvalidProfile);
  auto key = ossl::ECPrivateKey::ParsePKCS8(key_der.view());
  if (!key || !leaf->MatchesKey(*key)) return errs::Fail(kErrInvalidProfile);
  return TLSCertificate{certificate_pem, ossl::SecretBytes(private_key_pem), std::move(*leaf)};
}

errs::Result<httpx::TLSConfig> ServerListener::TLSConfig(clock::Instant now) const {
  if (clock::IsZero(now)) return errs::Fail(kErrInvalidProfile);
  KV_ASSIGN_OR_RETURN(const TLSCertificate cert, Certificate(now));
  httpx::TLSConfig config;
  config.min_version = httpx::kVersionTLS13;
  config.certificates.push_back(httpx::TLSIdentity{
      .certificate_chain_pem = cert.certificate_pem,
      .private_key_pem = std::string(cert.private_key_pem.view()),
  });
  return config;
}

errs::Result<ServerListener> GenerateServerListener(std::string_view listen_addr,
                                                    std::string_view origin, clock::Instant now,
                                                    const RandomFunc& random) {
  KV_ASSIGN_OR_RETURN(const std::string host, ServerListenerHost(listen_addr, origin));
  if (clock::IsZero(now) || !random) return errs::Fail(kErrInvalidProfile);
  const clock::Instant t = std::chrono::floor<std::chrono::seconds>(now);

  auto ca_key = ossl::ECPrivateKey::GenerateP256();
  auto leaf_key = ossl::ECPrivateKey::GenerateP256();
  if (!ca_key || !leaf_key) return errs::Fail(kErrInvalidProfile);
  KV_ASSIGN_OR_RETURN(std::string ca_serial, ServerTLSSerial(random));
  KV_ASSIGN_OR_RETURN(std::string leaf_serial, ServerTLSSerial(random));

  const ossl::Seconds not_before = ToSeconds(t - kBackdate);
  const ossl::Seconds not_after = ToSeconds(AddCalendarYears(t, kCertificateYears));
  ossl::CertificateTemplate ca_tmpl;
  ca_tmpl.serial = std::move(ca_serial);
  ca_tmpl.common_name = std::string(kCACommonName);
  ca_tmpl.not_before = not_before;
  ca_tmpl.not_after = not_after;
  ca_tmpl.is_ca = true;
  ca_tmpl.max_path_len = 0;
  ca_tmpl.key_usage = ossl::kKeyUsageCertSign | ossl::kKeyUsageCRLSign;
  auto ca = ossl::CreateCertificate(ca_tmpl, *ca_key, nullptr, *ca_key);
  if (!ca) return errs::Fail(kErrInvalidProfile);

  ossl::CertificateTemplate leaf_tmpl;
  leaf_tmpl.serial = std::move(leaf_serial);
  leaf_tmpl.common_name = std::string(kLeafCommonName);
  leaf_tmpl.not_before = not_before;
  leaf_tmpl.not_after = not_after;
  leaf_tmpl.key_usage = ossl::kKeyUsageDigitalSignature;
  leaf_tmpl.ext_key_usage_server_auth = true;
  if (auto ip = netaddr::ParseAddr(host)) {
    if (ip->Is4()) {
      const auto o = ip->As4();
      leaf_tmpl.ip_addresses.emplace_back(reinterpret_cast<const char*>(o.data()), o.size());
    } else {
      const auto b = ip->As16();
      leaf_tmpl.ip_addresses.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
    }
  } else {
    leaf_tmpl.dns_names.push_back(host);
  }
  auto leaf = ossl::CreateCertificate(leaf_tmpl, *leaf_key, &*ca, *ca_key);
  if (!leaf) return errs::Fail(kErrInvalidProfile);
  auto key_der = leaf_key->MarshalPKCS8();
  if (!key_der) return errs::Fail(kErrInvalidProfile);

  ServerListener listener;
  listener.listen_addr = std::string(listen_addr);
  listener.origin = std::string(origin);
  listener.certificate_pem = ossl::EncodePEM("CERTIFICATE", leaf->DER());
  listener.private_key_pem = ossl::EncodePEM("PRIVATE KEY", key_der->view());
  listener.ca_certificate_pem = ossl::EncodePEM("CERTIFICATE", ca->DER());
  if (!listener.TLSConfig(t)) {
    ossl::Wipe(listener.private_key_pem);
    return errs::Fail(kErrInvalidProfile);
  }
  return listener;
}

}  // namespace kalvento::bootstrap
