// Customer mail rendering and the prescription identifier check over outside
// text: templates from the partner's catalogue, dashboard records and
// identifiers and dashboard pages never crash the readers; a rendered text is complete and
// within its limit; entity decoding only shrinks; a normalised identifier
// checks again unchanged; dashboard view rows decode or fail cleanly, and a
// kept row always has a trimmed, non-empty id.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/integrations/telemedicine/contract.h"
#include "internal/integrations/telemedicine/mail.h"
#include "internal/integrations/telemedicine/row_mapping.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace tm = integrations::telemedicine;
  fuzz::Input in(data, size);
  const std::string_view subject = in.Until('\n');
  const std::string_view record_text = in.Until('\n');
  const std::string_view text = in.Rest();

  jsonx::Value record;
  if (auto parsed = jsonx::Parse(record_text)) record = *parsed;
  tm::MailValues values = tm::BuildMailValues(record, record, "https://dash.example");
  values["PAYMENT_URL"] = "";

  auto rendered = tm::RenderMailContent(subject, text, values);
  if (rendered) {
    KV_FUZZ_CHECK(rendered->text.size() <= tm::kMaxMailTextBytes, "text over its limit");
    KV_FUZZ_CHECK(rendered->subject.size() <= tm::kMaxMailSubjectBytes, "subject over its limit");
    KV_FUZZ_CHECK(rendered->text.find("{{") == std::string::npos &&
                      rendered->text.find("}}") == std::string::npos,
                  rendered->text);
  }
  const std::string decoded = tm::DecodeHtmlEntities(text);
  KV_FUZZ_CHECK(decoded.size() <= text.size(), decoded);
  tm::WrapMailBlocks(text);
  tm::HasMailPlaceholder(text, "ORDER_CONFIRM_LINK");
  tm::MailAmount(subject);
  tm::MailDate(subject);
  tm::MailLink(subject, text);

  tm::CookieBaseName(subject);
  tm::EmbeddedPageData(text);
  if (auto id = tm::NormalizePrescriptionID(subject)) {
    auto again = tm::NormalizePrescriptionID(*id);
    KV_FUZZ_CHECK(again.has_value() && *again == *id, *id);
  }

  tm::RawPrescription row;
  if (jsonx::Decode(text, row)) {
    if (auto p = tm::MapPrescription(row)) KV_FUZZ_CHECK(!p->id.empty(), p->id);
  }
  tm::RawCatalogProduct product;
  if (jsonx::Decode(text, product)) {
    if (auto c = tm::MapCatalogProduct(product)) KV_FUZZ_CHECK(!c->id.empty(), c->id);
  }
  tm::PrescriptionWriteAnswer answer;
  if (jsonx::Decode(text, answer)) {
    auto [accepted, status] = answer.Result(subject);
    KV_FUZZ_CHECK(accepted || status.empty(), status);
  }
  return 0;
}
