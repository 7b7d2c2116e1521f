/*
 * Runs a shop platform on two TLS servers on loopback, one for the partner API and the dashboard
 * and one for stored documents, with a simulator holding the orders behind them. Serve and
 * ServeStorage both lead to Answer, which logs the request, picks a scripted fault or asks the
 * hook, routes the request and then bends the reply as the override says. API calls go on through
 * Handle, which checks the key and charges the rate limit before it picks a route. Orders are read
 * from the simulator each time and overlaid with the cancellations and assignments kept here. The
 * mutex mu_ guards the state that tests and server threads share; Orders, Find and UpdatedAt take
 * it themselves, so they are called without it.
 */
#include "internal/integrations/shop/shoptest/platform.h"

#include <algorithm>
#include <array>
#include <thread>

#include "internal/integrations/shop/shoprate/ledger.h"
#include "internal/integrations/shop/shoptest/platform_internal.h"
#include "internal/integrations/shop/wire.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/logx/logx.h"
#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/transport/transport.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop::shoptest {

namespace orders = domain::orders;
using jsonx::Value;

// The thread is declared after the server it runs on, so it is destroyed, and thereby joined,
// while that server still exists. The join ends only when Serve has returned, which is why
// ~Platform closes the server first.
struct Platform::Server {
  std::unique_ptr<httpx::Server> server;
  std::jthread serve;
};

namespace internal {

// A value that cannot be written is a mistake in the test setup, so it panics instead of becoming
// a reply. Parsed treats unreadable text the same way, so it must not be given raw request bodies;
// the handlers use jsonx::Parse for those.
std::string Text(const Value& v) {
  jsonx::Writer w;
  jsonx::Write(w, v);
  auto text = std::move(w).Finish();
  if (!text) throw errs::Panic("shoptest: unwritable JSON: " + text.error().Message());
  return std::move(*text);
}

Value Parsed(std::string_view raw) {
  auto v = jsonx::Parse(raw);
  if (!v) throw errs::Panic("shoptest: unreadable JSON: " + v.error().Message());
  return std::move(*v);
}

// Successful API answers carry their payload under "data", which is also the member Answer looks
// for when an override has a rewrite.
Platform::Reply Envelope(Value data, int status) {
  Value root = Value::MakeObject();
  root.Add("data", std::move(data));
  return Platform::Reply{status, {}, Text(root)};
}

// Failures have an "error" object and no "data" member, so a rewrite passes over them.
Platform::Reply Problem(int status, std::string_view message) {
  Value error = Value::MakeObject();
  error.Add("message", Value::String(std::string(message)));
  Value root = Value::MakeObject();
  root.Add("error", std::move(error));
  return Platform::Reply{status, {}, Text(root)};
}

Value Pagination(std::int64_t page, std::int64_t size, std::int64_t total) {
  Value p = Value::MakeObject();
  p.Add("page", Value::Int(page));
  p.Add("pageSize", Value::Int(size));
  // Rounds up: 101 rows at 50 a page give (101 + 49) / 50 = 3 pages, and no rows give 0 pages. The
  // size check keeps a zero size from dividing by zero.
  p.Add("pageCount", Value::Int(size > 0 ? (total + size - 1) / size : 0));
  p.Add("total", Value::Int(total));
  Value meta = Value::MakeObject();
  meta.Add("pagination", std::move(p));
  return meta;
}

}  // namespace internal

using internal::Envelope;
using internal::Pagination;
using internal::Parsed;
using internal::Problem;
using internal::Text;
using internal::WireValue;

namespace {

// A positive integer query value, else the fallback.
std::int64_t QueryInt(const urlx::Values& q, std::string_view key, std::int64_t fallback) {
  const std::string raw = q.Get(key);
  try {
    std::size_t used = 0;
    const long long v = std::stoll(raw, &used);
    // The whole text has to be used up, so "12x" stops after two of three characters and gives the
    // fallback. Text without a number, or with one too large, makes stoll throw and ends at the
    // fallback as well.
    if (used == raw.size() && v > 0) return v;
  } catch (const std::exception&) {
  }
  return fallback;
}

}  // namespace

namespace internal {

// A member of an object that must be a whole number; the fallback when it
// is absent or anything else.
std::int64_t IntMember(const Value* object, std::string_view name, std::int64_t fallback) {
  const Value* v = object != nullptr && object->is_object() ? object->Find(name) : nullptr;
  if (v == nullptr || !v->is_number()) return fallback;
  try {
    std::size_t used = 0;
    const long long n = std::stoll(v->text(), &used);
    // Zero and negative numbers give the fallback too, and so does 1.5, where stoll stops after
    // the first of three characters.
    if (used == v->text().size() && n > 0) return n;
  } catch (const std::exception&) {
  }
  return fallback;
}

// An absent member, a member of another type and an empty string all come back as the empty
// string, so a caller cannot tell them apart.
std::string TextMember(const Value& object, std::string_view name) {
  const Value* v = object.is_object() ? object.Find(name) : nullptr;
  return v != nullptr && v->is_string() ? v->text() : std::string();
}

// Goes through the encoder's text and parses it back, so an order nested in a reply has exactly
// the members that EncodeWireOrder writes.
Value WireValue(const Order& order) {
  auto text = EncodeWireOrder(WireFromOrder(order));
  if (!text) throw errs::Panic("shoptest: unwritable order: " + text.error().Message());
  return Parsed(*text);
}

}  // namespace internal

namespace {

Value PharmacyValue(const PartnerPharmacy& p) {
  Value v = Value::MakeObject();
  v.Add("id", Value::Int(p.id));
  v.Add("name", Value::String(p.name));
  v.Add("officialName", Value::String(p.official_name));
  v.Add("owner", Value::String(p.owner));
  v.Add("street", Value::String(p.street));
  v.Add("streetAdd", Value::String(p.street_add));
  v.Add("postalCode", Value::String(p.postal_code));
  v.Add("city", Value::String(p.city));
  v.Add("domain", Value::String(p.domain));
  v.Add("email", Value::String(p.email));
  v.Add("phoneNumber", Value::String(p.phone_number));
  v.Add("logoUrl", Value::String(p.logo_url));
  return v;
}

std::string Seconds(std::chrono::nanoseconds d) {
  // Rounds up, so a client that waits the stated time does not come back before the window has
  // ended: 1.2 s becomes "2". A negative duration becomes "0".
  const auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  return std::to_string(std::max<std::int64_t>(s, 0));
}

}  // namespace

// Maps an order of the domain onto the shop's wire fields. It reads nothing but its argument, so
// overlays such as a cancellation must already be in the order; Orders puts them there.
WireOrder WireFromOrder(const Order& o) {
  WireOrder w;
  w.pharmacy_id = o.pharmacy_id;
  w.order_number = o.number;
  w.id = o.id;
  w.doc_id = o.doc_id;
  w.prescription_doc_id = o.prescription_doc_id;
  w.billing_id = o.billing.invoice_id;
  w.billing_nr = o.billing.invoice_number;
  w.storno_id = o.billing.cancellation_id;
  w.storno_nr = o.billing.cancellation_number;
  // A zero time means the creation time is not known, and the wire field then keeps its default
  // instead of showing a made-up date.
  if (!clock::IsZero(o.created_at)) w.created_at = clock::FormatRFC3339Nano(o.created_at);
  w.customer_message = o.customer_message;
  w.internal_notes = o.internal_notes;
  w.amount = o.value;
  w.reservation_status = o.status;
  w.payment_status = o.payment;
  w.payment_attribute = o.payment_attribute;
  w.prescription_status = o.prescription;
  w.delivery_type = o.delivery_type;
  w.shipping_method = o.carrier.shipping_method;
  w.shipment_type = o.carrier.shipment_type;
  w.carrier = o.carrier.carrier;
  w.delivery_service = o.carrier.delivery_service;
  w.versandart = o.carrier.shipping_kind;
  // Unknown shipments leave the field at its default, while an order known to have none gets the
  // text of an empty object. Keep the two apart, or the difference is lost on the wire.
  if (o.shipments_known) {
    Value member = Value::MakeObject();
    for (const OrderShipment& s : o.shipments) {
      Value parcel = Value::MakeObject();
      // The carrier decides both the member name and the name of the tracking field inside it;
      // whatever is not DHL Express goes under "DHL".
      if (s.carrier == kCarrierDHLExpress) {
        parcel.Add("shipmentTrackingNumber", Value::String(s.tracking));
        member.Add("DHL_EXPRESS", std::move(parcel));
      } else {
        parcel.Add("shipmentNo", Value::String(s.tracking));
        member.Add("DHL", std::move(parcel));
      }
    }
    w.shipment = Text(member);
  }
  w.customer.first_name = o.customer.first_name;
  w.customer.last_name = o.customer.last_name;
  w.customer.street = o.customer.street;
  w.customer.add_address = o.customer.street_add;
  w.customer.postal_code = o.customer.postal_code;
  w.customer.city = o.customer.city;
  w.customer.country = o.customer.country;
  w.customer.phone = o.customer.phone;
  w.customer.email = o.customer.email;
  // A street or a name is enough for a delivery address. With both empty the address is left out,
  // even if other delivery fields are filled.
  if (!o.delivery.street.empty() || !o.delivery.name.empty()) {
    WireDeliveryAddress a;
    // The order has a single delivery name, so it goes whole into the first name.
    a.first_name = o.delivery.name;
    a.street = o.delivery.street;
    a.street_add = o.delivery.street_add;
    a.postal_code = o.delivery.postal_code;
    a.city = o.delivery.city;
    a.country = o.delivery.country;
    a.phone_number = o.delivery.phone;
    w.delivery_address = std::move(a);
  }
  for (const Line& l : o.lines) {
    WireItem item;
    item.name = l.name;
    item.thc = l.thc;
    item.cbd = l.cbd;
    item.slug = l.slug;
    item.pzn = l.pzn;
    // The wire carries the kind as the word domain::inventory gives for it, not as a number.
    item.type = std::string(domain::inventory::String(l.kind));
    item.amount = l.amount;
    item.price_per_gram = l.price_per_gram;
    w.items.push_back(std::move(item));
  }
  return w;
}

// Builds the state first and opens the servers last. A step that fails throws errs::Panic, so a
// constructed platform is one that is listening.
Platform::Platform(PlatformOptions options) : options_(std::move(options)) {
  // Must come first: started_, both simulators and the rate window all read this clock, so a test
  // that sets its own moves them together.
  if (!options_.clock) options_.clock = clock::Now;
  started_ = options_.clock();
  dashboard_password_ = options_.dashboard_password;
  mail_rows_ = {
      {"storno", "Storniert", "order_status", "Ihre Bestellung {{ORDER_NR}} wurde storniert",
       "{{SALUTATION}}\nIhre Bestellung {{ORDER_NR}} wurde storniert.", false},
      {"abholbereit", "Abholbereit", "order_delivery",
       "Ihre Bestellung {{ORDER_NR}} ist abholbereit",
       "<p>{{SALUTATION}}</p>\n<p>Ihre Bestellung {{ORDER_NR}} liegt zur Abholung bereit.</p>",
       true},
      {"PRESCRIPTION_STATUS_CONFIRMED", "Rezept angenommen", "prescription_status",
       "Rezept {{PRESCRIPTION_NUM}} angenommen", "{{SALUTATION}}\nIhr Rezept ist angenommen.",
       false},
      {"PRESCRIPTION_STATUS_CANCELLED", "Rezept abgelehnt", "prescription_status",
       "Rezept {{PRESCRIPTION_NUM}} abgelehnt",
       "{{SALUTATION}}\nIhr Rezept konnte leider nicht angenommen werden.", false},
  };
  auto sim = NewSimulator(options_.pharmacy, options_.state, options_.clock);
  if (!sim) throw errs::Panic("shoptest: simulator: " + sim.error().Message());
  simulator_ = std::move(*sim);
  telemedicine_ = options_.telemedicine;
  // A telemedicine simulator handed in by the test is used as it is; otherwise one is made on the
  // platform's clock.
  if (!telemedicine_) {
    auto rx = telemedicine::NewSimulator({.now = options_.clock});
    if (!rx) throw errs::Panic("shoptest: telemedicine simulator: " + rx.error().Message());
    telemedicine_ = std::move(*rx);
  }

  // One certificate covers both host names, so both servers present the same identity and one root
  // in ca_pem_ verifies them.
  const auto certs =
      httpx::clienttest::MakeCertificates({std::string(kHost), std::string(kStorageHost)});
  ca_pem_ = certs.ca_pem;
  server_ = std::make_unique<Server>();
  // Once Start returns, requests may reach Serve on other threads, so the options, simulators and
  // mail rows it uses have to be set before this.
  port_ = Start(*server_, certs.cert_pem, certs.key_pem,
                [this](httpx::ResponseWriter& w, httpx::Request& r) { Serve(w, r); });
  storage_ = std::make_unique<Server>();
  storage_port_ =
      Start(*storage_, certs.cert_pem, certs.key_pem,
            [this](httpx::ResponseWriter& w, httpx::Request& r) { ServeStorage(w, r); });
}

std::uint16_t Platform::Start(Server& server, const std::string& cert_pem,
                              const std::string& key_pem, httpx::Handler handler) {
  auto listener = httpx::Listen("127.0.0.1:0");
  if (!listener) throw errs::Panic("shoptest: cannot listen: " + listener.error().Message());
  const auto port = static_cast<std::uint16_t>(
      std::stoi(listener->Addr().substr(listener->Addr().rfind(':') + 1)));
  httpx::ServerOptions so;
  so.tls = httpx::TLSConfig{{httpx::TLSIdentity{cert_pem, key_pem}}};
  so.handler = std::move(handler);
  so.error_log = logx::Logger(logx::DiscardHandler());
  auto created = httpx::Server::Create(std::move(so));
  if (!created) throw errs::Panic("shoptest: server: " + created.error().Message());
  server.server = std::move(*created);
  // The thread holds a plain pointer to the server, so the Server record must outlive the thread.
  // The listener is moved into the closure, which has to be mutable to pass it on to Serve.
  server.serve = std::jthread([s = server.server.get(), l = std::move(*listener)]() mutable {
    errs::Discard(s->Serve(std::move(l)));  // ends with kErrServerClosed
  });
  return port;
}

Platform::~Platform() {
  // A test peer has nothing to report; stalled answers end with the close.
  for (Server* s : {server_.get(), storage_.get()}) {
    // Close comes before the join: Serve runs until the server is closed, and joining first would
    // wait for it without end.
    errs::Discard(s->server->Close());
    if (s->serve.joinable()) s->serve.join();
  }
}

// Names the host rather than the loopback address, because the certificate is made for that name.
// A client therefore needs Resolver to find the platform and Roots to accept it.
std::string Platform::BaseURL() const {
  return "https://" + std::string(kHost) + ":" + std::to_string(port_) + options_.prefix;
}

namespace {

bool IsTestHost(std::string_view host) {
  const std::string h = textfold::Lower(host);
  // The leading dot matters: "api.shop.test" passes, "myshop.test" does not. Lowering the name
  // first makes the match independent of case.
  return h == "shop.test" || h.ends_with(".shop.test");
}

}  // namespace

transport::ResolveFunc Platform::Resolver() const {
  return
      [](const ctx::Context&, std::string_view host) -> errs::Result<std::vector<netaddr::Addr>> {
        if (IsTestHost(host))
          return std::vector<netaddr::Addr>{netaddr::Addr::From4({127, 0, 0, 1})};
        return errs::Fail(errs::New("shoptest: no such host"));
      };
}

transport::ReachableFunc Platform::LoopbackReachable() const {
  return [](const netaddr::Addr& ip) { return ip.Unmap() == netaddr::Addr::From4({127, 0, 0, 1}); };
}

httpx::CertPool Platform::Roots() const {
  auto roots = httpx::CertPool::FromPEM(ca_pem_);
  if (!roots) throw errs::Panic("shoptest: roots: " + roots.error().Message());
  return std::move(*roots);
}

namespace {

std::shared_ptr<const httpx::RoundTripper> MakeTransport(transport::ResolveFunc resolve,
                                                         transport::ReachableFunc reachable,
                                                         httpx::CertPool roots) {
  return std::make_shared<transport::Transport>(
      transport::Transport::New(std::move(resolve), std::move(reachable), std::move(roots)));
}

}  // namespace

std::shared_ptr<const httpx::RoundTripper> Platform::Transport() const {
  return MakeTransport(Resolver(), LoopbackReachable(), Roots());
}

std::shared_ptr<const httpx::RoundTripper> Platform::PublicOnlyTransport() const {
  return MakeTransport(Resolver(), nullptr, Roots());
}

// Gives the client the platform's own pharmacy, key and clock, so its calls pass the key check in
// Handle and both sides agree on the time when the rate window ends.
PartnerOptions Platform::ClientOptions() const {
  PartnerOptions o;
  o.pharmacy = options_.pharmacy;
  o.base_url = BaseURL();
  o.api_key = ossl::SecretBytes(options_.key);
  o.now = options_.clock;
  o.refresh_clock = options_.clock;
  o.http = Transport();
  return o;
}

// Hands out a copy made under the lock, so a test can walk through it while further requests are
// being logged.
std::vector<Logged> Platform::Requests() const {
  sync::MutexLock lock(mu_);
  return log_;
}

void Platform::ClearRequests() {
  sync::MutexLock lock(mu_);
  log_.clear();
}

// Affects requests that have not yet reached the locked part of Answer; one already past it goes
// on with the copy of the hook it took.
void Platform::SetHook(Hook hook) {
  sync::MutexLock lock(mu_);
  hook_ = std::move(hook);
}

void Platform::SetPharmacies(std::vector<PartnerPharmacy> pharmacies) {
  sync::MutexLock lock(mu_);
  pharmacies_ = std::move(pharmacies);
}

void Platform::SetPrescriptions(std::vector<PartnerPrescription> prescriptions) {
  sync::MutexLock lock(mu_);
  prescriptions_ = std::move(prescriptions);
}

std::optional<clock::Instant> Platform::UpdatedAt(std::string_view number) const {
  sync::MutexLock lock(mu_);
  auto it = updated_.find(number);
  // No entry means the order was neither given a status nor shipped through the API. ListOrders
  // then takes the platform's start as the time of change.
  if (it == updated_.end()) return std::nullopt;
  return it->second;
}

// Replaces the status alone. The request is still handled and the normal body is sent, so a
// refused status write has changed the order all the same; Undone is the form without that effect.
Override Refuse(int status) { return Override{.status = status}; }

// Answers as if the limit were reached, whatever the state of the window. The request is handled
// first, so an API call with the right key still uses up one place in Meter.
Override RateLimited(std::string retry_after) {
  return Override{.status = 429,
                  .headers = {{"Retry-After", std::move(retry_after)}},
                  .body = R"({"error":{"message":"too many requests"}})"};
}

Override RedirectTo(std::string location) {
  return Override{.status = 302, .headers = {{"Location", std::move(location)}}, .body = ""};
}

Override CutAfter(std::size_t bytes) { return Override{.cut_after = bytes}; }

// Answer sleeps before it handles the request, so a client that gives up during this hour is
// logged but has changed nothing.
Override StallBeforeHead() { return Override{.delay = std::chrono::hours(1)}; }

Override StallAfter(std::size_t bytes) { return Override{.stall_after = bytes}; }

// The request takes effect and the connection is then cut without an answer, so from the client's
// side the outcome is open.
Override Drop() { return Override{.apply_then_drop = true}; }

// Skips the routing altogether: nothing is changed or metered, and the client sees just this
// status and body.
Override Undone(int status, std::string body) {
  return Override{.status = status, .body = std::move(body), .unhandled = true};
}

// Looks like Drop to the client, but the request had no effect. Together the two cover both
// outcomes behind a lost answer.
Override LostUndone() { return Override{.apply_then_drop = true, .unhandled = true}; }

Override ShowStatus(std::string status) {
  // Works on a reply with two levels named "data": Answer passes the outer one, and the rows are
  // the array under the inner one. Replies that list their rows under another name, such as
  // "orders" in ListOrders, stay as they are. Rows without a "status" field do not gain one.
  return Override{.rewrite = [status = std::move(status)](Value& data) {
    for (auto& member : data.object()) {
      if (member.name != "data" || !member.value.is_array()) continue;
      for (Value& row : member.value.array()) {
        if (!row.is_object()) continue;
        for (auto& field : row.object()) {
          if (field.name == "status") field.value = Value::String(status);
        }
      }
    }
  }};
}

void Platform::Script(std::string method, std::string path, Override fault, int times) {
  // Needed because Answer removes a script when its count reaches exactly zero; one that started
  // at 0 would go to -1 and stay for good.
  if (times < 1) return;
  sync::MutexLock lock(mu_);
  scripts_.push_back(Scripted{std::move(method), std::move(path), std::move(fault), times});
}

std::vector<Logged> Platform::RequestsTo(std::string_view path) const {
  sync::MutexLock lock(mu_);
  std::vector<Logged> out;
  for (const Logged& l : log_) {
    // Compares the escaped path as logged, with the prefix and without the query, which is also
    // how Script matches.
    if (l.path == path) out.push_back(l);
  }
  return out;
}

void Platform::Serve(httpx::ResponseWriter& w, httpx::Request& r) {
  // The path is kept escaped so that an encoded slash inside an order number is not taken for a
  // separator; Handle unescapes each segment after splitting. The body stays empty until Answer
  // has read it.
  Logged request{r.method, r.url.EscapedPath(), r.url.raw_query, r.host, r.header, "", false};
  Answer(w, r, request, false);
}

void Platform::ServeStorage(httpx::ResponseWriter& w, httpx::Request& r) {
  Logged request{r.method, r.url.EscapedPath(), r.url.raw_query, r.host, r.header, "", true};
  Answer(w, r, request, true);
}

// Carries each request through one order of steps: log, choose the fault, delay, handle, drop,
// alter, send. An early step limits the later ones, so a request that was cut or dropped is still
// in the log.
void Platform::Answer(httpx::ResponseWriter& w, httpx::Request& r, const Logged& read,
                      bool storage) {
  Logged request = read;
  if (r.body) {
    // Reads at most 8 MiB. If reading fails, the body stays empty and the request is logged and
    // answered nonetheless.
    auto body = httpx::ReadAll(*r.body, 8 << 20);
    if (body) request.body = std::move(*body);
  }
  Hook hook;
  std::optional<Override> change;
  {
    sync::MutexLock lock(mu_);
    log_.push_back(request);
    // Copied here and called after the lock is released, so a hook may itself use methods such as
    // Requests or SetHook that take the same mutex.
    hook = hook_;
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      if (it->path != request.path || (!it->method.empty() && it->method != request.method)) {
        continue;
      }
      // The first matching script in the order of scripting wins and is used once; two scripts for
      // one path therefore run one after the other. The fault is copied before the erase, which
      // would destroy it, and the break keeps the loop off the erased iterator.
      change = it->fault;
      if (--it->times == 0) scripts_.erase(it);
      break;
    }
  }
  // A script takes precedence: when one matched, the hook is not called for this request.
  if (!change && hook) change = hook(request);
  // A sleep that is cut short means the request's context has ended, so there is nobody left to
  // answer.
  if (change && change->delay.count() > 0 && ctx::Sleep(r.context, change->delay)) return;

  Reply reply;
  if (change && change->unhandled) {
    reply.body = "{}";
  } else if (storage) {
    // Drops the nine characters of "/storage/", so "/storage/label-1.pdf" asks Stored for
    // "label-1.pdf". Documents can only be fetched with GET.
    reply = request.method == "GET" && request.path.starts_with("/storage/")
                ? Stored(std::string_view(request.path).substr(9))
                : Problem(404, "not found");
  } else if (auto signin = SignIn(request)) {
    reply = std::move(*signin);
  } else if (IsDashboardPath(request.path)) {
    reply = Dashboard(request);
  } else if (!request.path.starts_with(options_.prefix)) {
    reply = Problem(404, "not found");
  } else {
    reply = Handle(request, request.path.substr(options_.prefix.size()));
  }
  // Placed after the handling on purpose: whatever the request changed stays changed, unless the
  // override was marked unhandled.
  if (change && change->apply_then_drop) throw httpx::AbortHandler{};
  if (change) {
    if (change->status != 0) reply.status = change->status;
    for (auto& [k, v] : change->headers) {
      // An overriding header replaces one of the same name already in the reply, whatever the
      // spelling. RateLimited thus replaces the Retry-After that Meter may have set instead of
      // sending two.
      std::erase_if(reply.headers, [&](const auto& h) {
        return httpx::CanonicalHeaderKey(h.first) == httpx::CanonicalHeaderKey(k);
      });
      reply.headers.emplace_back(k, v);
    }
    if (change->rewrite) {
      Value root = Parsed(reply.body);
      // Searches from the end, so with several "data" members the last one is changed, and only
      // that one. The body has to be a JSON object here, as Parsed panics on unreadable text.
      for (auto it = root.object().rbegin(); it != root.object().rend(); ++it) {
        if (it->name != "data") continue;
        change->rewrite(it->value);
        reply.body = Text(root);
        break;
      }
    }
    // Comes after the rewrite, so a fixed body wins when an override has both.
    if (change->body) reply.body = *change->body;
  }
  for (const auto& [k, v] : reply.headers) {
    // Every cookie is a header line of its own.
    if (httpx::CanonicalHeaderKey(k) == "Set-Cookie") {
      w.header().Add(k, v);
    } else {
      w.header().Set(k, v);
    }
  }
  if (!w.header().Has("Content-Type")) w.header().Set("Content-Type", "application/json");
  // States the full length even when only a part is sent below. That is how a client notices that
  // a cut body is incomplete.
  w.header().Set("Content-Length", std::to_string(reply.body.size()));
  w.WriteHeader(reply.status);
  // With both set, cutting wins over stalling. Either value is capped at the body's length, so a
  // number beyond the end sends the whole body and then cuts or stalls.
  const std::optional<std::size_t> part = change && change->cut_after ? change->cut_after
                                          : change                    ? change->stall_after
                                                                      : std::nullopt;
  if (part) {
    const std::size_t n = std::min(*part, reply.body.size());
    if (n > 0) errs::Discard(w.Write(std::string_view(reply.body).substr(0, n)));
    // Pushes the head and the partial body out before the stall or the abort, so the client really
    // receives them.
    errs::Discard(httpx::Flush(w));
    // A stall holds the connection until the client leaves or the platform
    // closes; both end the request's context.
    if (!change->cut_after) {
      [[maybe_unused]] const errs::Error ended = ctx::Sleep(r.context, std::chrono::hours(1));
    }
    throw httpx::AbortHandler{};
  }
  if (!reply.body.empty()) errs::Discard(w.Write(reply.body));  // the client may have left
}

// Counts requests in a fixed window that opens with the first request after the last one ended. It
// fills the caller's headers in both cases and returns a reply only for a refusal. With a limit of
// 3, the first three requests report 2, 1 and 0 remaining and the fourth gets the 429.
std::optional<Platform::Reply> Platform::Meter(
    std::vector<std::pair<std::string, std::string>>& headers) {
  const clock::Instant now = options_.clock();
  sync::MutexLock lock(mu_);
  if (clock::IsZero(window_start_) || !(now < window_start_ + shoprate::kWindow)) {
    window_start_ = now;
    window_used_ = 0;
  }
  const std::string reset = Seconds(window_start_ + shoprate::kWindow - now);
  headers.emplace_back("X-RateLimit-Limit", std::to_string(options_.rate_limit));
  // A refused request does not raise the count, so retrying too early does not prolong the wait.
  if (window_used_ >= options_.rate_limit) {
    headers.emplace_back("X-RateLimit-Remaining", "0");
    headers.emplace_back("X-RateLimit-Reset", reset);
    headers.emplace_back("Retry-After", reset);
    Reply refused = Problem(429, "too many requests");
    refused.headers = headers;
    return refused;
  }
  ++window_used_;
  headers.emplace_back("X-RateLimit-Remaining", std::to_string(options_.rate_limit - window_used_));
  headers.emplace_back("X-RateLimit-Reset", reset);
  return std::nullopt;
}

Platform::Reply Platform::Handle(const Logged& request, const std::string& route) {
  // Checked before Meter, so requests with a wrong key get a 401 and use nothing of the limit.
  if (request.header.Get("API-KEY") != options_.key) return Problem(401, "unknown API key");
  std::vector<std::pair<std::string, std::string>> rate;
  // The refusal already carries the rate headers; other replies get them at the end of this
  // method. Unknown routes are metered as well.
  if (auto refused = Meter(rate)) return *refused;

  std::vector<std::string> parts;
  // Splits first and unescapes afterwards: "/orders/A%2F1/status" gives "orders", "A/1" and
  // "status". A trailing slash adds an empty last segment, and a segment that cannot be unescaped
  // becomes empty too.
  for (std::size_t start = 1; start <= route.size();) {
    const std::size_t end = std::min(route.find('/', start), route.size());
    auto segment = urlx::PathUnescape(std::string_view(route).substr(start, end - start));
    parts.push_back(segment ? *segment : std::string());
    start = end + 1;
  }
  const std::string& m = request.method;
  // Stands for whatever matches no branch, including an unknown name under "partner".
  Reply reply = Problem(404, "not found");
  if (parts.size() == 1 && parts[0] == "orders" && m == "GET") {
    reply = ListOrders(request);
  } else if (parts.size() == 2 && parts[0] == "orders" && parts[1] == "batch" && m == "POST") {
    reply = Batch(request);
  } else if (parts.size() == 2 && parts[0] == "orders" && m == "GET") {
    reply = OneOrder(parts[1]);
  } else if (parts.size() == 3 && parts[0] == "orders" && parts[2] == "status" && m == "PATCH") {
    reply = WriteStatus(parts[1], request);
  } else if (parts.size() == 3 && parts[0] == "orders" && parts[2] == "shipments" && m == "POST") {
    reply = Shipment(parts[1], request);
  } else if (parts.size() == 2 && parts[0] == "partner" && m == "GET") {
    if (parts[1] == "catalog") reply = Catalog();
    if (parts[1] == "pharmacies") reply = Pharmacies();
    if (parts[1] == "prescriptions") reply = Prescriptions(request);
  }
  reply.headers.insert(reply.headers.begin(), rate.begin(), rate.end());
  return reply;
}

// Collects the orders status by status and fetches each one in full, since a listing only supplies
// the numbers. A status that cannot be listed or an order that cannot be fetched is left out
// without an error. The result is a fresh copy, so changing it does not change the shop.
std::vector<Order> Platform::Orders() {
  const ctx::Context c = ctx::Background();
  std::vector<Order> out;
  for (const orders::Status status : orders::AllStatuses()) {
    auto listed = simulator_->OrdersByStatus(c, options_.pharmacy, status, {});
    if (!listed) continue;
    for (const Order& row : *listed) {
      auto full = simulator_->Order(c, options_.pharmacy, row.number);
      if (full) out.push_back(std::move(*full));
    }
  }
  // Taken only after the simulator calls, so they do not run under the platform's lock.
  sync::MutexLock lock(mu_);
  for (Order& o : out) {
    // A cancellation lives in canceled_ and not in the simulator, which still holds the former
    // status. Code that needs the status as shown must therefore read it from here.
    if (canceled_.contains(o.number)) o.status = std::string(orders::kStatusCanceled.String());
    // A prescription assigned on the dashboard is the order's prescription:
    // received and filed, as the shop shows it once the link is made.
    for (const Assignment& a : assignments_) {
      if (a.order_number != o.number) continue;
      o.prescription = "received";
      // Keeps a document the order already has; otherwise the ID is derived from the order, so
      // repeated reads give the same one.
      if (o.prescription_doc_id.empty()) o.prescription_doc_id = "rezept-" + o.id;
    }
  }
  return out;
}

std::string Platform::ShownStatus(std::string_view number) {
  std::optional<Order> found = Find(number);
  return found ? std::string(found->status) : std::string();
}

// Goes through Orders, so the overlays are included. It takes mu_ on the way and must be called
// without it.
std::optional<Order> Platform::Find(std::string_view number) {
  for (Order& o : Orders()) {
    if (o.number == number) return std::move(o);
  }
  return std::nullopt;
}

Platform::Reply Platform::ListOrders(const Logged& request) {
  const urlx::Values q = urlx::ParseQuery(request.query).first;
  const std::int64_t page = QueryInt(q, "page", 1);
  const std::int64_t size = QueryInt(q, "pageSize", 50);
  const std::string status = q.Get("reservationStatus");
  const std::string payment = q.Get("paymentStatus");
  const std::string prescription = q.Get("prescriptionStatus");
  std::optional<clock::Instant> since;
  if (q.Has("updatedSince")) {
    auto at = clock::ParseRFC3339(q.Get("updatedSince"));
    // A malformed time is refused rather than ignored, since ignoring it would return every order
    // as if it had matched.
    if (!at) return Problem(400, "updatedSince is no RFC 3339 time");
    since = *at;
  }
  // Creation bounds are inclusive; an order without a creation time is
  // outside every bound.
  std::optional<clock::Instant> created_from;
  std::optional<clock::Instant> created_to;
  using Bound = std::pair<std::string_view, std::optional<clock::Instant>*>;
  for (const auto& [key, bound] :
       std::array<Bound, 2>{Bound{"createdFrom", &created_from}, Bound{"createdTo", &created_to}}) {
    if (!q.Has(key)) continue;
    auto at = clock::ParseRFC3339(q.Get(key));
    if (!at) return Problem(400, "creation bound is no RFC 3339 time");
    *bound = *at;
  }
  std::vector<Order> matching;
  for (Order& o : Orders()) {
    // An empty filter counts as no filter here; the filters that are set must all match.
    if (!status.empty() && o.status != status) continue;
    if (!payment.empty() && o.payment != payment) continue;
    if (!prescription.empty() && o.prescription != prescription) continue;
    if ((created_from || created_to) && clock::IsZero(o.created_at)) continue;
    if (created_from && o.created_at < *created_from) continue;
    if (created_to && *created_to < o.created_at) continue;
    if (since) {
      // Orders not written through the API count as changed when the platform was built. A client
      // asking for changes since a later time sees only orders that were written; a change at
      // exactly that time is included.
      const clock::Instant changed = UpdatedAt(o.number).value_or(started_);
      if (changed < *since) continue;
    }
    matching.push_back(std::move(o));
  }
  Value rows = Value::MakeArray();
  const auto total = static_cast<std::int64_t>(matching.size());
  // Page 2 at 50 a page covers the indexes 50 to 99. A page past the end gives no rows, but the
  // pagination still states the full total.
  for (std::int64_t i = (page - 1) * size; i < total && i < page * size; ++i) {
    rows.array().push_back(WireValue(WithoutLines(matching[static_cast<std::size_t>(i)])));
  }
  Value data = Value::MakeObject();
  data.Add("orders", std::move(rows));
  data.Add("meta", Pagination(page, size, total));
  return Envelope(std::move(data));
}

Platform::Reply Platform::OneOrder(std::string_view number) {
  auto order = Find(number);
  if (!order) return Problem(404, "no such order");
  Value data = Value::MakeObject();
  data.Add("order", WireValue(*order));
  return Envelope(std::move(data));
}

Platform::Reply Platform::Batch(const Logged& request) {
  auto body = jsonx::Parse(request.body);
  const Value* numbers = body && body->is_object() ? body->Find("orderNumbers") : nullptr;
  if (numbers == nullptr || !numbers->is_array()) return Problem(400, "orderNumbers missing");
  Value rows = Value::MakeArray();
  // Gives one row for each entry, in the order asked and with repeats. An unknown number or an
  // entry that is not a string gets a row without an order instead of failing the whole batch.
  for (const Value& n : numbers->array()) {
    Value row = Value::MakeObject();
    row.Add("orderNumber", n);
    auto order = n.is_string() ? Find(n.text()) : std::nullopt;
    row.Add("order", order ? WireValue(*order) : Value());
    rows.array().push_back(std::move(row));
  }
  Value data = Value::MakeObject();
  data.Add("orders", std::move(rows));
  return Envelope(std::move(data));
}

// An unknown order is no error here: the answer is a normal envelope with "updated" false. The
// body is checked before the order, so a missing status word is a 400 in either case.
Platform::Reply Platform::WriteStatus(std::string_view number, const Logged& request) {
  auto body = jsonx::Parse(request.body);
  const Value* word = body && body->is_object() ? body->Find("reservationStatus") : nullptr;
  if (word == nullptr || !word->is_string()) return Problem(400, "reservationStatus missing");
  bool updated = false;
  if (Find(number)) {
    if (word->text() == orders::kStatusCanceled.String()) {
      sync::MutexLock lock(mu_);
      // Recorded here without asking the simulator, so the order can be cancelled from whatever
      // status it has there.
      canceled_.insert(std::string(number));
      updated = true;
    } else {
      auto status = orders::ParseStatus(word->text());
      if (!status) return Problem(422, "unknown status");
      StatusWrite write;
      write.to = *status;
      auto outcome = simulator_->SetStatus(ctx::Background(), options_.pharmacy, number, write);
      if (!outcome) return Problem(422, "status not settable");
      sync::MutexLock lock(mu_);
      // Lifts an earlier cancellation, but only once the simulator has accepted the new status;
      // after a refusal the order still shows as cancelled. The lock ends with this branch, so the
      // one below can take it again.
      canceled_.erase(std::string(number));
      updated = true;
    }
    sync::MutexLock lock(mu_);
    // Reached only by writes that succeeded, as refusals return earlier. This is the time that
    // "updatedSince" is compared with.
    updated_[std::string(number)] = options_.clock();
  }
  Value data = Value::MakeObject();
  data.Add("orderNumber", Value::String(std::string(number)));
  data.Add("reservationStatus", *word);
  data.Add("updated", Value::Bool(updated));
  return Envelope(std::move(data));
}

Platform::Reply Platform::Shipment(std::string_view number, const Logged& request) {
  if (!Find(number)) return Problem(404, "no such order");
  auto body = jsonx::Parse(request.body);
  const Value* carrier = body && body->is_object() ? body->Find("carrier") : nullptr;
  if (carrier == nullptr || !carrier->is_string()) return Problem(422, "carrier missing");
  std::int64_t serial = 0;
  {
    sync::MutexLock lock(mu_);
    // Counts per order number, so an order's first parcel is numbered 00340434 followed by 1000001
    // and its second ends in 1000002. Only the counter and the time of change are kept; the order
    // in the simulator is not touched.
    serial = ++shipments_[std::string(number)];
    updated_[std::string(number)] = options_.clock();
  }
  const std::string tracking = "00340434" + std::to_string(1000000 + serial);
  Value data = Value::MakeObject();
  data.Add("orderNumber", Value::String(std::string(number)));
  data.Add("carrier", *carrier);
  data.Add("shipmentNumber", Value::String(tracking));
  // The label lies in the platform's storage, like its other documents.
  data.Add("labelUrl", Value::String(StorageURL() + "/storage/label-" + tracking + ".pdf"));
  data.Add("trackingUrl", Value::String("https://tracking.shop.test/" + tracking));
  data.Add("labelUrlExpiresAt",
           Value::String(clock::FormatRFC3339(options_.clock() + std::chrono::hours(1))));
  data.Add("createdAt", Value::String(clock::FormatRFC3339(options_.clock())));
  data.Add("reused", Value::Bool(false));
  return Envelope(std::move(data), 201);
}

Platform::Reply Platform::Catalog() {
  auto products = simulator_->Products(ctx::Background(), options_.pharmacy);
  Value rows = Value::MakeArray();
  // If the products cannot be read, the reply is an empty catalog and not an error; a single
  // product that cannot be encoded is just left out.
  if (products) {
    for (const domain::inventory::CatalogProduct& p : *products) {
      WireProduct w;
      w.id = p.id;
      w.name = p.name;
      w.genetic = p.genetics;
      w.thc = p.thc;
      w.cbd = p.cbd;
      w.manufacturer = p.producer;
      w.strain = p.strain;
      w.irradiated = p.irradiated;
      w.category = std::string(domain::inventory::String(p.kind));
      w.pharmacy_id = std::to_string(options_.pharmacy_id);
      w.availibility = Num::Of(p.online ? 1 : 4);
      w.price = Num::Of(p.vk_price_per_gram.Float64());
      auto text = EncodeWireProduct(w);
      if (text) rows.array().push_back(Parsed(*text));
    }
  }
  Value data = Value::MakeObject();
  data.Add("catalog", std::move(rows));
  return Envelope(std::move(data));
}

Platform::Reply Platform::Pharmacies() {
  Value rows = Value::MakeArray();
  {
    sync::MutexLock lock(mu_);
    for (const PartnerPharmacy& p : pharmacies_) rows.array().push_back(PharmacyValue(p));
  }
  Value data = Value::MakeObject();
  data.Add("pharmacies", std::move(rows));
  return Envelope(std::move(data));
}

Platform::Reply Platform::Prescriptions(const Logged& request) {
  const urlx::Values q = urlx::ParseQuery(request.query).first;
  const std::int64_t page = QueryInt(q, "page", 1);
  const std::int64_t size = QueryInt(q, "pageSize", 50);
  std::optional<clock::Instant> from, to;
  if (q.Has("createdFrom")) {
    auto at = clock::ParseRFC3339(q.Get("createdFrom"));
    if (!at) return Problem(400, "createdFrom");
    from = *at;
  }
  if (q.Has("createdTo")) {
    auto at = clock::ParseRFC3339(q.Get("createdTo"));
    if (!at) return Problem(400, "createdTo");
    to = *at;
  }
  std::vector<PartnerPrescription> matching;
  {
    sync::MutexLock lock(mu_);
    for (const PartnerPrescription& p : prescriptions_) {
      // Unlike in ListOrders, presence decides: "status=" with nothing after it matches only
      // prescriptions whose status is empty.
      if (q.Has("internalOrderId") && p.internal_order_id != q.Get("internalOrderId")) continue;
      if (q.Has("status") && p.status != q.Get("status")) continue;
      // Both bounds are inclusive, so a prescription created exactly at either one is kept.
      if ((from && p.created_at < *from) || (to && p.created_at > *to)) continue;
      // Copied out under the lock, so the rows below can be built without it while a test replaces
      // the list.
      matching.push_back(p);
    }
  }
  Value rows = Value::MakeArray();
  const auto total = static_cast<std::int64_t>(matching.size());
  for (std::int64_t i = (page - 1) * size; i < total && i < page * size; ++i) {
    const PartnerPrescription& p = matching[static_cast<std::size_t>(i)];
    Value row = Value::MakeObject();
    row.Add("internalOrderId", Value::String(p.internal_order_id));
    row.Add("pharmacyId", Value::Int(p.pharmacy_id));
    row.Add("status", Value::String(p.status));
    row.Add("prepaid", Value::Int(p.prepaid));
    row.Add("createdAt", Value::String(clock::FormatRFC3339Nano(p.created_at)));
    rows.array().push_back(std::move(row));
  }
  Value data = Value::MakeObject();
  data.Add("prescriptions", std::move(rows));
  data.Add("meta", Pagination(page, size, total));
  return Envelope(std::move(data));
}

}  // namespace kalvento::integrations::shop::shoptest
