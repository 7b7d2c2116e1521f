#pragma once

// The rows the dashboard's prescription and catalogue views answer, read
// tolerantly, and the pure mapping of such rows onto the pharmacy's
// prescription records. The dashboard writes one member as a string in one
// row and as a number in the next, so most members are read as FlexString;
// nothing here fails once a page has been decoded: an unusable row is
// reported as not kept.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/prescriptions/model.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::integrations::telemedicine {

// A text read from any JSON scalar: null gives "", a string its decoded
// text (not trimmed), true and false their words, a number its written form
// ("1.50" stays "1.50"); an object or array gives "" without an error.
struct FlexString {
  std::string text{};

  const std::string& String() const { return text; }
  friend bool operator==(const FlexString&, const FlexString&) = default;
};
errs::Result<void> JsonRead(jsonx::Decoder& d, FlexString& v);
void JsonWrite(jsonx::Writer& w, const FlexString& v);

struct RawDoctor {
  std::string name{};
  static const jsonx::Fields<RawDoctor>& JsonFields();
};

struct RawPrescriptionItem {
  FlexString id{};
  std::string name{};
  FlexString product_id{};
  FlexString vododedi_id_camel{};  // "vododediId"
  FlexString vododedi_id{};        // "vododedi_id"
  FlexString product_key{};
  FlexString slug{};
  FlexString key{};
  FlexString pzn{};
  FlexString quantity{};
  static const jsonx::Fields<RawPrescriptionItem>& JsonFields();
};

struct RawRequestData {
  RawDoctor doctor{};
  std::vector<RawPrescriptionItem> products{};
  static const jsonx::Fields<RawRequestData>& JsonFields();
};

struct RawOrderProduct {
  FlexString id{};
  FlexString url{};
  FlexString vododedi_url{};
  FlexString vododedi_id{};
  static const jsonx::Fields<RawOrderProduct>& JsonFields();
};

struct RawOrderData {
  std::vector<RawOrderProduct> products{};
  static const jsonx::Fields<RawOrderData>& JsonFields();
};

// One row of a prescription view.
struct RawPrescription {
  FlexString id{};
  FlexString partner_id{};
  FlexString order_nr{};
  FlexString created_at{};
  FlexString user_name{};
  FlexString prepaid{};
  FlexString prescription_doc_id{};
  std::string reservation{};
  std::string reservation_status{};
  std::string status{};
  std::string telemediziner{};
  std::string telemedicine_provider{};
  std::string tele_med_partner{};
  RawRequestData request_data{};
  RawOrderData order_data{};
  static const jsonx::Fields<RawPrescription>& JsonFields();
};

// One row of the view "wawi/products".
struct RawCatalogProduct {
  std::string producer_name{};
  std::string genetic{};
  FlexString url{};
  FlexString id{};
  FlexString product_id{};
  FlexString vododedi_id{};
  FlexString product_key{};
  FlexString slug{};
  FlexString key{};
  FlexString pzn{};
  std::string name{};
  FlexString availibility{};  // spelled so on the wire
  FlexString stock_avail{};
  FlexString stock{};
  FlexString eek{};
  FlexString order_status{};
  FlexString order_exists{};
  static const jsonx::Fields<RawCatalogProduct>& JsonFields();
};

// The answer of a prescription status write.
struct PrescriptionWriteAnswer {
  std::optional<bool> ok{};
  FlexString status{};
  static const jsonx::Fields<PrescriptionWriteAnswer>& JsonFields();

  // Accepted unless ok is false; the status is the answered one when it is
  // given and differs from the requested one, else the requested one.
  std::pair<bool, std::string> Result(std::string_view requested) const;
};

// The row as a prescription; not kept (nullopt) when its trimmed id is empty.
std::optional<domain::prescriptions::Prescription> MapPrescription(const RawPrescription& row);
// The row as a catalogue product; not kept when its trimmed id is empty.
std::optional<domain::prescriptions::CatalogProduct> MapCatalogProduct(
    const RawCatalogProduct& row);

// The trimmed text, present when it is not empty.
domain::prescriptions::Quantity QuantityOf(std::string_view text);
// Whether the trimmed, lower-cased text is "1" or "true".
bool TruthyWireValue(std::string_view text);
// The trimmed order_status, else "order-present" / "order-absent" from
// order_exists, else "".
std::string CatalogueOrderStatus(const RawCatalogProduct& row);

}  // namespace kalvento::integrations::telemedicine
