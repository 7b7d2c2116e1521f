#include "internal/integrations/telemedicine/row_mapping.h"

#include <cctype>
#include <initializer_list>

#include "internal/platform/jsonx/reader.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

errs::Result<void> JsonRead(jsonx::Decoder& d, FlexString& v) {
  KV_ASSIGN_OR_RETURN(const std::string_view raw, d.Skip());
  const std::string_view text = textfold::TrimSpace(raw);
  if (text.empty() || text == "null") {
    v.text.clear();
  } else if (text.front() == '"') {
    // The page was checked as JSON before decoding, so the string is sound.
    v.text = jsonx::Unquote(text);
  } else if (text == "true" || text == "false") {
    v.text = std::string(text);
  } else if (jsonx::IsNumber(text)) {
    v.text = std::string(text);
  } else {
    v.text.clear();
  }
  return {};
}

void JsonWrite(jsonx::Writer& w, const FlexString& v) { w.String(v.text); }

const jsonx::Fields<RawDoctor>& RawDoctor::JsonFields() {
  static const jsonx::Fields<RawDoctor> fields{jsonx::Field<&RawDoctor::name>("name")};
  return fields;
}

const jsonx::Fields<RawPrescriptionItem>& RawPrescriptionItem::JsonFields() {
  using R = RawPrescriptionItem;
  static const jsonx::Fields<R> fields{
      jsonx::Field<&R::id>("id"),
      jsonx::Field<&R::name>("name"),
      jsonx::Field<&R::product_id>("productId"),
      jsonx::Field<&R::vododedi_id_camel>("vododediId"),
      jsonx::Field<&R::vododedi_id>("vododedi_id"),
      jsonx::Field<&R::product_key>("productKey"),
      jsonx::Field<&R::slug>("slug"),
      jsonx::Field<&R::key>("key"),
      jsonx::Field<&R::pzn>("pzn"),
      jsonx::Field<&R::quantity>("quantity"),
  };
  return fields;
}

const jsonx::Fields<RawRequestData>& RawRequestData::JsonFields() {
  static const jsonx::Fields<RawRequestData> fields{
      jsonx::Field<&RawRequestData::doctor>("doctor"),
      jsonx::Field<&RawRequestData::products>("products"),
  };
  return fields;
}

const jsonx::Fields<RawOrderProduct>& RawOrderProduct::JsonFields() {
  using R = RawOrderProduct;
  static const jsonx::Fields<R> fields{
      jsonx::Field<&R::id>("id"),
      jsonx::Field<&R::url>("url"),
      jsonx::Field<&R::vododedi_url>("vododedi_url"),
      jsonx::Field<&R::vododedi_id>("vododedi_id"),
  };
  return fields;
}

const jsonx::Fields<RawOrderData>& RawOrderData::JsonFields() {
  static const jsonx::Fields<RawOrderData> fields{
      jsonx::Field<&RawOrderData::products>("products")};
  return fields;
}

const jsonx::Fields<RawPrescription>& RawPrescription::JsonFields() {
  using R = RawPrescription;
  static const jsonx::Fields<R> fields{
      jsonx::Field<&R::id>("id"),
      jsonx::Field<&R::partner_id>("partnerId"),
      jsonx::Field<&R::order_nr>("orderNr"),
      jsonx::Field<&R::created_at>("createdAt"),
      jsonx::Field<&R::user_name>("userName"),
      jsonx::Field<&R::prepaid>("prepaid"),
      jsonx::Field<&R::prescription_doc_id>("prescriptionDocId"),
      jsonx::Field<&R::reservation>("reservation"),
      jsonx::Field<&R::reservation_status>("reservationStatus"),
      jsonx::Field<&R::status>("status"),
      jsonx::Field<&R::telemediziner>("telemediziner"),
      jsonx::Field<&R::telemedicine_provider>("telemedicineProvider"),
      jsonx::Field<&R::tele_med_partner>("tele_med_partner"),
      jsonx::Field<&R::request_data>("requestData"),
      jsonx::Field<&R::order_data>("orderData"),
  };
  return fields;
}

const jsonx::Fields<RawCatalogProduct>& RawCatalogProduct::JsonFields() {
  using R = RawCatalogProduct;
  static const jsonx::Fields<R> fields{
      jsonx::Field<&R::producer_name>("producer_name"),
      jsonx::Field<&R::genetic>("genetic"),
      jsonx::Field<&R::url>("url"),
      jsonx::Field<&R::id>("id"),
      jsonx::Field<&R::product_id>("product_id"),
      jsonx::Field<&R::vododedi_id>("vododedi_id"),
      jsonx::Field<&R::product_key>("productKey"),
      jsonx::Field<&R::slug>("slug"),
      jsonx::Field<&R::key>("key"),
      jsonx::Field<&R::pzn>("pzn"),
      jsonx::Field<&R::name>("name"),
      jsonx::Field<&R::availibility>("availibility"),
      jsonx::Field<&R::stock_avail>("stock_avail"),
      jsonx::Field<&R::stock>("stock"),
      jsonx::Field<&R::eek>("eek"),
      jsonx::Field<&R::order_status>("order_status"),
      jsonx::Field<&R::order_exists>("order_exists"),
  };
  return fields;
}

const jsonx::Fields<PrescriptionWriteAnswer>& PrescriptionWriteAnswer::JsonFields() {
  static const jsonx::Fields<PrescriptionWriteAnswer> fields{
      jsonx::Field<&PrescriptionWriteAnswer::ok>("ok"),
      jsonx::Field<&PrescriptionWriteAnswer::status>("status"),
  };
  return fields;
}

namespace {

std::string Trim(std::string_view text) { return std::string(textfold::TrimSpace(text)); }

// The first candidate that is not empty once trimmed, trimmed; "" when none is.
std::string FirstOf(std::initializer_list<std::string_view> candidates) {
  for (std::string_view c : candidates) {
    std::string_view t = textfold::TrimSpace(c);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

std::string LowerASCII(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

std::pair<bool, std::string> PrescriptionWriteAnswer::Result(std::string_view requested) const {
  if (ok.has_value() && !*ok) return {false, {}};
  const std::string answered = Trim(status.text);
  if (!answered.empty() && answered != requested) return {true, answered};
  return {true, std::string(requested)};
}

rx::Quantity QuantityOf(std::string_view text) {
  rx::Quantity q;
  q.raw = Trim(text);
  q.present = !q.raw.empty();
  return q;
}

bool TruthyWireValue(std::string_view text) {
  const std::string word = LowerASCII(textfold::TrimSpace(text));
  return word == "1" || word == "true";
}

std::string CatalogueOrderStatus(const RawCatalogProduct& row) {
  std::string status = Trim(row.order_status.text);
  if (!status.empty()) return status;
  const std::string exists = LowerASCII(textfold::TrimSpace(row.order_exists.text));
  if (exists == "1" || exists == "true") return "order-present";
  if (exists == "0" || exists == "false") return "order-absent";
  return {};
}

std::optional<rx::Prescription> MapPrescription(const RawPrescription& row) {
  rx::Prescription p;
  p.id = Trim(row.id.text);
  if (p.id.empty()) return std::nullopt;
  p.name = Trim(row.order_nr.text);
  p.status = rx::Status(FirstOf({row.reservation, row.reservation_status, row.status}));
  p.status_pending = false;
  p.prescription_number = Trim(row.partner_id.text);
  p.order_number = Trim(row.order_nr.text);
  p.created_at = Trim(row.created_at.text);
  p.customer_name = Trim(row.user_name.text);
  p.doctor_name = Trim(row.request_data.doctor.name);
  p.prepaid = TruthyWireValue(row.prepaid.text);
  p.telemediziner = Trim(row.telemediziner);
  p.telemedicine_provider = Trim(row.telemedicine_provider);
  p.platform = Trim(row.tele_med_partner);
  p.document_id = Trim(row.prescription_doc_id.text);
  p.products.reserve(row.request_data.products.size());
  for (const RawPrescriptionItem& raw : row.request_data.products) {
    rx::Item item;
    item.id = raw.id.text;
    item.name = raw.name;
    item.product_id = raw.product_id.text;
    item.pzn = raw.pzn.text;
    item.vododedi_id = FirstOf({raw.vododedi_id_camel.text, raw.vododedi_id.text});
    item.product_key = FirstOf({raw.product_key.text, raw.slug.text, raw.key.text});
    item.quantity = QuantityOf(raw.quantity.text);
    p.products.push_back(std::move(item));
  }
  p.vododedi_products.reserve(row.order_data.products.size());
  for (const RawOrderProduct& raw : row.order_data.products) {
    rx::VododediProduct product;
    product.id = raw.id.text;
    product.vododedi_id = raw.vododedi_id.text;
    product.url = FirstOf({raw.vododedi_url.text, raw.url.text});
    p.vododedi_products.push_back(std::move(product));
  }
  return p;
}

std::optional<rx::CatalogProduct> MapCatalogProduct(const RawCatalogProduct& row) {
  rx::CatalogProduct c;
  c.id = Trim(row.id.text);
  if (c.id.empty()) return std::nullopt;
  c.partner_product_id = Trim(row.url.text);
  c.producer = Trim(row.producer_name);
  c.genetics = Trim(row.genetic);
  c.product_id = row.product_id.text;
  c.vododedi_id = row.vododedi_id.text;
  // The slug stays its own field here and is no candidate for the key.
  c.product_key = FirstOf({row.product_key.text, row.key.text});
  c.slug = row.slug.text;
  c.pzn = row.pzn.text;
  c.name = row.name;
  c.online = Trim(row.availibility.text) == "1";
  c.stock_available = QuantityOf(row.stock_avail.text);
  c.stock_total = QuantityOf(row.stock.text);
  c.purchase_price = Trim(row.eek.text);
  c.order_status = CatalogueOrderStatus(row);
  return c;
}

}  // namespace kalvento::integrations::telemedicine
