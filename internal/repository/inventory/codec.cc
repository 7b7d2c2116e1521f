#include "internal/repository/inventory/codec.h"

#include <cstdint>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/jsonx/jsonx.h"

namespace kalvento::repository::inventory {
namespace {

namespace inv = domain::inventory;

// The stored document, member by member.
struct ProductRecord {
  std::string key;
  std::string name;
  std::string slug;
  std::string kind;
  std::string genetics;
  std::string thc;
  std::string cbd;
  std::string producer;
  std::string strain;
  bool irradiated = false;
  std::int64_t availability = 0;
  std::string partner_id;
  std::string goods_management_id;
  std::int64_t vk_cents_per_gram = 0;
  std::string pzn;
  std::int64_t ek_cents_per_gram = 0;
  std::string manufacturer;
  std::string supplier;
  std::string notes;
  bool active = false;
  std::string source;
  std::string first_seen_at;
  std::string updated_at;

  static const jsonx::Fields<ProductRecord>& JsonFields() {
    static const jsonx::Fields<ProductRecord> fields{
        jsonx::Field<&ProductRecord::key>("key"),
        jsonx::Field<&ProductRecord::name>("name"),
        jsonx::Field<&ProductRecord::slug>("slug"),
        jsonx::Field<&ProductRecord::kind>("kind"),
        jsonx::Field<&ProductRecord::genetics>("genetics"),
        jsonx::Field<&ProductRecord::thc>("thc"),
        jsonx::Field<&ProductRecord::cbd>("cbd"),
        jsonx::Field<&ProductRecord::producer>("producer"),
        jsonx::Field<&ProductRecord::strain>("strain"),
        jsonx::Field<&ProductRecord::irradiated>("irradiated"),
        jsonx::Field<&ProductRecord::availability>("availability"),
        jsonx::Field<&ProductRecord::partner_id>("partnerId"),
        jsonx::Field<&ProductRecord::goods_management_id>("goodsManagementId"),
        jsonx::Field<&ProductRecord::vk_cents_per_gram>("vkCentsPerGram"),
        jsonx::Field<&ProductRecord::pzn>("pzn"),
        jsonx::Field<&ProductRecord::ek_cents_per_gram>("ekCentsPerGram"),
        jsonx::Field<&ProductRecord::manufacturer>("manufacturer"),
        jsonx::Field<&ProductRecord::supplier>("supplier"),
        jsonx::Field<&ProductRecord::notes>("notes"),
        jsonx::Field<&ProductRecord::active>("active"),
        jsonx::Field<&ProductRecord::source>("source"),
        jsonx::Field<&ProductRecord::first_seen_at>("firstSeenAt"),
        jsonx::Field<&ProductRecord::updated_at>("updatedAt"),
    };
    return fields;
  }
};

errs::Error Undecodable(errs::Error cause) { return apperr::Internal(std::move(cause)); }

std::optional<inv::Kind> KindOfWord(std::string_view word) {
  if (word == "flower") return inv::Kind::kFlower;
  if (word == "extract") return inv::Kind::kExtract;
  if (word == "undeclared") return inv::Kind::kUndeclared;
  return std::nullopt;
}

std::optional<inv::Source> SourceOfWord(std::string_view word) {
  if (word == "shop") return inv::Source::kShop;
  if (word == "goods_management") return inv::Source::kGoodsManagement;
  if (word == "manual") return inv::Source::kManual;
  if (word == "undeclared") return inv::Source::kUndeclared;
  return std::nullopt;
}

std::optional<inv::Availability> AvailabilityOfWire(std::int64_t wire) {
  switch (wire) {
    case 0:
      return inv::Availability::kNotGiven;
    case 1:
      return inv::Availability::kAvailable;
    case 4:
      return inv::Availability::kNotAvailable;
    default:
      return std::nullopt;
  }
}

// An absent instant is the zero instant.
errs::Result<clock::Instant> InstantOf(const std::string& text) {
  if (text.empty()) return clock::kZeroInstant;
  return clock::ParseRFC3339(text);
}

bool OnlySpace(std::string_view rest) {
  for (char c : rest) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

errs::Result<std::string> EncodeProduct(const inv::Product& p) {
  const ProductRecord record{
      .key = p.key,
      .name = p.name,
      .slug = p.slug,
      .kind = std::string(inv::String(p.kind)),
      .genetics = p.genetics,
      .thc = p.thc,
      .cbd = p.cbd,
      .producer = p.producer,
      .strain = p.strain,
      .irradiated = p.irradiated,
      .availability = inv::WireValue(p.availability),
      .partner_id = p.partner_id,
      .goods_management_id = p.goods_management_id,
      .vk_cents_per_gram = p.vk_price_per_gram.value(),
      .pzn = p.pzn,
      .ek_cents_per_gram = p.ek_price_per_gram.value(),
      .manufacturer = p.manufacturer,
      .supplier = p.supplier,
      .notes = p.notes,
      .active = p.active,
      .source = std::string(inv::String(p.source)),
      .first_seen_at = clock::FormatRFC3339Nano(p.first_seen_at),
      .updated_at = clock::FormatRFC3339Nano(p.updated_at),
  };
  return jsonx::Encode(record);
}

errs::Result<inv::Product> DecodeProduct(std::string_view payload, std::string_view key) {
  ProductRecord r;
  auto end = jsonx::DecodeFirst(payload, r, jsonx::DecodeOptions::Strict());
  if (!end) return errs::Fail(Undecodable(end.error()));
  if (!OnlySpace(payload.substr(*end))) {
    return errs::Fail(Undecodable(errs::Errorf("stored product %q carries trailing content", key)));
  }
  const std::optional<inv::Kind> kind = KindOfWord(r.kind);
  if (!kind) {
    return errs::Fail(
        Undecodable(errs::Errorf("stored product kind %q is outside the vocabulary", r.kind)));
  }
  const std::optional<inv::Source> source = SourceOfWord(r.source);
  if (!source) {
    return errs::Fail(
        Undecodable(errs::Errorf("stored product source %q is outside the vocabulary", r.source)));
  }
  const std::optional<inv::Availability> availability = AvailabilityOfWire(r.availability);
  if (!availability) {
    return errs::Fail(Undecodable(
        errs::Errorf("stored product availability %d is outside the vocabulary", r.availability)));
  }
  auto first_seen = InstantOf(r.first_seen_at);
  if (!first_seen) return errs::Fail(Undecodable(first_seen.error()));
  auto updated = InstantOf(r.updated_at);
  if (!updated) return errs::Fail(Undecodable(updated.error()));

  inv::Product p;
  p.key = std::move(r.key);
  p.name = std::move(r.name);
  p.slug = std::move(r.slug);
  p.kind = *kind;
  p.genetics = std::move(r.genetics);
  p.thc = std::move(r.thc);
  p.cbd = std::move(r.cbd);
  p.producer = std::move(r.producer);
  p.strain = std::move(r.strain);
  p.irradiated = r.irradiated;
  p.availability = *availability;
  p.partner_id = std::move(r.partner_id);
  p.goods_management_id = std::move(r.goods_management_id);
  p.vk_price_per_gram = inv::PricePerGram(r.vk_cents_per_gram);
  p.pzn = std::move(r.pzn);
  p.ek_price_per_gram = inv::PricePerGram(r.ek_cents_per_gram);
  p.manufacturer = std::move(r.manufacturer);
  p.supplier = std::move(r.supplier);
  p.notes = std::move(r.notes);
  p.active = r.active;
  p.source = *source;
  p.first_seen_at = *first_seen;
  p.updated_at = *updated;
  return p;
}

}  // namespace kalvento::repository::inventory
