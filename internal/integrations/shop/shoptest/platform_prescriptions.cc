// The simulated dashboard's telemedicine side: the prescription view
// (filters on status, order number and prescription number) and the
// catalogue view over a telemedicine simulator's rows, and the prescription
// write route, whose status writes reach that simulator and whose
// assignments link a prescription to a shop order. Rows go out as the
// dashboard writes them: a member that holds a number is written as a JSON
// number in every second row and as a string in the others.

#include <map>
#include <string>
#include <vector>

#include "internal/domain/prescriptions/source.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shop/shoptest/platform_internal.h"
#include "internal/platform/jsonx/reader.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop::shoptest {

namespace rx = domain::prescriptions;
using internal::IntMember;
using internal::Pagination;
using internal::Problem;
using internal::Text;
using jsonx::Value;

namespace {

// A member's text as the dashboard writes it in row `index`: numbers as
// numbers in odd rows, everything else as a string.
Value Loose(const std::string& text, std::size_t index) {
  // Rows count from 0, so the first row holds strings. The text "10" goes out as "10" in row 0 and
  // as 10 in row 1, while "RX-4711" stays a string in both, since it is no number.
  if (index % 2 == 1 && jsonx::IsNumber(text)) return Value::Number(text);
  return Value::String(text);
}

// A flag: 1 or 0 in odd rows, "true" or "false" in the others.
Value Flag(bool on, std::size_t index) {
  // False is "false" in row 0 and 0 in row 1, so a reader has to accept both spellings.
  if (index % 2 == 1) return Value::Int(on ? 1 : 0);
  return Value::String(on ? "true" : "false");
}

// Lets a request send an id as 4711 or as "4711" with the same result. A null pointer, a boolean,
// an object or an array gives "", so callers cannot tell an absent member from an empty one.
std::string TextOf(const Value* v) {
  if (v == nullptr) return {};
  if (v->is_string() || v->is_number()) return v->text();
  return {};
}

// {"error": false, "data": {"data": rows of the page, "meta": ...}} over
// every row, paged by the request's pagination (50 rows unless it says).
template <class T, class F>
Platform::Reply ViewPage(const Value& body, const std::vector<T>& all,
                         std::optional<std::int64_t> page_count, F row) {
  // The lookup result goes on unchecked, because IntMember takes a pointer and has a fallback for
  // an absent value.
  const Value* pagination = body.Find("pagination");
  const std::int64_t page = IntMember(pagination, "page", 1);
  const std::int64_t size = IntMember(pagination, "pageSize", 50);
  const auto total = static_cast<std::int64_t>(all.size());
  Value rows = Value::MakeArray();
  // With 120 rows and a size of 50, page 2 covers indexes 50 to 99 and page 3 covers 100 to 119.
  // Page 4 would start at 150, so it has an empty list rather than an error. The row function gets
  // the index within the whole list, so number and string rows keep alternating across page
  // borders.
  for (std::int64_t i = (page - 1) * size; i < total && i < page * size; ++i) {
    rows.array().push_back(row(all[static_cast<std::size_t>(i)], static_cast<std::size_t>(i)));
  }
  Value data = Value::MakeObject();
  data.Add("data", std::move(rows));
  Value meta = Pagination(page, size, total);
  // Replaces pageCount alone; the rows and the total stay true, so a client can be shown a count
  // that contradicts them. The test is for a value being set, so a count of 0 is written too.
  if (page_count) {
    for (auto& member : meta.object()) {
      if (member.name != "pagination") continue;
      for (auto& p : member.value.object()) {
        if (p.name == "pageCount") p.value = Value::Int(*page_count);
      }
    }
  }
  // Moves meta away, so the change to pageCount has to be made before this.
  data.Add("meta", std::move(meta));
  Value root = Value::MakeObject();
  root.Add("error", Value::Bool(false));
  root.Add("data", std::move(data));
  return Platform::Reply{200, {}, Text(root)};
}

// The order number comes in separately because an assignment can replace the one held in the
// prescription.
Value PrescriptionRow(const rx::Prescription& p, const std::string& order_number,
                      std::size_t index) {
  Value row = Value::MakeObject();
  row.Add("id", Loose(p.id, index));
  row.Add("partnerId", Loose(p.prescription_number, index));
  row.Add("orderNr", Loose(order_number, index));
  row.Add("createdAt", Value::String(p.created_at));
  row.Add("userName", Value::String(p.customer_name));
  row.Add("prepaid", Flag(p.prepaid, index));
  row.Add("prescriptionDocId", Loose(p.document_id, index));
  row.Add("status", Value::String(p.status.String()));
  row.Add("telemediziner", Value::String(p.telemediziner));
  row.Add("telemedicineProvider", Value::String(p.telemedicine_provider));
  row.Add("tele_med_partner", Value::String(p.platform));
  Value doctor = Value::MakeObject();
  doctor.Add("name", Value::String(p.doctor_name));
  Value items = Value::MakeArray();
  // The items use the index of their row, not their own position, so one row writes its numbers in
  // a single style at each depth.
  for (const rx::Item& item : p.products) {
    Value v = Value::MakeObject();
    v.Add("id", Loose(item.id, index));
    v.Add("name", Value::String(item.name));
    v.Add("productId", Loose(item.product_id, index));
    v.Add("vododediId", Loose(item.vododedi_id, index));
    v.Add("productKey", Loose(item.product_key, index));
    v.Add("pzn", Loose(item.pzn, index));
    // A quantity that is not present leaves the member out instead of writing an empty string,
    // which keeps "no quantity" apart from a quantity of "0".
    if (item.quantity.present) v.Add("quantity", Loose(item.quantity.raw, index));
    items.array().push_back(std::move(v));
  }
  Value request_data = Value::MakeObject();
  request_data.Add("doctor", std::move(doctor));
  request_data.Add("products", std::move(items));
  row.Add("requestData", std::move(request_data));
  Value ordered = Value::MakeArray();
  // These entries spell the key "vododedi_id", while the items above use "vododediId"; a reader
  // must look for the right one in each list.
  for (const rx::VododediProduct& product : p.vododedi_products) {
    Value v = Value::MakeObject();
    v.Add("id", Loose(product.id, index));
    v.Add("url", Value::String(product.url));
    v.Add("vododedi_id", Loose(product.vododedi_id, index));
    ordered.array().push_back(std::move(v));
  }
  Value order_data = Value::MakeObject();
  order_data.Add("products", std::move(ordered));
  row.Add("orderData", std::move(order_data));
  return row;
}

// Its parameters match what ViewPage passes to a row function, so CatalogueView hands it over
// directly. The partner's product id goes out under "url".
Value CatalogueRow(const rx::CatalogProduct& p, std::size_t index) {
  Value row = Value::MakeObject();
  row.Add("producer_name", Value::String(p.producer));
  row.Add("genetic", Value::String(p.genetics));
  row.Add("url", Value::String(p.partner_product_id));
  row.Add("id", Loose(p.id, index));
  row.Add("product_id", Loose(p.product_id, index));
  row.Add("vododedi_id", Loose(p.vododedi_id, index));
  row.Add("productKey", Loose(p.product_key, index));
  row.Add("slug", Value::String(p.slug));
  row.Add("pzn", Loose(p.pzn, index));
  row.Add("name", Value::String(p.name));
  // Goes through Loose rather than Flag, so an even row holds "1" or "0" and not "true" or
  // "false".
  row.Add("availibility", Loose(p.online ? "1" : "0", index));
  if (p.stock_available.present) row.Add("stock_avail", Loose(p.stock_available.raw, index));
  if (p.stock_total.present) row.Add("stock", Loose(p.stock_total.raw, index));
  row.Add("eek", Loose(p.purchase_price, index));
  row.Add("order_status", Value::String(p.order_status));
  return row;
}

// Every row of a paged list.
template <class Page, class F>
decltype(Page::rows) AllRows(F list) {
  decltype(Page::rows) out;
  // Asks for pages from 1 until the reported page_count is reached: a count of 3 means three
  // calls, a count of 0 means one. If a call fails, the rows gathered so far are returned and the
  // caller sees a shorter list, not an error.
  for (int page = 1;; ++page) {
    auto got = list(rx::PageRequest{.page = page, .page_size = 500});
    if (!got) return out;
    out.insert(out.end(), got->rows.begin(), got->rows.end());
    if (page >= got->page_count) return out;
  }
}

}  // namespace

// Read afresh by each prescription view request, so a change applies from the next request on.
void Platform::IgnorePrescriptionFilters(bool ignore) {
  sync::MutexLock lock(mu_);
  ignore_filters_ = ignore;
}

// Applies to the prescription view and the catalogue view alike; nullopt brings back the computed
// count.
void Platform::ReportPageCount(std::optional<std::int64_t> count) {
  sync::MutexLock lock(mu_);
  page_count_ = count;
}

void Platform::SetMailTemplates(std::vector<telemedicine::MailCatalogueRow> rows) {
  sync::MutexLock lock(mu_);
  mail_rows_ = std::move(rows);
}

Platform::Reply Platform::MailCatalogue() {
  Value templates = Value::MakeArray();
  {
    // The lock ends with this block because PharmacyRecord, called further down, takes mu_ itself.
    sync::MutexLock lock(mu_);
    for (const telemedicine::MailCatalogueRow& r : mail_rows_) {
      Value row = Value::MakeObject();
      row.Add("key", Value::String(r.key));
      row.Add("name", Value::String(r.name));
      row.Add("tab", Value::String(r.tab));
      row.Add("subject", Value::String(r.subject));
      row.Add("template", Value::String(r.template_text));
      row.Add("c_active", Value::Bool(r.customised));
      templates.array().push_back(std::move(row));
    }
  }
  Value data = Value::MakeObject();
  data.Add("templates", std::move(templates));
  data.Add("pharmacy", PharmacyRecord(false));
  return internal::Envelope(std::move(data));
}

Platform::Reply Platform::PaymentSeal(const Logged& request) {
  auto body = jsonx::Parse(request.body);
  if (!body || !body->is_object()) return Problem(400, "no request body");
  const std::string order = TextOf(body->Find("order_id"));
  // Both members must be present, but only the order id goes into the answer: "A-100" gives
  // "/micropay/sealed/A-100". The id is escaped because it becomes part of a path.
  if (TextOf(body->Find("email")).empty() || order.empty()) {
    return Problem(422, "email and order_id are required");
  }
  Value answer = Value::MakeObject();
  answer.Add("sealedUrl", Value::String("/micropay/sealed/" + urlx::PathEscape(order)));
  return Reply{200, {}, Text(answer)};
}

// Hands out a copy made under the lock, so a test can walk through it while later requests add
// mails.
std::vector<SentMail> Platform::Mails() const {
  sync::MutexLock lock(mu_);
  return mails_;
}

// Keeps the order of the writes; a prescription assigned twice is listed twice.
std::vector<Assignment> Platform::Assignments() const {
  sync::MutexLock lock(mu_);
  return assignments_;
}

// Reads the simulator anew on each call, so a status written a moment ago already shows. It does
// not take mu_, and its callers do not hold it here.
std::vector<rx::Prescription> Platform::TelemedicineRows() {
  return AllRows<rx::PrescriptionPage>([&](const rx::PageRequest& page) {
    return telemedicine_->ListPrescriptions(ctx::Background(), options_.pharmacy, page);
  });
}

Platform::Reply Platform::PrescriptionsView(const Logged& request) {
  auto body = jsonx::Parse(request.body);
  if (!body || !body->is_object()) return Problem(400, "no request body");
  std::vector<rx::Prescription> rows = TelemedicineRows();
  std::map<std::string, std::string, std::less<>> linked;
  bool ignore = false;
  std::optional<std::int64_t> page_count;
  {
    sync::MutexLock lock(mu_);
    // Assignments are walked from oldest to newest, so the latest one for a prescription wins.
    for (const Assignment& a : assignments_) linked[a.prescription_id] = a.order_number;
    ignore = ignore_filters_;
    page_count = page_count_;
  }
  // An assignment is kept in assignments_ and not written to the simulator's row, so the link has
  // to be laid over the row here. The filter and the output share this function, so a row is found
  // under the same number that it shows.
  const auto order_of = [&](const rx::Prescription& p) {
    auto it = linked.find(p.id);
    return it != linked.end() ? it->second : p.order_number;
  };
  const Value* filters = body->Find("filters");
  // Without a proper "filters" object this stays null, and the view returns its rows unfiltered
  // instead of failing.
  const Value* items =
      filters != nullptr && filters->is_object() ? filters->Find("items") : nullptr;
  // Each filter removes rows from what the one before it left, so several filters combine as
  // "and". While filters are ignored they are not looked at, so an unknown one brings no 400
  // either.
  if (items != nullptr && items->is_array() && !ignore) {
    for (const Value& item : items->array()) {
      const std::string field = TextOf(item.Find("field"));
      const std::string op = TextOf(item.Find("operator"));
      const std::string value = TextOf(item.Find("value"));
      if (field == "status" && op == "=") {
        std::erase_if(rows, [&](const rx::Prescription& p) { return p.status.String() != value; });
      } else if (field == "orderNr" && (op == "=" || op == "is")) {
        std::erase_if(rows, [&](const rx::Prescription& p) { return order_of(p) != value; });
      } else if (field == "partnerId" && op == "contains") {
        // A plain substring match: "47" keeps "RX-4711", and an empty value keeps every row.
        std::erase_if(rows, [&](const rx::Prescription& p) {
          return p.prescription_number.find(value) == std::string::npos;
        });
      } else {
        // One unsupported pair, such as "status" with "contains", fails the whole request, so a
        // client does not take an unfiltered list for a filtered one.
        return Problem(400, "unknown filter");
      }
    }
  }
  // The index counts the rows left after filtering, so the same prescription can have its id as a
  // number in one answer and as a string in another.
  return ViewPage(*body, rows, page_count, [&](const rx::Prescription& p, std::size_t index) {
    return PrescriptionRow(p, order_of(p), index);
  });
}

// Of the body only the pagination matters here; filters are not read.
Platform::Reply Platform::CatalogueView(const Logged& request) {
  auto body = jsonx::Parse(request.body);
  if (!body || !body->is_object()) return Problem(400, "no request body");
  const std::vector<rx::CatalogProduct> rows =
      AllRows<rx::CatalogPage>([&](const rx::PageRequest& page) {
        return telemedicine_->ListInventoryProducts(ctx::Background(), options_.pharmacy, page);
      });
  std::optional<std::int64_t> page_count;
  {
    sync::MutexLock lock(mu_);
    page_count = page_count_;
  }
  return ViewPage(*body, rows, page_count, CatalogueRow);
}

Platform::Reply Platform::PrescriptionWrite(const Logged& request) {
  auto body = jsonx::Parse(request.body);
  if (!body || !body->is_object()) return Problem(400, "no request body");
  const std::string id = TextOf(body->Find("prescription_id"));
  const std::string status = TextOf(body->Find("status"));
  // The type picks one of two writes. "partnerprescription" changes the status in the simulator;
  // another type, or none, is taken as an assignment.
  if (TextOf(body->Find("type")) == "partnerprescription") {
    rx::StatusUpdate update;
    update.prescription_id = id;
    update.status = rx::Status(status);
    const Value* to_customer = body->Find("sendMailToCustomer");
    const Value* bcc = body->Find("sendBccToPharmacy");
    // Only a JSON true switches a mail on; the string "true" or the number 1 leaves it off.
    const bool mail_to_customer =
        to_customer != nullptr && to_customer->is_bool() && to_customer->bool_value();
    const bool mail_bcc = bcc != nullptr && bcc->is_bool() && bcc->bool_value();
    // With both switches off the policy stays unset, and the mail log below depends on that: no
    // policy, no logged mail.
    if (mail_to_customer || mail_bcc) {
      update.mail = rx::MailPolicy{.to_customer = mail_to_customer, .bcc_pharmacy = mail_bcc};
    }
    // An empty subject or text counts as not given, so the optional stays unset instead of holding
    // "".
    if (const std::string subject = TextOf(body->Find("mailSubject")); !subject.empty()) {
      update.mail_subject = subject;
    }
    if (const std::string text = TextOf(body->Find("mailTxt")); !text.empty()) {
      update.mail_text = text;
    }
    if (const Value* products = body->Find("orderProducts");
        products != nullptr && products->is_array()) {
      for (const Value& p : products->array()) {
        // Only the id of a product is used: {"id":"p-1","url":"p-1"} becomes the reference "p-1".
        // An entry without an id still adds a product, with an empty reference.
        update.order_products.push_back(rx::OrderProduct{.reference = TextOf(p.Find("id"))});
      }
    }
    auto result =
        telemedicine_->UpdatePrescriptionStatus(ctx::Background(), options_.pharmacy, update);
    if (!result) return Problem(422, result.error().Message());
    // The dashboard mails the customer once it took the status.
    if (result->updated && update.mail) {
      // Locked just for the log entry, after the simulator has answered. The entry holds the
      // status that was asked for, and "" for a subject or text that was not given.
      sync::MutexLock lock(mu_);
      mails_.push_back(SentMail{.prescription_id = id,
                                .status = status,
                                .to_customer = mail_to_customer,
                                .bcc_pharmacy = mail_bcc,
                                .subject = update.mail_subject.value_or(""),
                                .text = update.mail_text.value_or("")});
    }
    Value answer = Value::MakeObject();
    // A write that the simulator declines without an error is still a 200, with "ok" false and the
    // requested status echoed. After an update the status is the one the simulator reports.
    answer.Add("ok", Value::Bool(result->updated));
    answer.Add("status", Value::String(result->updated ? result->status.String() : status));
    return Reply{200, {}, Text(answer)};
  }
  // An assignment: the prescription and the order must both exist.
  const std::string order_number = TextOf(body->Find("orderNr"));
  bool known_prescription = false;
  for (const rx::Prescription& p : TelemedicineRows()) {
    known_prescription = known_prescription || p.id == id;
  }
  // The empty number is ruled out before the lookup, so a body without "orderNr" ends as an
  // unknown order.
  const bool known_order = !order_number.empty() && Find(order_number).has_value();
  Value answer = Value::MakeObject();
  // A failed assignment shows in the body, not in the HTTP status: an unknown order gives 200 with
  // {"error":true}, and nothing is recorded.
  answer.Add("error", Value::Bool(!known_prescription || !known_order));
  if (known_prescription && known_order) {
    // One lock covers the link and the order's new update time, so a reader holding mu_ sees both
    // or neither. The status is stored as sent and does not reach the simulator.
    sync::MutexLock lock(mu_);
    assignments_.push_back(Assignment{id, order_number, status});
    updated_[order_number] = options_.clock();
  }
  return Reply{200, {}, Text(answer)};
}

}  // namespace kalvento::integrations::shop::shoptest
