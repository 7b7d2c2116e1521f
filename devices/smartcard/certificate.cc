/*
 * Turns the raw content of a certificate file into a Certificate. ParseCertificate passes the
 * content through TrimDER, which relies on ReadElement to find where the leading element ends, so
 * padding reaches neither the X.509 parser nor the fingerprint. No state is kept between calls,
 * and errors return at the first failed check.
 */
#include "devices/smartcard/certificate.h"

#include "devices/smartcard/errors.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/ossl/x509.h"

namespace kalvento::devices::smartcard {
namespace {

struct Element {
  int cls = 0;
  bool constructed = false;
  std::uint64_t tag = 0;
  std::size_t total = 0;  // header and content
};

// Reads one DER element's header and checks that its content fits.
errs::Result<Element> ReadElement(std::string_view in) {
  const auto bad = [](const char* why) {
    return errs::Fail(errs::Errorf("%w: %s", kErrNoCertificate, std::string("asn1: ") + why));
  };
  std::size_t i = 0;
  if (in.empty()) return bad("empty input");
  const auto id = static_cast<unsigned char>(in[i++]);
  Element e;
  // For 0x30 this gives class 0, constructed, tag 16.
  e.cls = id >> 6;
  e.constructed = (id & 0x20) != 0;
  e.tag = id & 0x1f;
  // The tag number follows in groups of seven bits, high bit set on all but the last byte: 0x81
  // 0x00 gives 128.
  if (e.tag == 0x1f) {
    e.tag = 0;
    for (int n = 0;; ++n) {
      if (i >= in.size()) return bad("truncated tag");
      const auto b = static_cast<unsigned char>(in[i++]);
      if (n == 0 && b == 0x80) return bad("non-minimal tag");
      if (n >= 4) return bad("tag number too large");
      e.tag = e.tag << 7 | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
  }
  if (i >= in.size()) return bad("truncated length");
  const auto first = static_cast<unsigned char>(in[i++]);
  std::uint64_t length = first;
  if (first == 0x80) return bad("indefinite length");
  // The low seven bits count the length bytes that follow: 0x82 0x01 0x0a means 266.
  if (first > 0x80) {
    const int count = first & 0x7f;
    if (count > 4) return bad("length too large");
    length = 0;
    for (int n = 0; n < count; ++n) {
      if (i >= in.size()) return bad("truncated length");
      const auto b = static_cast<unsigned char>(in[i++]);
      if (n == 0 && b == 0) return bad("non-minimal length");
      length = length << 8 | b;
    }
    // Catches 0x81 0x7f, since 127 fits the one-byte form.
    if (length < 0x80) return bad("non-minimal length");
  }
  // Subtracting cannot wrap, as i has not passed the end.
  if (length > in.size() - i) return bad("data truncated");
  e.total = i + static_cast<std::size_t>(length);
  return e;
}

}  // namespace

errs::Result<std::string_view> TrimDER(std::string_view content) {
  KV_ASSIGN_OR_RETURN(const Element e, ReadElement(content));
  // The class matters too: 0xb0 also has tag 16 but is context-specific.
  if (e.cls != 0 || e.tag != 16) {
    return errs::Fail(
        errs::Errorf("%w: leading tag %d is not a SEQUENCE", kErrNoCertificate, e.tag));
  }
  // Still a view into the caller's buffer, which must outlive it.
  return content.substr(0, e.total);
}

errs::Result<Certificate> ParseCertificate(std::string_view content, std::uint8_t key_reference,
                                           devices::Mode mode) {
  KV_ASSIGN_OR_RETURN(const std::string_view der, TrimDER(content));
  auto parsed = ossl::Certificate::ParseDER(der);
  if (!parsed) {
    return errs::Fail(errs::Errorf("%w: %v", kErrNoCertificate, parsed.error().Message()));
  }
  Certificate out;
  out.common_name = parsed->CommonName();
  // Returned unwrapped, so callers can tell a nameless certificate from an unreadable one.
  if (out.common_name.empty()) return errs::Fail(kErrNoHolderName);
  out.der = std::string(der);
  out.subject = parsed->SubjectString();
  out.serial = parsed->SerialHex();
  out.fingerprint = encoding::EncodeHex(ossl::SHA256(der)).substr(0, 16);
  out.key_reference = key_reference;
  out.not_before = parsed->NotBefore();
  out.not_after = parsed->NotAfter();
  out.mode = mode;
  return out;
}

}  // namespace kalvento::devices::smartcard
