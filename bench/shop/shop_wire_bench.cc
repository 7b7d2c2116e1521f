// What the lenient decoding of a 50-order page costs: the page's records
// decoded one by one into shop orders (DecodeOrderRecords) against a bare
// value-tree parse of the same bytes (jsonx::Parse). The two sides run as
// interleaved pairs (bench/common/compare.h), each on cores of its own: the
// headline is the median ratio with its spread.
//
//   shop_wire_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/common/gbench.h"
#include "internal/integrations/shop/wire.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/value.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string page = Page();
  bench::Options o;
  o.program = "shop_wire_bench";
  o.name = "DecodeOrderPage/against-parse";
  o.peer_in_process = true;
  bench::RegisterComparison(o,
                            bench::Side{.name = "decode",
                                        .op = [&page]() -> std::string {
                                          auto orders =
                                              integrations::shop::DecodeOrderRecords(page);
                                          if (!orders || orders->size() != 50 || !(*orders)[49]) {
                                            return "the page did not decode";
                                          }
                                          benchmark::DoNotOptimize(orders);
                                          return "";
                                        }},
                            bench::Side{.name = "bare_parse", .op = [&page]() -> std::string {
                                          auto tree = jsonx::Parse(page);
                                          benchmark::DoNotOptimize(tree);
                                          return tree ? "" : "the page did not parse";
                                        }});
  std::printf("page of %zu bytes\n", page.size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
