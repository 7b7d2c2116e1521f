/*
 * Connects the model types to the jsonx reader and writer. Status and Reason go through
 * hand-written functions that convert to and from a single word, while the structs only supply a
 * table pairing each listed member with its JSON name. Overloads on the argument type select the
 * right function or table, so a type's form is settled here and not at the place of use.
 */
#include "internal/domain/prescriptions/json.h"

#include <string>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::prescriptions {

void JsonWrite(jsonx::Writer& w, const Status& s) { w.String(s.String()); }
errs::Result<void> JsonRead(jsonx::Decoder& d, Status& s) {
  // The word starts as the current value, so if ReadString succeeds without changing it, the
  // status is rebuilt from its old word.
  std::string word = s.String();
  KV_TRY(d.ReadString(word));
  // Reached only after a successful read; a failed one returns earlier and leaves the status as it
  // was.
  s = Status(word);
  return {};
}
bool JsonEmpty(const Status& s) { return s.String().empty(); }

void JsonWrite(jsonx::Writer& w, const Reason& r) { w.String(r.String()); }
errs::Result<void> JsonRead(jsonx::Decoder& d, Reason& r) {
  std::string word = r.String();
  KV_TRY(d.ReadString(word));
  // The word is taken over without comparing it to the known reasons, so callers must expect words
  // that have no constant.
  r = Reason(word);
  return {};
}
bool JsonEmpty(const Reason& r) { return r.empty(); }

// The pointer only selects the overload and is not read, so a null pointer of the right type is
// enough. The static table is built once, on the first call, and the returned reference stays
// usable afterwards; the other JsonFields functions work the same way.
const jsonx::FieldTable& JsonFields(const Quantity*) {
  static const jsonx::Fields<Quantity> fields{
      jsonx::Field<&Quantity::raw>("Raw"),
      jsonx::Field<&Quantity::present>("Present"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const Item*) {
  // The strings are the names in persisted copies. A C++ member can be renamed freely, but a
  // changed string no longer fits copies already written.
  static const jsonx::Fields<Item> fields{
      jsonx::Field<&Item::id>("ID"),
      jsonx::Field<&Item::name>("Name"),
      jsonx::Field<&Item::product_id>("ProductID"),
      jsonx::Field<&Item::vododedi_id>("VododediID"),
      jsonx::Field<&Item::product_key>("ProductKey"),
      jsonx::Field<&Item::pzn>("PZN"),
      jsonx::Field<&Item::quantity>("Quantity"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const VododediProduct*) {
  static const jsonx::Fields<VododediProduct> fields{
      jsonx::Field<&VododediProduct::id>("ID"),
      jsonx::Field<&VododediProduct::url>("URL"),
      jsonx::Field<&VododediProduct::vododedi_id>("VododediID"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const OrderProduct*) {
  // The reference is wrapped in an object with one member, not written as a bare string.
  static const jsonx::Fields<OrderProduct> fields{
      jsonx::Field<&OrderProduct::reference>("Reference"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const CatalogProduct*) {
  // CatalogID and BuildIndex work from the identifier fields and the name listed here. If "Slug"
  // were dropped, a row identified only by its slug would come back without it and be indexed as
  // "invalid-<pos>".
  static const jsonx::Fields<CatalogProduct> fields{
      jsonx::Field<&CatalogProduct::partner_product_id>("PartnerProductID"),
      jsonx::Field<&CatalogProduct::producer>("Producer"),
      jsonx::Field<&CatalogProduct::genetics>("Genetics"),
      jsonx::Field<&CatalogProduct::id>("ID"),
      jsonx::Field<&CatalogProduct::product_id>("ProductID"),
      jsonx::Field<&CatalogProduct::vododedi_id>("VododediID"),
      jsonx::Field<&CatalogProduct::product_key>("ProductKey"),
      jsonx::Field<&CatalogProduct::slug>("Slug"),
      jsonx::Field<&CatalogProduct::pzn>("PZN"),
      jsonx::Field<&CatalogProduct::name>("Name"),
      jsonx::Field<&CatalogProduct::category>("Category"),
      jsonx::Field<&CatalogProduct::online>("Online"),
      jsonx::Field<&CatalogProduct::stock_available>("StockAvailable"),
      jsonx::Field<&CatalogProduct::stock_total>("StockTotal"),
      jsonx::Field<&CatalogProduct::purchase_price>("PurchasePrice"),
      jsonx::Field<&CatalogProduct::order_status>("OrderStatus"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const Prescription*) {
  // Status and StatusPending are stored separately because a prescription can be new and pending
  // at once, and LoadNewPrescriptions tests both. Only PendingWriter carries kOmitEmpty, so
  // readers must cope with its absence.
  static const jsonx::Fields<Prescription> fields{
      jsonx::Field<&Prescription::id>("ID"),
      jsonx::Field<&Prescription::name>("Name"),
      jsonx::Field<&Prescription::status>("Status"),
      jsonx::Field<&Prescription::status_pending>("StatusPending"),
      jsonx::Field<&Prescription::pending_writer>("PendingWriter", jsonx::kOmitEmpty),
      jsonx::Field<&Prescription::prescription_number>("PrescriptionNumber"),
      jsonx::Field<&Prescription::order_number>("OrderNumber"),
      jsonx::Field<&Prescription::created_at>("CreatedAt"),
      jsonx::Field<&Prescription::customer_name>("CustomerName"),
      jsonx::Field<&Prescription::doctor_name>("DoctorName"),
      jsonx::Field<&Prescription::prepaid>("Prepaid"),
      jsonx::Field<&Prescription::telemediziner>("Telemediziner"),
      jsonx::Field<&Prescription::telemedicine_provider>("TelemedicineProvider"),
      jsonx::Field<&Prescription::platform>("Platform"),
      jsonx::Field<&Prescription::document_id>("DocumentID"),
      jsonx::Field<&Prescription::products>("Products"),
      jsonx::Field<&Prescription::vododedi_products>("VododediProducts"),
  };
  return fields;
}

}  // namespace kalvento::domain::prescriptions
