/*
 * Translates orders between memory and their stored JSON text, and holds the small helpers of the
 * order records. Each record has a table that pairs its members with their stored names, and the
 * order's table pulls in the others, so the encode and decode functions at the end name no field
 * themselves. A name in a table is part of the stored form: renaming one cuts off what was already
 * stored under the old name. A new member is stored once it has an entry in its table.
 */
#include "internal/integrations/shop/order.h"

#include "internal/domain/orders/source.h"
#include "internal/integrations/shop/order_json.h"
#include "internal/platform/jsonx/byte_number.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

namespace analytics = domain::analytics;
namespace inventory = domain::inventory;
namespace shipping = domain::shipping;

// Trimming the parts first leaves a single blank between them. The last trim removes that blank
// when one part is empty: an empty first name and "Berg" join to " Berg" and come out as "Berg".
std::string Customer::Name() const {
  std::string joined(textfold::TrimSpace(first_name));
  joined += ' ';
  joined += textfold::TrimSpace(last_name);
  return std::string(textfold::TrimSpace(joined));
}

// A cancellation reference alone is enough to make the billing count as present.
bool OrderBilling::IsZero() const {
  return invoice_id.empty() && invoice_number.empty() && cancellation_id.empty() &&
         cancellation_number.empty();
}

// Each call builds a new error, so callers recognise it by the wrapped sentinel and not by
// comparing two results.
errs::Error CannotWriteStatus() {
  return errs::Errorf("shop: this transport cannot write that status (%w)",
                      domain::orders::kErrWriteRefused);
}

namespace {

// The table is a local static: it is built on the first call, which C++ guards against concurrent
// callers, and the returned reference stays valid afterwards. The other tables here work the same
// way.
const jsonx::FieldTable& CarrierTable() {
  using C = analytics::CarrierFields;
  static const jsonx::Fields<C> fields{
      jsonx::Field<&C::shipping_method>("ShippingMethod"),
      jsonx::Field<&C::shipment_type>("ShipmentType"),
      jsonx::Field<&C::carrier>("Carrier"),
      jsonx::Field<&C::delivery_service>("DeliveryService"),
      jsonx::Field<&C::shipping_kind>("ShippingKind"),
  };
  return fields;
}

// Source goes through ByteNumberInt so that it is stored as an integer; the remaining members are
// stored with their types' default handling.
const jsonx::FieldTable& AddressTable() {
  using A = shipping::Address;
  static const jsonx::Fields<A> fields{
      jsonx::Field<&A::source, jsonx::ByteNumberInt>("Source"),
      jsonx::Field<&A::name>("Name"),
      jsonx::Field<&A::street>("Street"),
      jsonx::Field<&A::street_add>("StreetAdd"),
      jsonx::Field<&A::postal_code>("PostalCode"),
      jsonx::Field<&A::city>("City"),
      jsonx::Field<&A::country>("Country"),
      jsonx::Field<&A::phone>("Phone"),
      jsonx::Field<&A::email>("Email"),
  };
  return fields;
}

// The records of other components join through their tables here, so their
// own headers stay free of this stored form.
template <class T, const jsonx::FieldTable& (*Table)()>
struct TableCodec {
  // Both table functions have the same type, so the template accepts any pairing of T and Table.
  // The aliases in the order's table must name the table that was built for T.
  static void Write(jsonx::Writer& w, const T& v) { jsonx::detail::WriteStruct(w, &v, Table()); }
  static errs::Result<void> Read(jsonx::Decoder& d, T& v) { return d.ReadStruct(&v, Table()); }
  // A record counts as present even when all its members are blank, so it is written out as an
  // object.
  static bool Empty(const T&) { return false; }
};

}  // namespace

// The pointer serves to select the overload by record type; its value is not used.
const jsonx::FieldTable& JsonFields(const Line*) {
  static const jsonx::Fields<Line> fields{
      jsonx::Field<&Line::name>("Name"),
      jsonx::Field<&Line::thc>("THC"),
      jsonx::Field<&Line::cbd>("CBD"),
      jsonx::Field<&Line::slug>("Slug"),
      jsonx::Field<&Line::pzn>("PZN"),
      jsonx::Field<&Line::kind, jsonx::ByteNumberInt>("Kind"),
      jsonx::Field<&Line::amount>("Amount"),
      jsonx::Field<&Line::price_per_gram>("PricePerGram"),
  };
  return fields;
}

// The joined name has no entry because Name() derives it from the two parts. The order's
// CustomerName is a separate stored member.
const jsonx::FieldTable& JsonFields(const Customer*) {
  static const jsonx::Fields<Customer> fields{
      jsonx::Field<&Customer::first_name>("FirstName"),
      jsonx::Field<&Customer::last_name>("LastName"),
      jsonx::Field<&Customer::email>("Email"),
      jsonx::Field<&Customer::phone>("Phone"),
      jsonx::Field<&Customer::street>("Street"),
      jsonx::Field<&Customer::street_add>("StreetAdd"),
      jsonx::Field<&Customer::postal_code>("PostalCode"),
      jsonx::Field<&Customer::city>("City"),
      jsonx::Field<&Customer::country>("Country"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const OrderBilling*) {
  static const jsonx::Fields<OrderBilling> fields{
      jsonx::Field<&OrderBilling::invoice_id>("InvoiceID"),
      jsonx::Field<&OrderBilling::invoice_number>("InvoiceNumber"),
      jsonx::Field<&OrderBilling::cancellation_id>("CancellationID"),
      jsonx::Field<&OrderBilling::cancellation_number>("CancellationNumber"),
  };
  return fields;
}

// Applies to each element of the order's shipment list.
const jsonx::FieldTable& JsonFields(const OrderShipment*) {
  static const jsonx::Fields<OrderShipment> fields{
      jsonx::Field<&OrderShipment::tracking>("Tracking"),
      jsonx::Field<&OrderShipment::carrier>("Carrier"),
  };
  return fields;
}

// Lines, customer, billing and shipments are described by the overloads above. Carrier and
// delivery are types of other components without such an overload here, so their entries name a
// codec.
const jsonx::FieldTable& JsonFields(const Order*) {
  using CarrierCodec = TableCodec<analytics::CarrierFields, CarrierTable>;
  using AddressCodec = TableCodec<shipping::Address, AddressTable>;
  // The intake evidence has no entry, so a decoded order comes back without it. It still equals
  // the order that was encoded, because evidence does not count in the comparison.
  static const jsonx::Fields<Order> fields{
      jsonx::Field<&Order::pharmacy_id>("PharmacyID"),
      jsonx::Field<&Order::shipments>("Shipments"),
      jsonx::Field<&Order::shipments_known>("ShipmentsKnown"),
      jsonx::Field<&Order::number>("Number"),
      jsonx::Field<&Order::id>("ID"),
      jsonx::Field<&Order::doc_id>("DocID"),
      jsonx::Field<&Order::prescription_doc_id>("PrescriptionDocID"),
      jsonx::Field<&Order::billing>("Billing"),
      jsonx::Field<&Order::customer_message>("CustomerMessage"),
      jsonx::Field<&Order::internal_notes>("InternalNotes"),
      jsonx::Field<&Order::created_at>("CreatedAt"),
      jsonx::Field<&Order::status>("Status"),
      jsonx::Field<&Order::status_pending>("StatusPending"),
      // Absent unless marked, so that unmarked orders keep their stored form.
      jsonx::Field<&Order::pending_status>("PendingStatus", jsonx::kOmitEmpty),
      jsonx::Field<&Order::pending_writer>("PendingWriter", jsonx::kOmitEmpty),
      jsonx::Field<&Order::payment>("Payment"),
      jsonx::Field<&Order::payment_attribute>("PaymentAttribute"),
      jsonx::Field<&Order::prescription>("Prescription"),
      jsonx::Field<&Order::delivery_type>("DeliveryType"),
      jsonx::Field<&Order::carrier, CarrierCodec>("Carrier"),
      jsonx::Field<&Order::value>("Value"),
      jsonx::Field<&Order::customer_name>("CustomerName"),
      jsonx::Field<&Order::customer>("Customer"),
      jsonx::Field<&Order::customer_city>("CustomerCity"),
      jsonx::Field<&Order::delivery, AddressCodec>("Delivery"),
      jsonx::Field<&Order::lines>("Lines"),
      jsonx::Field<&Order::lines_read_at>("LinesReadAt"),
      jsonx::Field<&Order::lines_proven_at>("LinesProvenAt"),
  };
  return fields;
}

errs::Result<std::string> EncodeOrder(const Order& order) { return jsonx::Encode(order); }

// Decoding fills a default order, so a member left out of the text keeps its default: without
// "PendingStatus" the pending status stays empty. On failure KV_TRY returns the error, and the
// partly filled order is dropped.
errs::Result<Order> DecodeOrder(std::string_view text) {
  Order order;
  KV_TRY(jsonx::Decode(text, order));
  return order;
}

errs::Result<std::string> EncodeOrders(const std::vector<Order>& orders) {
  return jsonx::Encode(orders);
}

// One unreadable order fails the whole list; the orders decoded before it are not returned.
errs::Result<std::vector<Order>> DecodeOrders(std::string_view text) {
  std::vector<Order> orders;
  KV_TRY(jsonx::Decode(text, orders));
  return orders;
}

}  // namespace kalvento::integrations::shop
