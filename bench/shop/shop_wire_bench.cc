// What the lenient decoding of a 50-order page costs: the page's records
// decoded one by one into shop orders (DecodeOrderRecords) against a bare
// value-tree parse of the same bytes (jsonx::Parse). Both sides run
// alternately in one loop, so the ratio printed as a counter compares like
// with like in one run.
//
//   shop_wire_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "internal/integrations/shop/wire.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/value.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library
using Clock = std::chrono::steady_clock;

// A page as the partner API sends it: numbers now as strings, now as
// numbers, a customer, a delivery address, parcels and two lines each.
std::string Page() {
  std::string out = "[";
  for (int i = 0; i < 50; ++i) {
    if (i > 0) out += ',';
    out += format::Sprintf(
        R"({"pharmacyId":17,"orderNumber":"VO-%05d","id":"%d","reservationStatus":"confirmed",)"
        R"("paymentStatus":"paid","prescriptionStatus":"ok","deliveryType":"STANDARD",)"
        R"("shippingMethod":"DHL","createdAt":"2025-03-%02dT10:11:12.123Z","amount":"%d.50",)"
        R"("billingNr":" R-%d ","shipment":{"DHL":{"shipmentNo":"00340434%04d"}},)"
        R"("customer":{"firstName":"Erika","lastName":"Muster %d","email":"e%d@example.org",)"
        R"("street":"Weg %d","addAdress":"Hinterhaus","postalCode":"10115","city":"Berlin",)"
        R"("country":"DE","phoneNumber":"030 1234"},"deliveryAddress":{"firstName":"Erika",)"
        R"("lastName":"Muster","street":"Weg 1","postalCode":"10115","city":"Berlin",)"
        R"("country":"DE"},"items":[{"name":"Blüte 22/1","thc":22,"cbd":"<1",)"
        R"("slug":"bluete-22-1","pzn":"0000%04d","type":"flower","amount":"10",)"
        R"("pricePerGram":9.5},{"name":"Extrakt","thc":"10","amount":5,"price":"18",)"
        R"("product":{"price":18,"url":"/extrakt","extract":{"name":"Extrakt 10","pzn":"3"}}}]})",
        i, 1000 + i, i % 28 + 1, 80 + i, i, i, i, i, i, i);
  }
  out += "]";
  return out;
}

void BM_DecodeOrderPage(benchmark::State& state) {
  const std::string page = Page();
  Clock::duration decode{}, bare{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto orders = integrations::shop::DecodeOrderRecords(page);
    const auto t1 = Clock::now();
    auto tree = jsonx::Parse(page);
    const auto t2 = Clock::now();
    if (!orders || orders->size() != 50 || !(*orders)[49] || !tree) {
      state.SkipWithError("the page did not decode");
      return;
    }
    benchmark::DoNotOptimize(orders);
    benchmark::DoNotOptimize(tree);
    decode += t1 - t0;
    bare += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double decode_us = std::chrono::duration<double, std::micro>(decode).count() / n;
  const double bare_us = std::chrono::duration<double, std::micro>(bare).count() / n;
  state.counters["decode_us"] = decode_us;
  state.counters["bare_parse_us"] = bare_us;
  state.counters["ratio"] = decode_us / bare_us;
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_DecodeOrderPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
