// The partner read endpoints besides orders: the catalogue, the pharmacies
// the key may see, a page of prescriptions, the order count probe and the
// read-access check of a key.

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "internal/domain/inventory/kind.h"
#include "internal/integrations/shop/partner_answer.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/wire.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

using partneranswer::Refused;
using partneranswer::TrimmedCopy;
namespace inventory = domain::inventory;

namespace {

// The prescription status words queries and answers may carry.
bool IsPrescriptionStatus(std::string_view word) {
  // The match is exact and case-sensitive. The views point at string literals, so the static set
  // never outlives its text.
  static const std::set<std::string_view> kWords = {
      "new",      "confirmed",       "inprocess",           "canceled",
      "complete", "onhold_feedback", "onhold_doc_feedback", "onhold_missing_goods"};
  return kWords.contains(word);
}

// A whole number within the range of int, as catalogue codes are.
std::optional<int> WholeCode(const Num& n) {
  // The range is checked before the cast, because converting a double outside the range of int is
  // undefined. 2.5 fails the comparison with its truncated value, and so does a NaN, which is
  // unequal to itself.
  const auto [v, ok] = n.Get();
  if (!ok || v != std::trunc(v) || std::fabs(v) > 1e9) return std::nullopt;
  return static_cast<int>(v);
}

// Brings a host name into one form for comparison: trimmed, without one trailing dot, ASCII
// letters in lower case. "Sued.Shop.Test." becomes "sued.shop.test"; bytes outside A to Z stay as
// they are.
std::string HostKey(std::string_view host) {
  std::string h = TrimmedCopy(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  for (char& ch : h) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return h;
}

}  // namespace

// Reads the catalogue in three passes: decode every row, check that all rows name the same
// pharmacy, then build the products. A row that cannot be decoded fails the whole read, while a
// row without an id is merely skipped.
errs::Result<std::vector<inventory::CatalogProduct>> PartnerClient::Products(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  jsonx::Value data;
  const std::string path = catalog_.empty() ? std::string(kDefaultCatalogPath) : catalog_;
  KV_TRY(Call(c, "GET", path, nullptr, nullptr, &data));
  // A catalogue that is not an array is refused here, so a null one is not taken for an empty one.
  const jsonx::Value* rows = partneranswer::Present(data, "catalog");
  if (rows == nullptr || !rows->is_array()) return errs::Fail(Refused());
  std::vector<WireProduct> wire;
  wire.reserve(rows->array().size());
  for (const jsonx::Value& row : rows->array()) {
    auto product = DecodeWireProduct(partneranswer::TextOf(row));
    if (!product) return errs::Fail(Refused());
    wire.push_back(std::move(*product));
  }
  // One catalogue belongs to one pharmacy; a mix is refused as a whole.
  std::string seen;
  // This runs before rows without an id are dropped, so such a row still counts if it names a
  // pharmacy. Ids are compared trimmed: "1" and " 2" are a mix, "1" and a blank one are not.
  for (const WireProduct& p : wire) {
    const std::string id = TrimmedCopy(p.pharmacy_id);
    if (id.empty()) continue;
    if (seen.empty()) seen = id;
    if (id != seen) {
      return errs::Fail(apperr::New("partner.catalog_multi_pharmacy").Wrap(kErrRefused));
    }
  }
  std::vector<inventory::CatalogProduct> out;
  for (const WireProduct& p : wire) {
    const std::string id = TrimmedCopy(p.id);
    if (id.empty()) continue;
    const std::optional<int> code = WholeCode(p.availibility);
    inventory::CatalogProduct product;
    product.id = id;
    product.name = TrimmedCopy(p.name);
    product.kind = inventory::KindOf(p.category, "", "", p.name);
    product.genetics = p.genetic;
    product.thc = p.thc;
    product.cbd = p.cbd;
    product.strain = p.strain;
    product.producer = TrimmedCopy(p.manufacturer);
    // The grower stands in only when the manufacturer is blank after trimming.
    if (product.producer.empty()) product.producer = TrimmedCopy(p.grower);
    product.irradiated = p.irradiated;
    // Codes 1 to 3 count as online. Code 4 is kept as the availability code but is offline; an
    // absent or fractional code such as 2.5 becomes 0 and is offline too.
    product.online = code && *code >= 1 && *code <= 3;
    product.availability_code = code.value_or(0);
    product.vk_price_per_gram = PricePerGramOf(p.price);
    out.push_back(std::move(product));
  }
  // Having no row with an id is a failure, so a successful result holds at least one product.
  if (out.empty()) return errs::Fail(apperr::New("inventory.catalog_unavailable"));
  return out;
}

// Lists the pharmacies or fails as a whole: one malformed row, blank name, non-positive id or
// repeated id refuses the entire answer. An empty array is a valid, empty list.
errs::Result<std::vector<PartnerPharmacy>> PartnerClient::Pharmacies(
    const ctx::Context& c, const tenant::ID& pharmacy) const {
  KV_TRY(RequireTenant(owner_, pharmacy));
  jsonx::Value data;
  KV_TRY(Call(c, "GET", "/partner/pharmacies", nullptr, nullptr, &data));
  const jsonx::Value* rows = partneranswer::Present(data, "pharmacies");
  if (rows == nullptr || !rows->is_array()) return errs::Fail(Refused());
  std::vector<PartnerPharmacy> out;
  std::set<std::int64_t> ids;
  for (const jsonx::Value& row : rows->array()) {
    if (!row.is_object()) return errs::Fail(Refused());
    const auto id = partneranswer::IntOf(row, "id");
    if (!id.ok) return errs::Fail(Refused());
    PartnerPharmacy p;
    // A missing id becomes 0 here and is refused by the check on positive ids below.
    p.id = id.value.value_or(0);
    // Pairs each JSON member with the field it fills. The pointers lead into this iteration's p,
    // so they must be used before p is moved into the list.
    const std::pair<std::string_view, std::string*> texts[] = {{"name", &p.name},
                                                               {"officialName", &p.official_name},
                                                               {"owner", &p.owner},
                                                               {"street", &p.street},
                                                               {"streetAdd", &p.street_add},
                                                               {"postalCode", &p.postal_code},
                                                               {"city", &p.city},
                                                               {"domain", &p.domain},
                                                               {"email", &p.email},
                                                               {"phoneNumber", &p.phone_number},
                                                               {"logoUrl", &p.logo_url}};
    for (const auto& [name, field] : texts) {
      auto text = partneranswer::StringOf(row, name);
      if (!text.ok) return errs::Fail(Refused());
      *field = std::move(text.value);
    }
    // The id is inserted last, and the insertion fails when an earlier row already had it.
    if (p.id <= 0 || TrimmedCopy(p.name).empty() || !ids.insert(p.id).second) {
      return errs::Fail(Refused());
    }
    out.push_back(std::move(p));
  }
  return out;
}

errs::Result<PartnerPharmacy> SelectPartnerPharmacy(const std::vector<PartnerPharmacy>& pharmacies,
                                                    std::string_view instance_url) {
  auto url = urlx::Parse(instance_url);
  if (!url || url->Hostname().empty()) return errs::Fail(Refused());
  const std::string host = HostKey(url->Hostname());
  const PartnerPharmacy* found = nullptr;
  for (const PartnerPharmacy& p : pharmacies) {
    if (HostKey(p.domain) != host) continue;
    // The loop goes on after the first match so that an ambiguous list is noticed instead of the
    // first entry winning.
    if (found != nullptr) return errs::Fail(Refused());
    found = &p;
  }
  if (found == nullptr) return errs::Fail(apperr::New("order.source_mismatch"));
  return *found;
}

// Checks the query before anything is sent, then holds the answer to its own pagination and each
// row to the query. Any contradiction fails the whole page, so a caller never gets part of one.
// Both creation bounds are inclusive.
errs::Result<PartnerPrescriptionPage> PartnerClient::Prescriptions(
    const ctx::Context& c, const tenant::ID& pharmacy, const PartnerPrescriptionQuery& q) const {
  KV_TRY(RequireTenant(owner_, pharmacy));
  // A zero time means that the bound was not given; it is then neither checked nor sent.
  const bool from_set = !clock::IsZero(q.created_from);
  const bool to_set = !clock::IsZero(q.created_to);
  if (q.page < 0 || q.page_size < 0 || q.page_size > kMaxPrescriptionPageSize ||
      (!q.status.empty() && !IsPrescriptionStatus(q.status)) ||
      (from_set && to_set && q.created_to < q.created_from)) {
    return errs::Fail(apperr::New("validation.malformed"));
  }
  // Pages 0 and 1 both ask for the first page, and size 0 asks for the largest allowed. The answer
  // is compared with these resolved values, not with the raw query.
  const std::int64_t page = q.page < 2 ? 1 : q.page;
  const std::int64_t page_size = q.page_size == 0 ? kMaxPrescriptionPageSize : q.page_size;
  urlx::Values query;
  query.Set("page", std::to_string(page));
  query.Set("pageSize", std::to_string(page_size));
  if (!q.internal_order_id.empty()) query.Set("internalOrderId", q.internal_order_id);
  if (!q.status.empty()) query.Set("status", q.status);
  if (from_set) query.Set("createdFrom", clock::FormatRFC3339Nano(q.created_from));
  if (to_set) query.Set("createdTo", clock::FormatRFC3339Nano(q.created_to));
  jsonx::Value data;
  KV_TRY(Call(c, "GET", "/partner/prescriptions", &query, nullptr, &data));

  const jsonx::Value* rows = partneranswer::Present(data, "prescriptions");
  const jsonx::Value* meta = partneranswer::Present(data, "meta");
  const jsonx::Value* pagination = meta ? partneranswer::Present(*meta, "pagination") : nullptr;
  if (rows == nullptr || !rows->is_array() || pagination == nullptr) return errs::Fail(Refused());
  const auto got_page = partneranswer::IntOf(*pagination, "page");
  const auto got_size = partneranswer::IntOf(*pagination, "pageSize");
  const auto count = partneranswer::IntOf(*pagination, "pageCount");
  const auto total = partneranswer::IntOf(*pagination, "total");
  // The values are optionals, and an empty one is unequal to any number, so a missing page or
  // pageSize is refused by the same comparison as a wrong one.
  if (got_page.value != page || got_size.value != page_size || !count.value || !total.value ||
      *count.value < 0 || *total.value < 0) {
    return errs::Fail(Refused());
  }
  // Division rounded up: 120 rows at 50 a page give (120 + 49) / 50 = 3 pages. With a total of 0
  // this gives 0, but a platform that reports one empty page is accepted as well.
  const std::int64_t want_count = (*total.value + page_size - 1) / page_size;
  if (*count.value != want_count && !(*total.value == 0 && *count.value == 1)) {
    return errs::Fail(Refused());
  }
  // A page before the last must be full, the last holds the remainder and a later one is empty.
  // For 120 rows at 50 a page, page 3 must hold 120 - 2 * 50 = 20 rows and page 4 none.
  std::int64_t want_rows = page_size;
  if (page > *count.value) {
    want_rows = 0;
  } else if (page == *count.value) {
    want_rows = *total.value - (page - 1) * page_size;
  }
  if (static_cast<std::int64_t>(rows->array().size()) != want_rows) return errs::Fail(Refused());

  PartnerPrescriptionPage out{{}, page, page_size, *count.value, *total.value};
  for (const jsonx::Value& row : rows->array()) {
    const auto id = partneranswer::StringOf(row, "internalOrderId");
    const auto pharmacy_id = partneranswer::IntOf(row, "pharmacyId");
    const auto status = partneranswer::StringOf(row, "status");
    const auto prepaid = partneranswer::IntOf(row, "prepaid");
    const auto created = partneranswer::StringOf(row, "createdAt");
    // The optionals are dereferenced only after their presence check in the same chain, so the
    // order of these conditions matters. Prepaid must be exactly 0 or 1; a missing one is refused,
    // not taken as 0.
    if (!row.is_object() || !id.ok || TrimmedCopy(id.value).empty() || !pharmacy_id.value ||
        *pharmacy_id.value <= 0 || !status.ok || !IsPrescriptionStatus(status.value) ||
        !prepaid.value || (*prepaid.value != 0 && *prepaid.value != 1) || !created.ok) {
      return errs::Fail(Refused());
    }
    auto at = clock::ParseRFC3339(created.value);
    // A zero time is refused although it parses, since zero stands for an unset time in the query.
    if (!at || clock::IsZero(*at)) return errs::Fail(Refused());
    // The rows must match what was asked for.
    if ((!q.internal_order_id.empty() && id.value != q.internal_order_id) ||
        (!q.status.empty() && status.value != q.status) || (from_set && *at < q.created_from) ||
        (to_set && *at > q.created_to)) {
      return errs::Fail(Refused());
    }
    out.prescriptions.push_back(
        PartnerPrescription{id.value, *pharmacy_id.value, status.value, *prepaid.value, *at});
  }
  return out;
}

// Asks for a single order, because only the total in the pagination is used. Once the request has
// succeeded, a missing or unusable total is no failure: the count is just left unknown.
errs::Result<Probe> PartnerClient::Probe(const ctx::Context& c, const tenant::ID& pharmacy) const {
  KV_TRY(RequireTenant(owner_, pharmacy));
  urlx::Values query;
  query.Set("page", "1");
  query.Set("pageSize", "1");
  jsonx::Value data;
  KV_TRY(Call(c, "GET", "/orders", &query, nullptr, &data));
  // Qualified, because within this method the plain name means the method itself.
  shop::Probe out;
  const jsonx::Value* meta = partneranswer::Present(data, "meta");
  const jsonx::Value* pagination = meta ? partneranswer::Present(*meta, "pagination") : nullptr;
  const jsonx::Value* total = pagination ? partneranswer::Present(*pagination, "total") : nullptr;
  // A count that is no finite, non-negative number stays unknown.
  if (total != nullptr && total->is_number()) {
    char* end = nullptr;
    const double v = std::strtod(total->text().c_str(), &end);
    // The whole text must have been consumed. The upper bound lies below 2^63, about 9.22e18, so
    // the cast cannot overflow; it drops a fraction, so 12.9 counts as 12. A number too large for
    // a double, such as 1e400, turns infinite and stays unknown.
    if (end != nullptr && *end == '\0' && std::isfinite(v) && v >= 0 && v < 9.2e18) {
      out.count = static_cast<std::int64_t>(v);
      out.count_known = true;
    }
  }
  return out;
}

// Passes only if both reads succeed, stopping at the first failure; the data read is discarded.
// Prescriptions also validates its answer, so a malformed page fails the check just as a refused
// key does.
errs::Result<void> PartnerClient::CheckReadAccess(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) const {
  KV_TRY(Probe(c, pharmacy));
  PartnerPrescriptionQuery query;
  query.page_size = 1;
  KV_TRY(Prescriptions(c, pharmacy, query));
  return {};
}

}  // namespace kalvento::integrations::shop
