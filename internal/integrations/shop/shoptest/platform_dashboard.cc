// The simulated platform's pharmacy dashboard, from the same simulated shop
// as its partner API: the order view (filters on order number, status and
// creation, newest first, paged), the stock view of a product's lots, the
// status write route, and the document routes that answer a link to a PDF
// in the platform's storage.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal/domain/inventory/kind.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shop/shoptest/platform_internal.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop::shoptest {

namespace orders = domain::orders;
namespace inventory = domain::inventory;
using internal::Envelope;
using internal::IntMember;
using internal::Pagination;
using internal::Problem;
using internal::Text;
using internal::TextMember;
using jsonx::Value;

namespace {

// The trailing slash keeps a path such as "/storagex" from matching, and lets Dashboard cut the
// prefix off to leave the bare file name. DocumentLink builds its links with kStorage too, so link
// and lookup stay in step.
constexpr std::string_view kViews = "/api/v1/views/";
constexpr std::string_view kAccount = "/api/account/dashboard/";
constexpr std::string_view kStorage = "/storage/";

// The rows of one page of the list.
template <class T, class F>
Value PageRows(const std::vector<T>& all, std::int64_t page, std::int64_t size, F row) {
  // Pages count from 1. With 20 entries, page 2 of size 15 starts at index 15 and stops at 19,
  // giving five rows; a page past the end gives an empty array, not an error.
  Value rows = Value::MakeArray();
  const auto total = static_cast<std::int64_t>(all.size());
  for (std::int64_t i = (page - 1) * size; i < total && i < page * size; ++i) {
    rows.array().push_back(row(all[static_cast<std::size_t>(i)]));
  }
  return rows;
}

// The total is the size of the whole filtered list, not of the page in rows, so callers pass the
// count they had before paging.
Value Paged(Value rows, std::int64_t page, std::int64_t size, std::int64_t total) {
  Value data = Value::MakeObject();
  data.Add("data", std::move(rows));
  data.Add("meta", Pagination(page, size, total));
  return data;
}

}  // namespace

std::string Platform::DashboardURL() const {
  return "https://" + std::string(kHost) + ":" + std::to_string(port_);
}

// Matches by prefix only, so an unknown path below one of the three still counts as the
// dashboard's and gets its 401, 403 or 404 from Dashboard.
bool Platform::IsDashboardPath(std::string_view path) {
  return path.starts_with(kViews) || path.starts_with(kAccount) || path.starts_with(kStorage);
}

Platform::Reply Platform::Dashboard(const Logged& request) {
  const std::string& path = request.path;
  // Storage is answered before the session check, so a document link can be fetched without the
  // dashboard cookie. Any other method on a storage path falls through to the sign-in check and
  // then to 404.
  if (path.starts_with(kStorage) && request.method == "GET") {
    return Stored(std::string_view(path).substr(kStorage.size()));
  }
  if (!SignedIn(request)) return Problem(401, "not logged in");
  // The view paths end in the pharmacy's id and are compared whole. With id 7, "orders/orders/7"
  // is served, while "orders/orders/8" matches no branch and ends at the 403 below. Whole
  // comparison also keeps "wawi/products/7" and "wawi/products/stock/7" apart whatever the order
  // of the branches.
  const std::string pharmacy = "/" + std::to_string(options_.pharmacy_id);
  if (request.method == "POST" &&
      path == std::string(kViews) + "prescriptions/prescriptions" + pharmacy) {
    return PrescriptionsView(request);
  }
  if (request.method == "POST" && path == std::string(kViews) + "wawi/products" + pharmacy) {
    return CatalogueView(request);
  }
  if (request.method == "PUT" && path == std::string(kAccount) + "prescription") {
    return PrescriptionWrite(request);
  }
  if (request.method == "GET" &&
      path == std::string(kViews) + "emailtemplates/full-list" + pharmacy) {
    return MailCatalogue();
  }
  if (request.method == "POST" && path == std::string(kAccount) + "pharmacy/micropayseal") {
    return PaymentSeal(request);
  }
  if (request.method == "POST" && path == std::string(kViews) + "orders/orders" + pharmacy) {
    return OrdersView(request);
  }
  if (request.method == "POST" && path == std::string(kViews) + "wawi/products/stock" + pharmacy) {
    return StockView(request);
  }
  if (request.method == "PUT" && path == std::string(kAccount) + "order") {
    return DashboardWrite(request);
  }
  if (request.method == "GET" && path == std::string(kAccount) + "orderdoc") {
    return DocumentLink(request, false);
  }
  if (request.method == "GET" && path == std::string(kAccount) + "prescriptiondoc") {
    return DocumentLink(request, true);
  }
  // Reached by another pharmacy's id, an unknown view name or a wrong method on a known view; all
  // three get the same 403.
  if (path.starts_with(kViews)) return Problem(403, "not this pharmacy's view");
  return Problem(404, "not found");
}

Platform::Reply Platform::OrdersView(const Logged& request) {
  auto body = jsonx::Parse(request.body);
  if (!body || !body->is_object()) return Problem(400, "no request body");
  const Value* pagination = body->Find("pagination");
  const std::int64_t page = IntMember(pagination, "page", 1);
  const std::int64_t size = IntMember(pagination, "pageSize", 15);
  // Works on a copy with the cancellation overlay applied, so the status filter below compares
  // with the status the platform shows, not the simulator's own.
  std::vector<Order> matching = Orders();
  const Value* filters = body->Find("filters");
  const Value* items =
      filters != nullptr && filters->is_object() ? filters->Find("items") : nullptr;
  if (items != nullptr && items->is_array()) {
    // Each filter removes rows from what the earlier ones left, so several filters combine as
    // "and". An unknown field or operator is refused with 400 instead of being ignored, which
    // would quietly return too many orders.
    for (const Value& item : items->array()) {
      const std::string field = TextMember(item, "field");
      const std::string op = TextMember(item, "operator");
      const std::string value = TextMember(item, "value");
      if (field == "orderNr" && (op == "=" || op == "is")) {
        std::erase_if(matching, [&](const Order& o) { return o.number != value; });
      } else if (field == "reservation" && op == "=") {
        std::erase_if(matching, [&](const Order& o) { return o.status != value; });
      } else if (field == "createdAt" && op == "onOrAfter") {
        auto at = clock::ParseRFC3339(value);
        if (!at) return Problem(400, "createdAt is no RFC 3339 time");
        // The bound is inclusive: an order created exactly at the given time stays. Orders without
        // a creation time are dropped, since they cannot be placed after it.
        std::erase_if(matching, [&](const Order& o) {
          return clock::IsZero(o.created_at) || o.created_at < *at;
        });
      } else {
        return Problem(400, "unknown filter");
      }
    }
  }
  const Value* sort = body->Find("sort");
  // Only the first sort entry is looked at, and only newest first is accepted. Without a sort the
  // rows keep the order Orders() gave them.
  if (sort != nullptr && sort->is_array() && !sort->array().empty()) {
    const Value& by = sort->array().front();
    if (TextMember(by, "field") != "createdAt" || TextMember(by, "dir") != "desc") {
      return Problem(400, "unknown sort");
    }
    // Stable, so orders created at the same instant keep their relative order and do not move
    // between pages from one request to the next.
    std::stable_sort(matching.begin(), matching.end(),
                     [](const Order& a, const Order& b) { return b.created_at < a.created_at; });
  }
  // Copied under the lock so that the rows can be built without holding it. Assignments are stored
  // oldest first, so for an order assigned twice the later prescription overwrites the earlier
  // one.
  std::map<std::string, std::string, std::less<>> linked;
  {
    sync::MutexLock lock(mu_);
    for (const Assignment& a : assignments_) linked[a.order_number] = a.prescription_id;
  }
  Value rows = PageRows(matching, page, size, [&](const Order& o) {
    Value row = internal::WireValue(o);
    // The dashboard names the order number "orderNr".
    for (auto& member : row.object()) {
      if (member.name == "orderNr") member.value = Value::String(o.number);
    }
    if (auto it = linked.find(o.number); it != linked.end()) {
      row.Add("prescriptionId", Value::String(it->second));
    }
    return row;
  });
  // The lookups read "error" beside the data.
  Reply reply =
      Envelope(Paged(std::move(rows), page, size, static_cast<std::int64_t>(matching.size())));
  // Envelope hands back finished text, so the body is parsed again to add a member at its root.
  Value root = internal::Parsed(reply.body);
  root.Add("error", Value::Bool(false));
  reply.body = Text(root);
  return reply;
}

Platform::Reply Platform::StockView(const Logged& request) {
  auto body = jsonx::Parse(request.body);
  if (!body || !body->is_object()) return Problem(400, "no request body");
  const std::int64_t page = IntMember(body->Find("pagination"), "page", 1);
  const std::int64_t size = IntMember(body->Find("pagination"), "pageSize", 15);
  const std::string category = TextMember(*body, "category");
  // kUndeclared stands for "no match" here and is turned into a 400 before the simulator is asked.
  const inventory::Kind kind = category == "flower"    ? inventory::Kind::kFlower
                               : category == "extract" ? inventory::Kind::kExtract
                                                       : inventory::Kind::kUndeclared;
  if (kind == inventory::Kind::kUndeclared) return Problem(400, "unknown category");
  auto lots =
      simulator_->Lots(ctx::Background(), options_.pharmacy, TextMember(*body, "product_id"), kind);
  if (!lots) return Problem(404, "no such product");
  Value rows = PageRows(*lots, page, size, [](const Lot& lot) {
    Value row = Value::MakeObject();
    row.Add("charge", Value::String(lot.charge));
    row.Add("expiry_date", Value::String(lot.expiry));
    // Stock and price go out as JSON numbers written from their own decimal text, with no
    // conversion to floating point in between.
    row.Add("stock", Value::Number(lot.remaining.String()));
    row.Add("eek", Value::Number(lot.ek_price_per_gram.String()));
    return row;
  });
  return Envelope(Paged(std::move(rows), page, size, static_cast<std::int64_t>(lots->size())));
}

Platform::Reply Platform::DashboardWrite(const Logged& request) {
  auto body = jsonx::Parse(request.body);
  if (!body || !body->is_object()) return Problem(400, "no request body");
  const std::string word = TextMember(*body, "status");
  const std::string id = TextMember(*body, "order_id");
  if (TextMember(*body, "type") != "reservation") return Problem(400, "unknown write type");
  std::optional<Order> order;
  for (Order& o : Orders()) {
    // An empty id never matches; otherwise a body without "order_id" could hit an order that has
    // no id.
    if (!id.empty() && o.id == id) order = std::move(o);
  }
  if (!order) return Problem(404, "no such order");
  // A cancellation is only noted in the overlay and the simulator keeps its previous status. A
  // later successful write of another status removes the note again.
  if (word == orders::kStatusCanceled.String()) {
    sync::MutexLock lock(mu_);
    canceled_.insert(order->number);
  } else {
    auto status = orders::ParseStatus(word);
    if (!status) return Problem(422, "unknown status");
    StatusWrite write;
    write.to = *status;
    // A refused write returns before the overlay and the change time are touched, so a canceled
    // order stays canceled.
    if (!simulator_->SetStatus(ctx::Background(), options_.pharmacy, order->number, write)) {
      return Problem(422, "status not settable");
    }
    sync::MutexLock lock(mu_);
    canceled_.erase(order->number);
  }
  {
    sync::MutexLock lock(mu_);
    updated_[order->number] = options_.clock();
  }
  // The answer repeats the status word as the client sent it, not the status read back.
  Value data = Value::MakeObject();
  data.Add("id", Value::String(order->id));
  data.Add("reservation", Value::String(word));
  Value message = Value::MakeObject();
  message.Add("data", std::move(data));
  Value root = Value::MakeObject();
  root.Add("ok", Value::Bool(true));
  root.Add("message", std::move(message));
  return Reply{200, {}, Text(root)};
}

Platform::Reply Platform::DocumentLink(const Logged& request, bool prescription) {
  const urlx::Values q = urlx::ParseQuery(request.query).first;
  const std::string doc = q.Get("docId");
  // Must come before the comparisons below: an empty docId would equal the empty invoice or
  // document id of an order that has none.
  if (doc.empty()) return Problem(404, "no document");
  bool known = false;
  if (prescription) {
    for (const domain::prescriptions::Prescription& p : TelemedicineRows()) {
      known = known || (!p.document_id.empty() && p.document_id == doc);
    }
  }
  for (const Order& o : Orders()) {
    // A prescription document needs the order's number or the filename "rezept". An order document
    // needs the matching order number, and its id may be the invoice's, the document's or the
    // order's own.
    if (prescription) {
      known = known || (o.prescription_doc_id == doc &&
                        (q.Get("filename") == "rezept" || o.number == q.Get("orderNr")));
    } else if (o.number == q.Get("orderNr")) {
      known = known || doc == o.billing.invoice_id || doc == o.doc_id || doc == o.id;
    }
  }
  if (!known) return Problem(404, "no such document");
  const std::string link = StorageURL() + std::string(kStorage) + urlx::PathEscape(doc) + ".pdf";
  // The body is a bare JSON string, without the envelope the views use.
  return Reply{200, {}, Text(Value::String(link))};
}

Platform::Reply Platform::Stored(std::string_view name) {
  auto unescaped = urlx::PathUnescape(name);
  if (!unescaped || !unescaped->ends_with(".pdf")) return Problem(404, "not stored");
  // The suffix check above guarantees at least four characters, so the subtraction cannot wrap;
  // "rx-1.pdf" gives "rx-1". The name is not looked up, and it is written into the PDF so a test
  // can tell which document it received.
  const std::string doc = unescaped->substr(0, unescaped->size() - 4);
  return Reply{200, {{"Content-Type", "application/pdf"}}, "%PDF-1.4\n% document " + doc + "\n"};
}

}  // namespace kalvento::integrations::shop::shoptest
