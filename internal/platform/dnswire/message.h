#pragma once

// A strict, read-only decoder of DNS messages (RFC 1035 with name
// compression) for the answers that printers send to discovery queries.
// Those datagrams come from any device on the local network, so every read
// is bounds-checked, decoding ends on every input and every failure names the
// fault. The payloads of A, PTR, TXT, AAAA and SRV records are read; other
// records keep only their owner, type, class and TTL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/netaddr/netaddr.h"

namespace kalvento::dnswire {

// Every decoding failure wraps this one.
inline const errs::Error kErrMalformedDNS = errs::New("printer: malformed DNS message");

inline constexpr std::uint16_t kDNSTypeA = 1;
inline constexpr std::uint16_t kDNSTypePTR = 12;
inline constexpr std::uint16_t kDNSTypeTXT = 16;
inline constexpr std::uint16_t kDNSTypeAAAA = 28;
inline constexpr std::uint16_t kDNSTypeSRV = 33;

// The most labels a name may have; the cap also ends every loop that backward
// pointers followed by labels could make, since each round adds a label.
inline constexpr std::size_t kDNSMaxLabels = 128;

// A domain name as its labels, byte for byte as received (case kept, any byte
// allowed). No labels: the root.
struct DNSName {
  std::vector<std::string> labels;

  // Each label followed by "."; "." and "\" inside a label are escaped with a
  // backslash, bytes outside 0x20..0x7E as a backslash and three decimal
  // digits. The root is ".".
  std::string String() const;

  friend bool operator==(const DNSName&, const DNSName&) = default;
};

struct SRVRecord {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  DNSName target;

  friend bool operator==(const SRVRecord&, const SRVRecord&) = default;
};

struct DNSRecord {
  DNSName name;
  std::uint16_t type = 0;
  // As received: the top bit (the cache-flush bit of multicast DNS) stays.
  std::uint16_t dns_class = 0;
  std::uint32_t ttl = 0;
  DNSName ptr;                   // PTR target
  SRVRecord srv;                 // SRV payload
  std::vector<std::string> txt;  // TXT strings in wire order
  netaddr::Addr addr;            // A or AAAA; the invalid address otherwise
};

// One decoded datagram. The records of the answer, authority and additional
// sections come in wire order. With a failure inside a record, the records
// before it are kept beside the failure and may be used; a failure in the
// header or a question leaves no records.
struct DNSMessage {
  bool response = false;  // the QR bit
  std::vector<DNSRecord> records;
  errs::Error error;
};

DNSMessage ParseDNSMessage(std::string_view message);

// A name and the offset just past it in the stream: two bytes after the
// first compression pointer met, else one byte after its closing zero.
struct ParsedName {
  DNSName name;
  std::size_t end = 0;
};
errs::Result<ParsedName> ParseName(std::string_view message, std::size_t offset);

// A record and the offset just past its data.
struct ParsedRecord {
  DNSRecord record;
  std::size_t end = 0;
};
errs::Result<ParsedRecord> ParseRecord(std::string_view message, std::size_t offset);

// Fills the payload fields of record (whose type is set) from the data
// between start and end.
errs::Result<void> DecodeRData(DNSRecord& record, std::string_view message, std::size_t start,
                               std::size_t end);

}  // namespace kalvento::dnswire
