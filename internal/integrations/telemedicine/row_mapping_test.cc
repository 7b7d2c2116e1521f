#include "internal/integrations/telemedicine/row_mapping.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::integrations::telemedicine {
namespace row_mapping_test {

namespace rx = domain::prescriptions;

std::string Yes(bool b) { return b ? "yes" : "no"; }
std::string Q(const rx::Quantity& q) { return q.present ? "present:" + q.raw : "absent:" + q.raw; }

// One wire row, decoded and mapped, and the text of the record's fields
// under test; "dropped" stands for a row that is not kept.
template <class Record>
struct MapCase {
  const char* name;
  const char* row;
  std::string (*field)(const Record&);
  std::string want;
};

template <class Row, class Record>
void ExpectMapped(std::span<const MapCase<Record>> cases,
                  std::optional<Record> (*map)(const Row&)) {
  for (const MapCase<Record>& c : cases) {
    SCOPED_TRACE(c.name);
    Row row;
    ASSERT_TRUE(jsonx::Decode(c.row, row));
    const std::optional<Record> mapped = map(row);
    EXPECT_EQ(mapped ? c.field(*mapped) : "dropped", c.want);
  }
}

TEST(RowMappingTest, MapsLooselyTypedRowsOntoRecords) {
  using PrescriptionField = std::string (*)(const rx::Prescription&);
  using PrescriptionCase = MapCase<rx::Prescription>;
  const PrescriptionField id = [](const rx::Prescription& p) { return p.id; };
  const PrescriptionField prepaid = [](const rx::Prescription& p) { return Yes(p.prepaid); };
  const PrescriptionField first_item = [](const rx::Prescription& p) {
    const rx::Item& i = p.products.at(0);
    return i.id + "|" + i.name + "|" + i.vododedi_id + "|" + i.product_key + "|" + Q(i.quantity);
  };
  const PrescriptionCase cases[] = {
      {"numeric id", R"({"id":4711})", id, "4711"},
      {"blank id dropped", R"({"id":"  "})", id, "dropped"},
      {"null id dropped", R"({"id":null})", id, "dropped"},
      {"fraction kept as written", R"({"id":1.50})", id, "1.50"},
      {"exponent kept as written", R"({"id":1e3})", id, "1e3"},
      {"object id dropped", R"({"id":{"a":1}})", id, "dropped"},
      {"prepaid text 1", R"({"id":"a","prepaid":"1"})", prepaid, "yes"},
      {"prepaid word in capitals with blanks", R"({"id":"a","prepaid":" TRUE "})", prepaid, "yes"},
      {"prepaid bool", R"({"id":"a","prepaid":true})", prepaid, "yes"},
      {"prepaid number 1", R"({"id":"a","prepaid":1})", prepaid, "yes"},
      {"prepaid 0", R"({"id":"a","prepaid":0})", prepaid, "no"},
      {"prepaid yes", R"({"id":"a","prepaid":"yes"})", prepaid, "no"},
      {"prepaid 2", R"({"id":"a","prepaid":2})", prepaid, "no"},
      {"prepaid absent", R"({"id":"a"})", prepaid, "no"},
      {"status first of three",
       R"({"id":"a","reservation":" ","reservationStatus":" confirmed ","status":"new"})",
       [](const rx::Prescription& p) { return p.status.String() + "|" + Yes(p.status_pending); },
       "confirmed|no"},
      {"unparsable time kept", R"({"id":"a","createdAt":" gestern "})",
       [](const rx::Prescription& p) { return p.created_at; }, "gestern"},
      {"order number is name and number", R"({"id":"a","orderNr":42,"partnerId":" P-1 "})",
       [](const rx::Prescription& p) {
         return p.name + "|" + p.order_number + "|" + p.prescription_number;
       },
       "42|42|P-1"},
      {"doctor and texts trimmed",
       R"({"id":"a","requestData":{"doctor":{"name":" Dr. X "}},"telemediziner":" T ",)"
       R"("telemedicineProvider":" V ","tele_med_partner":" S ","prescriptionDocId":7,)"
       R"("userName":" Ann "})",
       [](const rx::Prescription& p) {
         return p.doctor_name + "|" + p.telemediziner + "|" + p.telemedicine_provider + "|" +
                p.platform + "|" + p.document_id + "|" + p.customer_name;
       },
       "Dr. X|T|V|S|7|Ann"},
      {"item quantity 0 present, ids untrimmed, vododedi_id fallback, slug before key",
       R"({"id":"a","requestData":{"products":[{"id":" 9 ","name":" N ","vododediId":"",)"
       R"("vododedi_id":" v2 ","slug":" s ","key":"k","quantity":"0"}]}})",
       first_item, " 9 | N |v2|s|present:0"},
      {"item quantity empty absent", R"({"id":"a","requestData":{"products":[{"quantity":""}]}})",
       first_item, "||||absent:"},
      {"item quantity null absent",
       R"({"id":"a","requestData":{"products":[{"quantity":null,"productKey":"pk","slug":"s"}]}})",
       first_item, "|||pk|absent:"},
      {"order products keep order, url fallback",
       R"({"id":"a","orderData":{"products":[{"id":1,"url":"u1"},)"
       R"({"id":2,"url":"u","vododedi_url":" vu ","vododedi_id":" x "}]}})",
       [](const rx::Prescription& p) {
         std::string out;
         for (const auto& v : p.vododedi_products)
           out += v.id + "," + v.url + "," + v.vododedi_id + ";";
         return out + std::to_string(p.products.size());
       },
       "1,u1,;2,vu, x ;0"},
  };
  ExpectMapped<RawPrescription>(std::span<const PrescriptionCase>(cases), &MapPrescription);

  using CatalogField = std::string (*)(const rx::CatalogProduct&);
  using CatalogCase = MapCase<rx::CatalogProduct>;
  const CatalogField online = [](const rx::CatalogProduct& c) { return Yes(c.online); };
  const CatalogField order = [](const rx::CatalogProduct& c) { return c.order_status; };
  const CatalogCase catalog[] = {
      {"blank id dropped", R"({"id":" "})", order, "dropped"},
      {"availability text 1", R"({"id":1,"availibility":"1"})", online, "yes"},
      {"availability number 1", R"({"id":1,"availibility":1})", online, "yes"},
      {"availability true is offline", R"({"id":1,"availibility":"true"})", online, "no"},
      {"key before slug", R"({"id":1,"slug":"s","key":"k"})",
       [](const rx::CatalogProduct& c) { return c.product_key + "|" + c.slug; }, "k|s"},
      {"order status given", R"({"id":1,"order_status":" open ","order_exists":1})", order, "open"},
      {"order exists FALSE", R"({"id":1,"order_status":"","order_exists":"FALSE"})", order,
       "order-absent"},
      {"order exists 1", R"({"id":1,"order_exists":1})", order, "order-present"},
      {"order exists other word", R"({"id":1,"order_exists":"yes"})", order, ""},
      {"fields",
       R"({"id":" 5 ","url":" u ","producer_name":" P ","genetic":" G ",)"
       R"("product_id":" p ","vododedi_id":3,"pzn":" z ","name":" n ","eek":" 4.20 ",)"
       R"("stock_avail":" 12 ","stock":null})",
       [](const rx::CatalogProduct& c) {
         return c.id + "|" + c.partner_product_id + "|" + c.producer + "|" + c.genetics + "|" +
                c.product_id + "|" + c.vododedi_id + "|" + c.pzn + "|" + c.name + "|" +
                c.purchase_price + "|" + Q(c.stock_available) + "|" + Q(c.stock_total) + "|" +
                c.category;
       },
       "5|u|P|G| p |3| z | n |4.20|present:12|absent:|"},
  };
  ExpectMapped<RawCatalogProduct>(std::span<const CatalogCase>(catalog), &MapCatalogProduct);

  struct AnswerCase {
    const char* name;
    const char* answer;
    bool accepted;
    std::string status;
  };
  const AnswerCase answers[] = {
      {"ok false", R"({"ok":false,"status":"confirmed"})", false, ""},
      {"ok true same status", R"({"ok":true,"status":"confirmed"})", true, "confirmed"},
      {"no ok, other status", R"({"status":" canceled "})", true, "canceled"},
      {"null ok", R"({"ok":null})", true, "confirmed"},
      {"empty answer", R"({})", true, "confirmed"},
  };
  for (const AnswerCase& c : answers) {
    SCOPED_TRACE(c.name);
    PrescriptionWriteAnswer answer;
    ASSERT_TRUE(jsonx::Decode(c.answer, answer));
    EXPECT_EQ(answer.Result("confirmed"), std::make_pair(c.accepted, c.status));
  }

  // A number in a plain text member, or a broken string, fails the whole page.
  for (const char* bad :
       {R"({"id":"a","status":5})", R"({"id":"a","telemediziner":{}})", R"({"id":"\x"})"}) {
    SCOPED_TRACE(bad);
    RawPrescription row;
    EXPECT_FALSE(jsonx::Decode(bad, row));
  }
}

}  // namespace row_mapping_test
}  // namespace kalvento::integrations::telemedicine
