// Answers to printer discovery over any bytes: every datagram either decodes
// or fails with a failure that names the DNS decoder, a failure leaves only
// the records read before it, and what the aggregator makes of the records
// is always a well-formed printer that never points at this machine.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/printer/dnssd.h"
#include "fuzz/fuzz_support.h"
#include "internal/platform/dnswire/message.h"

namespace kalvento::fuzz {
namespace {

namespace printer = devices::printer;

void Check(const std::vector<std::string_view>& datagrams) {
  printer::Aggregator aggregator;
  for (std::string_view datagram : datagrams) {
    const dnswire::DNSMessage message = dnswire::ParseDNSMessage(datagram);
    if (message.error) {
      KV_FUZZ_CHECK(errs::Is(message.error, dnswire::kErrMalformedDNS), message.error.Message());
    }
    for (const dnswire::DNSRecord& r : message.records) {
      KV_FUZZ_CHECK(r.name.labels.size() <= dnswire::kDNSMaxLabels, r.name.String());
      KV_FUZZ_CHECK(r.name.String().ends_with('.'), r.name.String());
    }
    aggregator.Add(message.response, message.records);
  }
  for (const devices::Descriptor& d : aggregator.Descriptors()) {
    KV_FUZZ_CHECK(d.id.size() == 20 && d.id.starts_with("printer-"), d.id);
    KV_FUZZ_CHECK(d.Validate().has_value(), d.id);
    KV_FUZZ_CHECK(!d.name.empty() && !d.address.empty(), d.address);
    KV_FUZZ_CHECK(!d.address.starts_with("127.") && !d.address.starts_with("[::1]") &&
                      !d.address.starts_with("0.0.0.0") && !d.address.starts_with("[::]"),
                  d.address);
    KV_FUZZ_CHECK(std::is_sorted(d.capabilities.begin(), d.capabilities.end()) &&
                      std::adjacent_find(d.capabilities.begin(), d.capabilities.end()) ==
                          d.capabilities.end(),
                  d.name);
  }
}

}  // namespace
}  // namespace kalvento::fuzz

// The input is one or more datagrams, separated by the four bytes "\n--\n".
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> datagrams;
  std::size_t from = 0;
  while (from <= all.size()) {
    std::size_t at = all.find("\n--\n", from);
    if (at == std::string_view::npos) at = all.size();
    datagrams.push_back(all.substr(from, at - from));
    from = at + 4;
  }
  kalvento::fuzz::Check(datagrams);
  return 0;
}
