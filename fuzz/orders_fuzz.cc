// Order numbers, status words and search filters from requests: parsing
// never fails badly; an accepted number is trimmed, valid, free of controls,
// within 128 UTF-16 units and reads back as itself; a status word parses
// exactly when it classifies as one of the twelve and prints back as the
// word; every refusal is an order fault of the expected codes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/domain/orders/office.h"
#include "internal/domain/orders/order_error.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/search_jobs.h"
#include "internal/domain/orders/status.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::fuzz {
namespace {

using domain::orders::FindError;

bool HasCode(const errs::Error& err, std::string_view a, std::string_view b) {
  auto e = FindError(err);
  return e && (e->code.String() == a || e->code.String() == b);
}

void OrderNumber(std::string_view text) {
  auto n = domain::orders::ParseOrderNumber(text);
  if (!n) {
    KV_FUZZ_CHECK(HasCode(n.error(), "validation.malformed", "validation.too_long"),
                  n.error().Message());
    return;
  }
  const std::string& s = n->String();
  KV_FUZZ_CHECK(!s.empty() && utf8::Valid(s), s);
  KV_FUZZ_CHECK(utf8::UTF16Len(s) <= domain::orders::kMaxOrderNumberUnits, s);
  KV_FUZZ_CHECK(textfold::TrimSpace(s) == s, s);
  for (std::string_view rest = s; !rest.empty();) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    KV_FUZZ_CHECK(!domain::orders::IsForbiddenInText(r.value), s);
    rest.remove_prefix(r.size);
  }
  auto again = domain::orders::ParseOrderNumber(s);
  KV_FUZZ_CHECK(again && *again == *n, s);
}

void StatusWord(std::string_view word) {
  auto s = domain::orders::ParseStatus(word);
  const domain::orders::Status classified = domain::orders::ClassifyStatus(word);
  KV_FUZZ_CHECK(s.has_value() == classified.IsKnown(), word);
  if (s) {
    KV_FUZZ_CHECK(*s == classified && s->String() == word, word);
  } else {
    KV_FUZZ_CHECK(HasCode(s.error(), "order.status_unknown", "order.status_unknown"), word);
    KV_FUZZ_CHECK(FindError(s.error())->value == word, word);
  }
}

void Filters(std::int64_t min_age, std::string_view query) {
  const domain::orders::SearchFilter search{min_age, std::string(query)};
  if (auto valid = search.Validate(); !valid) {
    auto e = FindError(valid.error());
    KV_FUZZ_CHECK(e != nullptr, valid.error().Message());
  }
  domain::orders::OfficeRow row;
  row.last_name = std::string(query);
  row.city = std::string(query);
  domain::orders::OfficeFilter office;
  office.query = std::string(query);
  // A row always matches a query made of its own name.
  KV_FUZZ_CHECK(textfold::TrimSpace(query).empty() || office.Keep(clock::kZeroInstant, row), query);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input whole(data, size);
  const std::string_view all = whole.Rest();
  fuzz::OrderNumber(all);
  fuzz::StatusWord(all);

  fuzz::Input in(data, size);
  const auto min_age = in.Integer<std::int64_t>();
  fuzz::Filters(min_age, in.Rest());
  return 0;
}
