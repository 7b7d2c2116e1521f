/*
 * Decodes a DNS message held in one string view into owned names and records, and renders a name
 * as text. ParseDNSMessage walks the message with a single offset: ParseName and ParseRecord take
 * where to start and report where they ended, and that end becomes the next start. The whole
 * message is passed down rather than slices, because compression pointers count from its first
 * byte. A failure below the top comes back as an error result, which ParseDNSMessage stores beside
 * whatever it had decoded so far.
 */
#include "internal/platform/dnswire/message.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"
#include "internal/platform/netaddr/netaddr.h"

namespace kalvento::dnswire {
namespace {

constexpr std::size_t kDNSHeaderSize = 12;
constexpr std::uint16_t kDNSResponseBit = 0x8000;

// Big-endian read without a bounds check: the caller must know that at + 1 lies inside b. The
// casts through uint8_t keep a signed char from smearing its sign over the high byte.
std::uint16_t WireU16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(b[at]) << 8) |
                                    static_cast<std::uint8_t>(b[at + 1]));
}

std::uint32_t WireU32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(WireU16(b, at)) << 16) | WireU16(b, at + 2);
}

}  // namespace

// Escapes what would make the text ambiguous: the labels "a.b" and "local" give a\.b.local. with
// the inner dot marked, and a byte of 7 becomes \007. A space stays as it is.
std::string DNSName::String() const {
  if (labels.empty()) return ".";
  std::string out;
  for (const std::string& label : labels) {
    for (const char ch : label) {
      const auto b = static_cast<std::uint8_t>(ch);
      if (ch == '.' || ch == '\\') {
        out.push_back('\\');
        out.push_back(ch);
      } else if (b < 0x20 || b > 0x7E) {
        out += format::Sprintf("\\%03d", static_cast<int>(b));
      } else {
        out.push_back(ch);
      }
    }
    out.push_back('.');
  }
  return out;
}

// On success end lies just past the name as stored at the starting offset, wherever its pointers
// led, and never exceeds the message size. An offset at or past the end of the message fails.
errs::Result<ParsedName> ParseName(std::string_view message, std::size_t offset) {
  ParsedName out;
  bool jumped = false;
  while (offset < message.size()) {
    const auto b = static_cast<std::uint8_t>(message[offset]);
    if (b == 0) {
      if (!jumped) out.end = offset + 1;
      return out;
    }
    if (b >= 0xC0) {
      if (message.size() - offset < 2) {
        return errs::Fail(errs::Errorf("%w: truncated compression pointer", kErrMalformedDNS));
      }
      // The low 14 bits are the target: C0 0C reads as 0xC00C and gives 12, the first byte after
      // the header.
      const std::size_t target = WireU16(message, offset) & 0x3FFF;
      if (target >= offset) {
        return errs::Fail(errs::Errorf("%w: compression pointer at %d aims at %d, not backwards",
                                       kErrMalformedDNS, offset, target));
      }
      // Only the first pointer sets end, since the bytes that follow it in the message belong to
      // the next field, not to this name.
      if (!jumped) {
        out.end = offset + 2;
        jumped = true;
      }
      offset = target;
      continue;
    }
    if (b >= 0x40) {
      return errs::Fail(errs::Errorf("%w: reserved label type %#02x", kErrMalformedDNS,
                                     static_cast<unsigned>(b)));
    }
    if (message.size() - offset - 1 < b) {
      return errs::Fail(
          errs::Errorf("%w: label runs past the end of the message", kErrMalformedDNS));
    }
    out.name.labels.emplace_back(message.substr(offset + 1, b));
    // This also ends loops that the backwards rule lets through: a pointer at 20 may aim at 12,
    // where a label of 7 bytes leads to 20 again. Every such round adds a label.
    if (out.name.labels.size() > kDNSMaxLabels) {
      return errs::Fail(
          errs::Errorf("%w: name has more than %d labels", kErrMalformedDNS, kDNSMaxLabels));
    }
    offset += 1 + b;
  }
  return errs::Fail(errs::Errorf("%w: name runs past the end of the message", kErrMalformedDNS));
}

// Expects start <= end <= message.size(), which ParseRecord has checked.
errs::Result<void> DecodeRData(DNSRecord& record, std::string_view message, std::size_t start,
                               std::size_t end) {
  const std::size_t length = end - start;
  switch (record.type) {
    case kDNSTypeA: {
      if (length != 4) {
        return errs::Fail(
            errs::Errorf("%w: A rdata is %d bytes, want 4", kErrMalformedDNS, length));
      }
      std::array<std::uint8_t, 4> octets{};
      for (std::size_t i = 0; i < 4; ++i) octets[i] = static_cast<std::uint8_t>(message[start + i]);
      record.addr = netaddr::Addr::From4(octets);
      return {};
    }
    case kDNSTypePTR: {
      auto name = ParseName(message, start);
      if (!name) return errs::Fail(errs::Errorf("PTR rdata: %w", name.error()));
      record.ptr = std::move(name->name);
      return {};
    }
    // Empty rdata yields no strings, while a zero length byte yields an empty one.
    case kDNSTypeTXT: {
      std::size_t at = start;
      while (at < end) {
        const std::size_t n = static_cast<std::uint8_t>(message[at]);
        if (end - at - 1 < n) {
          return errs::Fail(errs::Errorf("%w: TXT string runs past its rdata", kErrMalformedDNS));
        }
        record.txt.emplace_back(message.substr(at + 1, n));
        at += 1 + n;
      }
      return {};
    }
    case kDNSTypeAAAA: {
      if (length != 16) {
        return errs::Fail(
            errs::Errorf("%w: AAAA rdata is %d bytes, want 16", kErrMalformedDNS, length));
      }
      std::array<std::uint8_t, 16> bytes{};
      for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(message[start + i]);
      record.addr = netaddr::Addr::From16(bytes);
      return {};
    }
    case kDNSTypeSRV: {
      // Six bytes of fixed fields and at least one for the target name, the root being a single
      // zero byte.
      if (length < 7) {
        return errs::Fail(errs::Errorf("%w: SRV rdata is %d bytes", kErrMalformedDNS, length));
      }
      record.srv.priority = WireU16(message, start);
      record.srv.weight = WireU16(message, start + 2);
      record.srv.port = WireU16(message, start + 4);
      auto name = ParseName(message, start + 6);
      if (!name) return errs::Fail(errs::Errorf("SRV rdata: %w", name.error()));
      record.srv.target = std::move(name->name);
      return {};
    }
    // Other types are kept with their header fields alone.
    default:
      return {};
  }
}

errs::Result<ParsedRecord> ParseRecord(std::string_view message, std::size_t offset) {
  KV_ASSIGN_OR_RETURN(ParsedName owner, ParseName(message, offset));
  // The subtraction cannot wrap, as owner.end is at most the message size. The ten bytes are type,
  // class, a four-byte TTL and the rdata length.
  if (message.size() - owner.end < 10) {
    return errs::Fail(errs::Errorf("%w: record header ends past the message", kErrMalformedDNS));
  }
  ParsedRecord out;
  out.record.name = std::move(owner.name);
  out.record.type = WireU16(message, owner.end);
  out.record.dns_class = WireU16(message, owner.end + 2);
  out.record.ttl = WireU32(message, owner.end + 4);
  const std::size_t length = WireU16(message, owner.end + 8);
  const std::size_t start = owner.end + 10;
  if (message.size() - start < length) {
    return errs::Fail(
        errs::Errorf("%w: rdata of %d bytes runs past the message", kErrMalformedDNS, length));
  }
  // Taken from the declared length, not from what decoding consumed, so records of unknown type
  // are stepped over correctly.
  out.end = start + length;
  KV_TRY(DecodeRData(out.record, message, start, out.end));
  return out;
}

DNSMessage ParseDNSMessage(std::string_view message) {
  DNSMessage out;
  if (message.size() < kDNSHeaderSize) {
    out.error =
        errs::Errorf("%w: %d bytes is shorter than a header", kErrMalformedDNS, message.size());
    return out;
  }
  out.response = (WireU16(message, 2) & kDNSResponseBit) != 0;
  const std::uint16_t questions = WireU16(message, 4);
  // The answer, authority and additional sections share one record layout and follow one another,
  // so they are read as a single run.
  const std::size_t records =
      std::size_t{WireU16(message, 6)} + WireU16(message, 8) + WireU16(message, 10);
  std::size_t at = kDNSHeaderSize;
  for (int i = 0; i < questions; ++i) {
    auto name = ParseName(message, at);
    if (!name) {
      out.error = errs::Errorf("question %d: %w", i, name.error());
      return out;
    }
    // Skips the question's type and class; landing exactly on the end of the message is allowed.
    at = name->end + 4;
    if (at > message.size()) {
      out.error = errs::Errorf("%w: question %d ends past the message", kErrMalformedDNS, i);
      return out;
    }
  }
  for (std::size_t i = 0; i < records; ++i) {
    auto record = ParseRecord(message, at);
    if (!record) {
      // Records decoded before the bad one stay in the result, so a caller has to look at error to
      // tell a partial list from a full one.
      out.error = record.error();
      return out;
    }
    out.records.push_back(std::move(record->record));
    at = record->end;
  }
  return out;
}

}  // namespace kalvento::dnswire
