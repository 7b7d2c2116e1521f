#pragma once

// DNS messages made byte by byte for the discovery tests: headers, names and
// records in wire form, and the records a printer announces itself with.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kalvento::dnswire::testing {

inline void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

inline std::string Header(std::uint16_t flags, std::uint16_t questions, std::uint16_t answers,
                          std::uint16_t authority = 0, std::uint16_t additional = 0) {
  std::string out;
  Put16(out, 0);
  Put16(out, flags);
  Put16(out, questions);
  Put16(out, answers);
  Put16(out, authority);
  Put16(out, additional);
  return out;
}

// Uncompressed wire form of the labels, closed by the zero byte.
inline std::string Name(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& l : labels) {
    out.push_back(static_cast<char>(l.size()));
    out += l;
  }
  out.push_back('\0');
  return out;
}

inline std::string Record(std::string_view name, std::uint16_t type, std::uint16_t dns_class,
                          std::uint32_t ttl, std::string_view rdata) {
  std::string out(name);
  Put16(out, type);
  Put16(out, dns_class);
  Put16(out, static_cast<std::uint16_t>(ttl >> 16));
  Put16(out, static_cast<std::uint16_t>(ttl & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(rdata.size()));
  out += rdata;
  return out;
}

inline std::string SRVData(std::uint16_t port, const std::vector<std::string>& target) {
  std::string out;
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, port);
  return out + Name(target);
}

inline std::string TXTData(const std::vector<std::string>& strings) {
  std::string out;
  for (const std::string& s : strings) {
    out.push_back(static_cast<char>(s.size()));
    out += s;
  }
  return out;
}

// A response that announces one service instance: the PTR from its service
// type, its SRV and TXT, and the host's addresses (four bytes: A, sixteen:
// AAAA).
struct Announcement {
  std::string instance = "Office Printer";
  std::string service = "_ipp";
  std::string host = "printer-3";
  std::string domain = "local";  // empty: the host name alone
  std::uint16_t port = 631;
  std::vector<std::string> txt{};
  std::vector<std::string> addresses{};
  std::uint16_t flags = 0x8400;

  std::string Message() const {
    const std::vector<std::string> type = {service, "_tcp", "local"};
    std::vector<std::string> instance_name = {instance, service, "_tcp", "local"};
    std::vector<std::string> host_name = {host};
    if (!domain.empty()) host_name.push_back(domain);
    std::string out = Header(flags, 0, static_cast<std::uint16_t>(3 + addresses.size()));
    out += Record(Name(type), 12, 1, 120, Name(instance_name));
    out += Record(Name(instance_name), 33, 0x8001, 120, SRVData(port, host_name));
    out += Record(Name(instance_name), 16, 0x8001, 120, TXTData(txt));
    for (const std::string& a : addresses) {
      out += Record(Name(host_name), a.size() == 4 ? 1 : 28, 0x8001, 120, a);
    }
    return out;
  }
};

}  // namespace kalvento::dnswire::testing
