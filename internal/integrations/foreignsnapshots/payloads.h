#pragma once

// The stored payloads of the partner-data snapshots and the rules every
// reader of them shares: one JSON value, no member the payload does not
// have, the account's digest text checked against the digest asked for,
// and a list that must be there refused when it is absent or null. A
// payload that breaks a rule is internal.error and is left as stored.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/expiry.h"
#include "internal/domain/prescriptions/json.h"
#include "internal/domain/prescriptions/model.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/order_json.h"
#include "internal/integrations/shop/snapshots.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/repository/foreigncache/key.h"

namespace kalvento::integrations::foreignsnapshots {

using repository::foreigncache::Key;

// A record of another component written through a member table of this
// one, so that component's headers stay free of the stored form.
template <class T>
struct Wire {
  T value{};
  friend bool operator==(const Wire&, const Wire&) = default;
};

const jsonx::FieldTable& TableOf(const domain::inventory::CatalogProduct*);
const jsonx::FieldTable& TableOf(const domain::inventory::Batch*);
const jsonx::FieldTable& TableOf(const domain::customermail::Template*);

template <class T>
void JsonWrite(jsonx::Writer& w, const Wire<T>& row) {
  jsonx::detail::WriteStruct(w, &row.value, TableOf(static_cast<const T*>(nullptr)));
}
template <class T>
errs::Result<void> JsonRead(jsonx::Decoder& d, Wire<T>& row) {
  return d.ReadStruct(&row.value, TableOf(static_cast<const T*>(nullptr)));
}

// The list element a record is stored as: the record itself where its
// component gives it a stored form, else its Wire.
template <class T>
struct ElementOf {
  using type = Wire<T>;
};
template <>
struct ElementOf<domain::prescriptions::Prescription> {
  using type = domain::prescriptions::Prescription;
};
template <>
struct ElementOf<domain::prescriptions::CatalogProduct> {
  using type = domain::prescriptions::CatalogProduct;
};
template <>
struct ElementOf<integrations::shop::Order> {
  using type = integrations::shop::Order;
};
template <class T>
using Element = typename ElementOf<T>::type;

template <class T>
std::vector<Element<T>> ToElements(std::span<const T> rows) {
  if constexpr (std::is_same_v<Element<T>, T>) {
    return std::vector<T>(rows.begin(), rows.end());
  } else {
    std::vector<Element<T>> out;
    out.reserve(rows.size());
    for (const T& row : rows) out.push_back(Element<T>{row});
    return out;
  }
}
template <class T>
std::vector<T> FromElements(std::vector<Element<T>> elements) {
  if constexpr (std::is_same_v<Element<T>, T>) {
    return elements;
  } else {
    std::vector<T> out;
    out.reserve(elements.size());
    for (Element<T>& e : elements) out.push_back(std::move(e.value));
    return out;
  }
}

// The kinds shop-catalogue, telemedicine-catalogue and prescriptions.
template <class T>
struct StoredRows {
  std::string source_digest{};
  std::optional<std::vector<Element<T>>> rows{};
  static const jsonx::Fields<StoredRows>& JsonFields() {
    static const jsonx::Fields<StoredRows> f{
        jsonx::Field<&StoredRows::source_digest>("sourceDigest"),
        jsonx::Field<&StoredRows::rows>("rows"),
    };
    return f;
  }
};

struct StoredOrderSnapshot {
  std::int64_t status = 0;
  std::optional<std::vector<integrations::shop::Order>> orders{};
  static const jsonx::Fields<StoredOrderSnapshot>& JsonFields();
};

// The kind orders: one entry per status listing.
struct StoredOrderSnapshots {
  std::string source_digest{};
  std::optional<std::vector<StoredOrderSnapshot>> snapshots{};
  static const jsonx::Fields<StoredOrderSnapshots>& JsonFields();
};

// The kind order-details.
struct StoredOrderDetails {
  std::optional<integrations::shop::ReservationQueueSnapshot> pending{};
  std::string source_digest{};
  bool reservations_complete = false;
  std::optional<std::vector<std::string>> reservation_numbers{};
  std::optional<std::vector<integrations::shop::Order>> orders{};
  static const jsonx::Fields<StoredOrderDetails>& JsonFields();
};

// The kind mail-templates.
struct MailTemplateSnapshot {
  std::optional<std::vector<Wire<domain::customermail::Template>>> reservation{};
  std::optional<std::vector<Wire<domain::customermail::Template>>> prescription{};
  static const jsonx::Fields<MailTemplateSnapshot>& JsonFields();
};

// The kind filling-lots: the lots of one product.
struct FillingProductSnapshot {
  std::optional<std::vector<Wire<domain::inventory::Batch>>> rows{};
  clock::Instant fetched_at{};
  static const jsonx::Fields<FillingProductSnapshot>& JsonFields();
};

// The 64 lower-case hexadecimal digits of the digest.
std::string SourceDigestString(const sourceid::Digest& digest);
// internal.error, cause "app: decode local <kind> snapshot: <reason>".
apperr::Error CorruptForeignPayload(Key key, std::string_view reason);
// The payload fault "source digest does not match document scope" unless
// the stored text is the expected digest's, byte for byte.
errs::Result<void> RequirePayloadSource(Key key, std::string_view stored,
                                        const sourceid::Digest& expected);
// internal.error, cause "app: encode local <kind> snapshot: <error>".
apperr::Error EncodeFailure(Key key, const errs::Error& err);

namespace detail {
// Reads exactly one JSON value into out with unknown members refused at
// every depth; the error names what broke.
template <class T>
errs::Result<void> StrictDecode(std::string_view payload, T& out) {
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.match = jsonx::MemberMatch::kExact;
  KV_ASSIGN_OR_RETURN(const std::size_t end, jsonx::DecodeFirst(payload, out, options));
  if (payload.substr(end).find_first_not_of(" \t\r\n") != std::string_view::npos) {
    return errs::Fail(errs::New("trailing JSON value"));
  }
  return {};
}
apperr::Error DecodeFailure(Key key, const errs::Error& err);
}  // namespace detail

// The payload of a kind, strictly: every decoding error is internal.error
// with the cause "app: decode local <kind> snapshot: <error>".
template <class T>
errs::Result<T> DecodeForeignPayload(Key key, std::string_view payload) {
  T out{};
  if (auto decoded = detail::StrictDecode(payload, out); !decoded) {
    return errs::Fail(detail::DecodeFailure(key, decoded.error()));
  }
  return out;
}

// The rows of a row kind's payload stored for the expected digest; absent
// or null rows are the fault "missing rows".
template <class T>
errs::Result<std::vector<T>> DecodeForeignRows(Key key, std::string_view payload,
                                               const sourceid::Digest& expected) {
  KV_ASSIGN_OR_RETURN(StoredRows<T> stored, DecodeForeignPayload<StoredRows<T>>(key, payload));
  KV_TRY(RequirePayloadSource(key, stored.source_digest, expected));
  if (!stored.rows) return errs::Fail(CorruptForeignPayload(key, "missing rows"));
  return FromElements<T>(std::move(*stored.rows));
}

template <class T>
StoredRows<T> MakeStoredRows(const sourceid::Digest& digest, std::span<const T> rows) {
  return StoredRows<T>{.source_digest = SourceDigestString(digest), .rows = ToElements(rows)};
}

// Whether the code is one of the twelve named order statuses.
bool IsNamedStatus(std::int64_t code);

}  // namespace kalvento::integrations::foreignsnapshots
