#include "devices/printer/dnssd.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/printer/guarded.h"
#include "devices/printer/printer.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::printer {
namespace {

struct DNSSDServiceType {
  std::string_view label;
  std::string_view word;
};
constexpr DNSSDServiceType kDNSSDServiceTypes[] = {
    {"_ipp", "ipp"}, {"_ipps", "ipps"}, {"_printer", "lpd"}, {"_pdl-datastream", "raw"}};

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string TrimSpace(std::string_view s) {
  const auto space = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Addresses an announcement may not steer a job to: this machine, nowhere
// and groups.
bool DialableIP(const netaddr::Addr& raw) {
  const netaddr::Addr ip = raw.Unmap();
  if (!ip.IsValid()) return false;
  if (ip.Is4()) {
    const auto o = ip.As4();
    return o[0] != 127 && o[0] != 0 && (o[0] & 0xF0) != 0xE0;
  }
  const auto b = ip.As16();
  const bool unspecified = std::all_of(b.begin(), b.end(), [](auto x) { return x == 0; });
  const bool loopback =
      std::all_of(b.begin(), b.end() - 1, [](auto x) { return x == 0; }) && b[15] == 1;
  const bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
  return !unspecified && !loopback && !link_local && b[0] != 0xff;
}

// A target this machine answers to itself.
bool IsLocalhostTarget(const dnswire::DNSName& target) {
  const std::string key = InstanceKey(target);
  return key == "localhost." || key.ends_with(".localhost.");
}

// The target as a host name to dial, when it is one: labels of ASCII
// letters, digits, "-" and "_" only, and not an address literal in disguise.
// Anything else in an announcement would become part of the printer's address
// as it stands ("[::1]x.local", bytes that end the name early), so such a
// target is not dialled by name.
std::optional<std::string> TargetHostName(const dnswire::DNSName& target) {
  std::string out;
  for (const std::string& label : target.labels) {
    if (label.empty() || label.size() > 63) return std::nullopt;
    for (const char ch : label) {
      const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
      if (!ok) return std::nullopt;
    }
    if (!out.empty()) out.push_back('.');
    out += label;
  }
  if (out.empty() || netaddr::ParseAddr(out).has_value()) return std::nullopt;
  return out;
}

}  // namespace

std::string BrowseQuery() {
  std::string out;
  out.reserve(512);
  const auto put16 = [&out](unsigned v) {
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
  };
  put16(0);                              // id
  put16(0);                              // flags
  put16(std::size(kDNSSDServiceTypes));  // questions
  for (int i = 0; i < 3; ++i) put16(0);  // answers, authority, additional
  for (const DNSSDServiceType& t : kDNSSDServiceTypes) {
    for (std::string_view label : {t.label, std::string_view("_tcp"), std::string_view("local")}) {
      out.push_back(static_cast<char>(label.size()));
      out.append(label);
    }
    out.push_back('\0');
    put16(dnswire::kDNSTypePTR);
    put16(0x8001);  // IN, with the top bit asking for a unicast reply
  }
  return out;
}

std::optional<std::string> TransportOf(const dnswire::DNSName& name) {
  if (name.labels.size() <= 2) return std::nullopt;
  const std::string label = LowerASCII(name.labels[name.labels.size() - 3]);
  for (const DNSSDServiceType& t : kDNSSDServiceTypes) {
    if (label == t.label) return std::string(t.word);
  }
  return std::nullopt;
}

std::string InstanceKey(const dnswire::DNSName& name) { return LowerASCII(name.String()); }

std::optional<std::string> TxtValue(const std::vector<std::string>& txt, std::string_view key) {
  for (const std::string& s : txt) {
    const std::size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    if (LowerASCII(std::string_view(s).substr(0, eq)) == LowerASCII(key)) return s.substr(eq + 1);
  }
  return std::nullopt;
}

bool TxtBool(const std::vector<std::string>& txt, std::string_view key) {
  const auto v = TxtValue(txt, key);
  if (!v) return false;
  const std::string t = LowerASCII(TrimSpace(*v));
  return t == "1" || t == "t" || t == "yes" || t == "true";
}

std::string AnnouncedUUID(const std::vector<std::string>& txt) {
  const auto v = TxtValue(txt, "UUID");
  if (!v) return "";
  std::string u = LowerASCII(TrimSpace(*v));
  if (u.starts_with("urn:uuid:")) u.erase(0, 9);
  return u;
}

std::string ModelFromTXT(const std::vector<std::string>& txt) {
  if (const auto ty = TxtValue(txt, "ty"); ty && !ty->empty()) return *ty;
  if (auto product = TxtValue(txt, "product")) {
    std::string p = *product;
    if (p.starts_with('(')) p.erase(0, 1);
    if (p.ends_with(')')) p.pop_back();
    return p;
  }
  return "";
}

std::vector<std::string> CapabilitiesFrom(const ServiceInstance& instance) {
  std::set<std::string> set(instance.services.begin(), instance.services.end());
  if (TxtBool(instance.txt, "Duplex")) set.insert("duplex");
  if (TxtBool(instance.txt, "Color")) set.insert("color");
  if (const auto rp = TxtValue(instance.txt, "rp"); rp && !rp->empty()) set.insert("rp=" + *rp);
  if (const std::string uuid = AnnouncedUUID(instance.txt); !uuid.empty()) {
    set.insert("uuid=" + uuid);
  }
  if (const auto pdl = TxtValue(instance.txt, "pdl")) {
    std::size_t from = 0;
    while (from <= pdl->size()) {
      std::size_t comma = pdl->find(',', from);
      if (comma == std::string::npos) comma = pdl->size();
      const std::string item = TrimSpace(std::string_view(*pdl).substr(from, comma - from));
      if (!item.empty()) set.insert("pdl=" + item);
      from = comma + 1;
    }
  }
  return {set.begin(), set.end()};
}

std::strong_ordering CompareName(const dnswire::DNSName& a, const dnswire::DNSName& b) {
  return a.String() <=> b.String();
}

errs::Error PartialError(const errs::Error& transport, int unreadable, const errs::Error& first) {
  if (transport && unreadable > 0) {
    return errs::Errorf("%w: %v; %d unreadable response(s), first: %v", kErrDiscoveryIncomplete,
                        transport.Message(), unreadable, first.Message());
  }
  if (transport) return errs::Errorf("%w: %v", kErrDiscoveryIncomplete, transport.Message());
  if (unreadable > 0) {
    return errs::Errorf("%w: %d unreadable response(s), first: %v", kErrDiscoveryIncomplete,
                        unreadable, first.Message());
  }
  return {};
}

ServiceInstance& Aggregator::InstanceFor(const dnswire::DNSName& name) {
  auto [it, fresh] = instances_.try_emplace(InstanceKey(name));
  if (fresh) it->second.instance = name;
  return it->second;
}

void Aggregator::Add(bool response, const std::vector<dnswire::DNSRecord>& records) {
  if (!response) return;
  for (const dnswire::DNSRecord& r : records) {
    switch (r.type) {
      case dnswire::kDNSTypeA:
      case dnswire::kDNSTypeAAAA:
        if (r.addr.IsValid()) addresses_[InstanceKey(r.name)].push_back(r.addr);
        break;
      case dnswire::kDNSTypePTR:
        if (TransportOf(r.ptr)) InstanceFor(r.ptr);
        break;
      case dnswire::kDNSTypeTXT:
        if (TransportOf(r.name)) {
          auto& txt = InstanceFor(r.name).txt;
          txt.insert(txt.end(), r.txt.begin(), r.txt.end());
        }
        break;
      case dnswire::kDNSTypeSRV:
        if (const auto word = TransportOf(r.name)) {
          ServiceInstance& instance = InstanceFor(r.name);
          instance.services.insert(*word);
          instance.port = r.srv.port;
          instance.target = r.srv.target;
        }
        break;
      default:
        break;
    }
  }
}

std::vector<Descriptor> Aggregator::Descriptors() const {
  std::map<std::string, ServiceInstance> endpoints;
  std::vector<std::string> order;
  for (const auto& [key, instance] : instances_) {
    if (instance.port == 0 || instance.target.labels.empty()) continue;
    if (IsLocalhostTarget(instance.target)) continue;
    const std::string endpoint =
        format::Sprintf("%s:%d", InstanceKey(instance.target), instance.port);
    auto [it, fresh] = endpoints.try_emplace(endpoint, instance);
    if (fresh) {
      order.push_back(endpoint);
      continue;
    }
    ServiceInstance& stored = it->second;
    stored.services.insert(instance.services.begin(), instance.services.end());
    stored.txt.insert(stored.txt.end(), instance.txt.begin(), instance.txt.end());
    if (CompareName(instance.instance, stored.instance) < 0) stored.instance = instance.instance;
  }
  std::vector<Descriptor> out;
  out.reserve(order.size());
  for (const std::string& endpoint : order) {
    const ServiceInstance& instance = endpoints.at(endpoint);
    std::optional<std::string> address = DialAddress(instance);
    if (address) out.push_back(Describe(endpoint, instance, std::move(*address)));
  }
  std::sort(out.begin(), out.end(), [](const Descriptor& a, const Descriptor& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  return out;
}

Descriptor Aggregator::Describe(const std::string& endpoint, const ServiceInstance& instance,
                                std::string address) const {
  return Descriptor{
      .id = "printer-" + ShortHash(endpoint),
      .kind = Kind::kPrinter,
      .mode = Mode::kHardware,
      .name = instance.instance.labels.empty() ? "." : instance.instance.labels.front(),
      .address = std::move(address),
      .model = ModelFromTXT(instance.txt),
      .capabilities = CapabilitiesFrom(instance),
      .media = {},
  };
}

std::optional<std::string> Aggregator::DialAddress(const ServiceInstance& instance) const {
  const auto found = addresses_.find(InstanceKey(instance.target));
  if (found != addresses_.end()) {
    for (const netaddr::Addr& ip : found->second) {
      if (ip.Unmap().Is4() && DialableIP(ip)) {
        return format::Sprintf("%s:%d", ip.Unmap().String(), instance.port);
      }
    }
    for (const netaddr::Addr& ip : found->second) {
      if (!ip.Unmap().Is4() && DialableIP(ip)) {
        return format::Sprintf("[%s]:%d", ip.String(), instance.port);
      }
    }
  }
  const std::optional<std::string> host = TargetHostName(instance.target);
  if (!host) return std::nullopt;
  return format::Sprintf("%s:%d", *host, instance.port);
}

Discoverer::Discoverer(std::shared_ptr<mdns::Transport> transport, std::chrono::nanoseconds timeout)
    : transport_(std::move(transport)),
      timeout_(timeout > std::chrono::nanoseconds::zero() ? timeout : kDiscoveryTimeout) {}

Discovery Discoverer::Find(const ctx::Context& c) {
  // The collection holds the transport, so a collection the guard gave up on
  // may run on past this call.
  auto collected = Guarded<Discovery>(
      guard_, c, timeout_,
      [transport = transport_](const ctx::Context& inner) -> errs::Result<Discovery> {
        const mdns::QueryResult got = transport->Query(inner, BrowseQuery());
        if (got.answers.empty() && got.error) return errs::Fail(got.error);
        Aggregator aggregator;
        int unreadable = 0;
        errs::Error first;
        for (const std::string& answer : got.answers) {
          // Records before a decoding failure still count.
          const dnswire::DNSMessage message = dnswire::ParseDNSMessage(answer);
          aggregator.Add(message.response, message.records);
          if (message.error && unreadable++ == 0) first = message.error;
        }
        return Discovery{.descriptors = aggregator.Descriptors(),
                         .error = PartialError(got.error, unreadable, first)};
      });
  if (!collected) return Discovery{.descriptors = {}, .error = collected.error()};
  return std::move(*collected);
}

errs::Result<std::vector<Descriptor>> Discoverer::Discover(const ctx::Context& c) {
  Discovery found = Find(c);
  if (found.error && found.descriptors.empty()) return errs::Fail(found.error);
  return std::move(found.descriptors);
}

std::unique_ptr<Discoverer> NewDNSSDDiscoverer(std::chrono::nanoseconds timeout) {
  const auto window = timeout > std::chrono::nanoseconds::zero() ? timeout : kDiscoveryTimeout;
  auto transport = std::make_shared<mdns::MulticastTransport>();
  transport->destinations = mdns::DefaultMDNSDestinations();
  transport->interfaces = mdns::MulticastInterfaces;
  transport->window = window;
  return std::make_unique<Discoverer>(std::move(transport), window + kDiscoveryGuardMargin);
}

}  // namespace kalvento::devices::printer
