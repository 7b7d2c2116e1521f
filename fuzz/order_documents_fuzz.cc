// The documents of an order on texts and bytes from outside: the protocol
// drawn from shop texts (names, order number, dates, products) is always one
// sound-looking PDF, and a fetched document is either refused or handed on
// byte for byte, named after the trimmed number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/documents/protocol/protocol.h"
#include "internal/documents/renderers/invoicedocument.h"
#include "internal/domain/printing/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  auto berlin = clock::LoadZone("Europe/Berlin");
  KV_FUZZ_CHECK(berlin.has_value(), "zone");

  documents::protocol::Record r;
  r.order_number = std::string(in.Text());
  r.first_name = std::string(in.Text());
  r.recorded_at = std::string(in.Text(40));
  r.use_by_date = std::string(in.Text(40));
  r.product_name = std::string(in.Text());
  if (in.Bool()) r.expected_grams = domain::weighing::Mass(in.Integer<std::int64_t>());
  r.no_weighing = in.Bool();
  if (in.Bool()) {
    r.signature = documents::protocol::Signature{std::string(in.Text()), std::string(in.Text(40)),
                                                 "HMAC-SHA256", "", std::string(in.Text())};
  }
  documents::protocol::Options o;
  o.blank = in.Bool();
  o.sample = in.Bool();
  o.location = *berlin;
  const std::string pdf = documents::protocol::Generate(r, o);
  KV_FUZZ_CHECK(pdf.starts_with("%PDF-1.4") && pdf.ends_with("%%EOF"), r.recorded_at);

  const std::string order(in.Text());
  const std::string body(in.Rest());
  bool fetched = false;
  auto doc = documents::renderers::FetchedOrderDocument(
      ctx::Background(), tenant::MustParse("nord"), order, domain::doctype::kInvoice, "rechnung",
      [&](const ctx::Context&, const tenant::ID&,
          std::string_view number) -> errs::Result<std::string> {
        fetched = true;
        KV_FUZZ_CHECK(!number.empty() && number.size() <= order.size(), std::string(number));
        return body;
      });
  if (doc) {
    KV_FUZZ_CHECK(doc->bytes == body, order);
    KV_FUZZ_CHECK(body.size() > 4 && body.starts_with("%PDF-"), order);
    KV_FUZZ_CHECK(doc->name.starts_with("rechnung-") && doc->name.size() > 9, doc->name);
  } else if (!fetched) {
    KV_FUZZ_CHECK(domain::printing::AsError(doc.error()) != nullptr, doc.error().Message());
  } else {
    KV_FUZZ_CHECK(apperr::HasCode(doc.error(), "document.invalid_pdf"), doc.error().Message());
  }
  return 0;
}
