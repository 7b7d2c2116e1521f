#include "internal/integrations/foreignsnapshots/payloads.h"

#include <limits>

#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/byte_number.h"

namespace kalvento::integrations::foreignsnapshots {
namespace {

namespace inventory = domain::inventory;
namespace shop = integrations::shop;

// Grams and prices as their integer count of the smallest unit.
template <class F>
struct FixedCodec {
  static void Write(jsonx::Writer& w, const F& v) { w.Int(v.value()); }
  static errs::Result<void> Read(jsonx::Decoder& d, F& v) {
    std::int64_t x = v.value();
    KV_TRY(d.ReadInt(x, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), "int64"));
    v = F(x);
    return {};
  }
  static bool Empty(const F&) { return false; }
};

using GramsCodec = FixedCodec<inventory::Grams>;
using PriceCodec = FixedCodec<inventory::PricePerGram>;

const jsonx::FieldTable& QueueTable() {
  using Q = shop::ReservationQueueSnapshot;
  static const jsonx::Fields<Q> fields{
      jsonx::Field<&Q::orders>("Orders"),
      jsonx::Field<&Q::fetched_at>("FetchedAt"),
      jsonx::Field<&Q::total_known>("TotalKnown"),
  };
  return fields;
}

// The reservation queue, left out when absent.
struct QueueCodec {
  using Q = std::optional<shop::ReservationQueueSnapshot>;
  static void Write(jsonx::Writer& w, const Q& v) {
    if (!v) {
      w.Null();
      return;
    }
    jsonx::detail::WriteStruct(w, &*v, QueueTable());
  }
  static errs::Result<void> Read(jsonx::Decoder& d, Q& v) {
    KV_ASSIGN_OR_RETURN(const jsonx::Token t, d.Peek());
    if (t.kind == jsonx::TokenKind::kNull) {
      KV_TRY(d.Next());
      v.reset();
      return {};
    }
    if (!v) v.emplace();
    return d.ReadStruct(&*v, QueueTable());
  }
  static bool Empty(const Q& v) { return !v.has_value(); }
};

}  // namespace

const jsonx::FieldTable& TableOf(const inventory::CatalogProduct*) {
  using P = inventory::CatalogProduct;
  static const jsonx::Fields<P> fields{
      jsonx::Field<&P::partner_product_id>("PartnerProductID"),
      jsonx::Field<&P::id>("ID"),
      jsonx::Field<&P::name>("Name"),
      jsonx::Field<&P::slug>("Slug"),
      jsonx::Field<&P::pzn>("PZN"),
      jsonx::Field<&P::kind, jsonx::ByteNumberInt>("Kind"),
      jsonx::Field<&P::genetics>("Genetics"),
      jsonx::Field<&P::thc>("THC"),
      jsonx::Field<&P::cbd>("CBD"),
      jsonx::Field<&P::producer>("Producer"),
      jsonx::Field<&P::strain>("Strain"),
      jsonx::Field<&P::irradiated>("Irradiated"),
      jsonx::Field<&P::online>("Online"),
      jsonx::Field<&P::availability_code>("AvailabilityCode"),
      jsonx::Field<&P::order_status>("OrderStatus"),
      jsonx::Field<&P::stock_available, GramsCodec>("StockAvailable"),
      jsonx::Field<&P::stock_known>("StockKnown"),
      jsonx::Field<&P::stock_on_hand, GramsCodec>("StockOnHand"),
      jsonx::Field<&P::stock_on_hand_known>("StockOnHandKnown"),
      jsonx::Field<&P::stock_free, GramsCodec>("StockFree"),
      jsonx::Field<&P::stock_free_known>("StockFreeKnown"),
      jsonx::Field<&P::vk_price_per_gram, PriceCodec>("VKPricePerGram"),
      jsonx::Field<&P::ek_price_per_gram, PriceCodec>("EKPricePerGram"),
  };
  return fields;
}

const jsonx::FieldTable& TableOf(const inventory::Batch*) {
  using B = inventory::Batch;
  static const jsonx::Fields<B> fields{
      jsonx::Field<&B::charge>("Charge"),
      jsonx::Field<&B::slug>("Slug"),
      jsonx::Field<&B::name>("Name"),
      jsonx::Field<&B::expiry>("Expiry"),
      jsonx::Field<&B::initial_grams, GramsCodec>("InitialGrams"),
      jsonx::Field<&B::sold_grams, GramsCodec>("SoldGrams"),
      jsonx::Field<&B::stock_known>("StockKnown"),
      jsonx::Field<&B::ek_price_per_gram, PriceCodec>("EKPricePerGram"),
  };
  return fields;
}

const jsonx::FieldTable& TableOf(const domain::customermail::Template*) {
  using T = domain::customermail::Template;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::id>("id"),     jsonx::Field<&T::key>("key"),
      jsonx::Field<&T::name>("name"), jsonx::Field<&T::subject>("subject"),
      jsonx::Field<&T::text>("text"),
  };
  return fields;
}

const jsonx::Fields<StoredOrderSnapshot>& StoredOrderSnapshot::JsonFields() {
  static const jsonx::Fields<StoredOrderSnapshot> f{
      jsonx::Field<&StoredOrderSnapshot::status>("status"),
      jsonx::Field<&StoredOrderSnapshot::orders>("orders"),
  };
  return f;
}

const jsonx::Fields<StoredOrderSnapshots>& StoredOrderSnapshots::JsonFields() {
  static const jsonx::Fields<StoredOrderSnapshots> f{
      jsonx::Field<&StoredOrderSnapshots::source_digest>("sourceDigest"),
      jsonx::Field<&StoredOrderSnapshots::snapshots>("snapshots"),
  };
  return f;
}

const jsonx::Fields<StoredOrderDetails>& StoredOrderDetails::JsonFields() {
  static const jsonx::Fields<StoredOrderDetails> f{
      jsonx::Field<&StoredOrderDetails::pending, QueueCodec>("pending", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOrderDetails::source_digest>("sourceDigest"),
      jsonx::Field<&StoredOrderDetails::reservations_complete>("reservationsComplete"),
      jsonx::Field<&StoredOrderDetails::reservation_numbers>("reservationNumbers"),
      jsonx::Field<&StoredOrderDetails::orders>("orders"),
  };
  return f;
}

const jsonx::Fields<MailTemplateSnapshot>& MailTemplateSnapshot::JsonFields() {
  static const jsonx::Fields<MailTemplateSnapshot> f{
      jsonx::Field<&MailTemplateSnapshot::reservation>("reservation"),
      jsonx::Field<&MailTemplateSnapshot::prescription>("prescription"),
  };
  return f;
}

const jsonx::Fields<FillingProductSnapshot>& FillingProductSnapshot::JsonFields() {
  static const jsonx::Fields<FillingProductSnapshot> f{
      jsonx::Field<&FillingProductSnapshot::rows>("rows"),
      jsonx::Field<&FillingProductSnapshot::fetched_at>("fetchedAt"),
  };
  return f;
}

std::string SourceDigestString(const sourceid::Digest& digest) { return digest.String(); }

apperr::Error CorruptForeignPayload(Key key, std::string_view reason) {
  return apperr::Internal(errs::Errorf("app: decode local %s snapshot: %s",
                                       repository::foreigncache::String(key), reason));
}

errs::Result<void> RequirePayloadSource(Key key, std::string_view stored,
                                        const sourceid::Digest& expected) {
  if (stored != SourceDigestString(expected)) {
    return errs::Fail(CorruptForeignPayload(key, "source digest does not match document scope"));
  }
  return {};
}

apperr::Error EncodeFailure(Key key, const errs::Error& err) {
  return apperr::Internal(errs::Errorf("app: encode local %s snapshot: %w",
                                       repository::foreigncache::String(key), err));
}

apperr::Error detail::DecodeFailure(Key key, const errs::Error& err) {
  return apperr::Internal(errs::Errorf("app: decode local %s snapshot: %w",
                                       repository::foreigncache::String(key), err));
}

bool IsNamedStatus(std::int64_t code) { return code >= 1 && code <= 12; }

}  // namespace kalvento::integrations::foreignsnapshots
