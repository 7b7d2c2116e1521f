// The simulated dashboard as its client meets it: sign-in with its cookies,
// discovery, the telemedicine views as loosely typed rows, writes reaching
// the simulator, scripted faults and the storage host.

#include "internal/integrations/shop/shoptest/platform.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/integrations/telemedicine/row_mapping.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop::shoptest {
namespace {

namespace rx = domain::prescriptions;
namespace tm = integrations::telemedicine;

// Holds the body as text already read to its end, so it can be compared after the response itself
// is gone.
struct Answer {
  int status = 0;
  httpx::Header header;
  std::string body;
};

// A minimal browser: the platform's transport and a cookie jar.
class Browser {
 public:
  // Keeps a reference to the platform, so the platform has to outlive the browser.
  explicit Browser(Platform& platform) : platform_(platform), http_(platform.Transport()) {}

  Answer Send(std::string_view method, std::string_view path,
              std::optional<std::string> body = std::nullopt,
              std::string content_type = "application/json") {
    auto request = httpx::NewClientRequest(method, platform_.DashboardURL() + std::string(path),
                                           std::move(body));
    EXPECT_TRUE(request);
    // A request without a body gets no content type, whatever the caller passed.
    if (request->body) request->header.Set("Content-Type", content_type);
    std::string cookie;
    // The jar stores complete "name=value" pairs, so joining them with "; " gives the header. As a
    // map it sends them sorted by name, not in the order they were set.
    for (const auto& [name, pair] : jar_) cookie += (cookie.empty() ? "" : "; ") + pair;
    if (!cookie.empty()) request->header.Set("Cookie", cookie);
    auto response = http_->RoundTrip(ctx::Background(), std::move(*request));
    EXPECT_TRUE(response) << response.error().Message();
    Answer a{response->status, response->header, {}};
    // A body that cannot be read becomes "", so it shows up in the checks of the calling test.
    a.body = httpx::ReadAll(*response->body).value_or("");
    for (const std::string& set : a.header.Values("Set-Cookie")) {
      // Drops the attributes: "a=1; Path=/" is stored under "a" as "a=1". A later cookie of the
      // same name replaces the earlier one, and the jar does not expire any.
      const std::string pair = set.substr(0, set.find(';'));
      jar_[pair.substr(0, pair.find('='))] = pair;
    }
    return a;
  }

  // Does the two steps in the order the platform needs: the first request puts the CSRF cookie in
  // the jar, the second sends it back along with the token in the form. A refused sign-in is no
  // test failure here; callers look at last_.
  void SignIn(std::string_view password = kDashboardPassword) {
    auto csrf = jsonx::Parse(Send("GET", "/api/auth/csrf").body);
    // Ends this method only, not the calling test, and last_ then keeps its former value.
    ASSERT_TRUE(csrf);
    const std::string token = csrf->Find("csrfToken")->text();
    last_ = Send("POST", "/api/auth/callback/credentials",
                 "csrfToken=" + urlx::QueryEscape(token) +
                     "&email=" + urlx::QueryEscape(kDashboardEmail) +
                     "&json=true&password=" + urlx::QueryEscape(password),
                 "application/x-www-form-urlencoded");
  }

  // Open to the tests, which look for cookies by name and empty the jar to play a browser that
  // lost them.
  std::map<std::string, std::string> jar_;
  Answer last_;

 private:
  Platform& platform_;
  std::shared_ptr<const httpx::RoundTripper> http_;
};

// ViewRequest(1) gives {"pagination":{"page":1,"pageSize":50}}. Filters are passed as JSON objects
// without the surrounding brackets, with commas between them if there are several.
std::string ViewRequest(int page, std::string_view filters = "") {
  std::string body = R"({"pagination":{"page":)" + std::to_string(page) + R"(,"pageSize":50})";
  if (!filters.empty()) body += R"(,"filters":{"items":[)" + std::string(filters) + "]}";
  return body + "}";
}

// The rows sit two levels down, under "data" within "data", so two small local types name just
// that path. Raw is the row type of the real client mapping, which lets the loose members be
// decoded as the client would.
template <class Raw>
std::vector<Raw> RowsOf(const std::string& body) {
  struct Inner {
    std::vector<Raw> data;
    static const jsonx::Fields<Inner>& JsonFields() {
      static const jsonx::Fields<Inner> f{jsonx::Field<&Inner::data>("data")};
      return f;
    }
  };
  struct Envelope {
    Inner data;
    static const jsonx::Fields<Envelope>& JsonFields() {
      static const jsonx::Fields<Envelope> f{jsonx::Field<&Envelope::data>("data")};
      return f;
    }
  };
  Envelope e;
  auto decoded = jsonx::Decode(body, e);
  // Reports a decoding error without stopping, so the caller goes on with whatever rows were
  // decoded.
  EXPECT_TRUE(decoded) << decoded.error().Message();
  return e.data.data;
}

// Walks one browser through refusal, sign-in, both places of discovery and the end of its session;
// the steps build on each other, so their order matters.
TEST(DashboardPlatformTest, SignInHandsOutAChunkedSessionAndDiscoversThePharmacy) {
  Platform platform({});
  Browser b(platform);
  EXPECT_EQ(b.Send("GET", "/api/account/me").status, 401);
  // A refused sign-in leaves the browser usable: the next one fetches a new CSRF token, whose
  // cookie replaces the old one in the jar.
  b.SignIn("wrong");
  EXPECT_EQ(b.last_.status, 401);
  b.SignIn();
  EXPECT_EQ(b.last_.status, 200);
  EXPECT_TRUE(b.jar_.contains(std::string(kSessionCookie) + ".0"));
  EXPECT_TRUE(b.jar_.contains(std::string(kSessionCookie) + ".1"));
  EXPECT_TRUE(b.jar_.contains(std::string(kCsrfCookie)));
  auto session = jsonx::Parse(b.Send("GET", "/api/auth/session").body);
  ASSERT_TRUE(session);
  EXPECT_NE(session->Find("user"), nullptr);
  auto me = jsonx::Parse(b.Send("GET", "/api/account/me").body);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->Find("pharmacy")->Find("id")->text(), "7");

  // No new sign-in is needed, since the platform reads this setting on each request.
  platform.SetDiscovery(Discovery::kStartPage);
  me = jsonx::Parse(b.Send("GET", "/api/account/me").body);
  // Checks for a null member; a missing one would give no value to look at.
  EXPECT_TRUE(me->Find("pharmacy")->is_null());
  const Answer page = b.Send("GET", "/");
  EXPECT_NE(page.body.find(R"(<script id="__NEXT_DATA__")"), std::string::npos);
  // The quotes around 7 are the point: the start page writes the id as text.
  EXPECT_NE(page.body.find(R"("pageContext":{"pharmacy":{"id":"7")"), std::string::npos);

  platform.EndSessions();
  // The browser still sends its old cookies, so the 401 shows that the platform looks the session
  // up instead of accepting a well-formed cookie.
  EXPECT_EQ(b.Send("POST", "/api/v1/views/prescriptions/prescriptions/7", ViewRequest(1)).status,
            401);

  // Needs a fresh jar, because the first browser still holds the chunk cookies whose absence is
  // checked below.
  Browser csrf_only(platform);
  platform.SetSessionCookies(SessionCookies::kCsrfOnly);
  csrf_only.SignIn();
  // Success by status alone: the password was right, yet the browser has no session to go on with.
  EXPECT_EQ(csrf_only.last_.status, 200);
  EXPECT_FALSE(csrf_only.jar_.contains(std::string(kSessionCookie) + ".0"));
}

TEST(DashboardPlatformTest, PrescriptionRowsAreTheSimulatorsWithLooseMembers) {
  Platform platform({});
  Browser b(platform);
  b.SignIn();
  const Answer first =
      b.Send("POST", "/api/v1/views/prescriptions/prescriptions/7", ViewRequest(1));
  ASSERT_EQ(first.status, 200) << first.body;
  const auto rows = RowsOf<tm::RawPrescription>(first.body);
  // Asks the simulator directly for up to 100 rows while the view was asked for 50, so the equal
  // sizes below hold only while the seeds have at most 50 prescriptions for this pharmacy.
  auto held = platform.telemedicine().ListPrescriptions(
      ctx::Background(), tenant::MustParse("apotheke-sued"), {.page = 1, .page_size = 100});
  ASSERT_TRUE(held);
  ASSERT_EQ(rows.size(), held->rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    // Goes through the client's own mapping, so string rows and number rows must both come out as
    // the values the simulator holds.
    auto mapped = tm::MapPrescription(rows[i]);
    ASSERT_TRUE(mapped);
    // The row's name is its order number on the dashboard; the rest comes
    // back as the simulator holds it.
    const rx::Prescription& want = held->rows[i];
    EXPECT_EQ(mapped->id, want.id);
    EXPECT_EQ(mapped->prescription_number, want.prescription_number);
    EXPECT_EQ(mapped->order_number, want.order_number);
    EXPECT_EQ(mapped->status, want.status);
    EXPECT_EQ(mapped->created_at, want.created_at);
    EXPECT_EQ(mapped->customer_name, want.customer_name);
    EXPECT_EQ(mapped->prepaid, want.prepaid);
    EXPECT_EQ(mapped->telemediziner, want.telemediziner);
    EXPECT_EQ(mapped->products, want.products);
    EXPECT_EQ(mapped->vododedi_products, want.vododedi_products);
  }
  // Odd rows write numbers as numbers.
  EXPECT_NE(first.body.find(R"("quantity":10})"), std::string::npos);
  // Looks for false in both spellings, the string from an even row and the 0 from an odd one, so
  // the seeds need an unpaid prescription in each kind of row.
  EXPECT_NE(first.body.find(R"("prepaid":"false")"), std::string::npos);
  EXPECT_NE(first.body.find(R"("prepaid":0)"), std::string::npos);

  const Answer filtered =
      b.Send("POST", "/api/v1/views/prescriptions/prescriptions/7",
             ViewRequest(1, R"({"field":"status","operator":"=","value":"new"})"));
  for (const auto& row : RowsOf<tm::RawPrescription>(filtered.body)) EXPECT_EQ(row.status, "new");
  // The same filtered request now returns as many rows as the unfiltered one, which is how a
  // client can be tested against a dashboard that disregards filters.
  platform.IgnorePrescriptionFilters(true);
  EXPECT_EQ(RowsOf<tm::RawPrescription>(
                b.Send("POST", "/api/v1/views/prescriptions/prescriptions/7",
                       ViewRequest(1, R"({"field":"status","operator":"=","value":"new"})"))
                    .body)
                .size(),
            rows.size());

  const Answer catalogue = b.Send("POST", "/api/v1/views/wawi/products/7", ViewRequest(1));
  ASSERT_EQ(catalogue.status, 200);
  EXPECT_FALSE(RowsOf<tm::RawCatalogProduct>(catalogue.body).empty());

  const Answer write = b.Send(
      "PUT", "/api/account/dashboard/prescription",
      R"({"status":"confirmed","prescription_id":"demo-rx-001","type":"partnerprescription",)"
      R"("sendMailToCustomer":false,"sendBccToPharmacy":false,"mailSubject":"","mailTxt":"",)"
      R"("orderProducts":[{"id":"p-1","url":"p-1"}]})");
  // Compares the whole body, so the order of "ok" and "status" is checked as well.
  EXPECT_EQ(write.body, R"({"ok":true,"status":"confirmed"})");
  // The earlier views only read, so this status change is the first write in the simulator's log.
  // Both mail switches were false, which is why the mail log stays empty.
  ASSERT_EQ(platform.telemedicine().Writes().size(), 1u);
  EXPECT_EQ(platform.telemedicine().Writes()[0].prescription_id, "demo-rx-001");
  EXPECT_TRUE(platform.Mails().empty());

  // A write with a customer mail: the dashboard sends the subject and text
  // it received, and its log tells them.
  const Answer mailed = b.Send(
      "PUT", "/api/account/dashboard/prescription",
      R"({"status":"canceled","prescription_id":"demo-rx-002","type":"partnerprescription",)"
      R"("sendMailToCustomer":true,"sendBccToPharmacy":false,"mailSubject":"Rezept abgelehnt",)"
      R"("mailTxt":"<p>Leider nicht.</p>","orderProducts":[]})");
  EXPECT_EQ(mailed.body, R"({"ok":true,"status":"canceled"})");
  // Compares the full list, which also shows that the first write, without a mail, left no entry.
  EXPECT_EQ(platform.Mails(), (std::vector<SentMail>{{.prescription_id = "demo-rx-002",
                                                      .status = "canceled",
                                                      .to_customer = true,
                                                      .bcc_pharmacy = false,
                                                      .subject = "Rezept abgelehnt",
                                                      .text = "<p>Leider nicht.</p>"}}));
}

TEST(DashboardPlatformTest, ScriptedFaultsAndTheStorageHost) {
  Platform platform({});
  Browser b(platform);
  b.SignIn();
  const std::string view = "/api/v1/views/wawi/products/7";
  // The two scripts for one route are used up in turn, one per request: the first answer is the
  // 429, the second the redirect, and the third comes from the route itself.
  platform.Script("POST", view, RateLimited("30"));
  platform.Script("POST", view, RedirectTo("/login"));
  Answer limited = b.Send("POST", view, ViewRequest(1));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header.Get("Retry-After"), "30");
  EXPECT_EQ(b.Send("POST", view, ViewRequest(1)).status, 302);
  EXPECT_EQ(b.Send("POST", view, ViewRequest(1)).status, 200);
  // Scripted answers count as requests too, hence three.
  EXPECT_EQ(platform.RequestsTo(view).size(), 3u);
  // The catalogue has rows, so a page count of 0 contradicts them; it has to reach the answer as a
  // real 0 and not as "not set".
  platform.ReportPageCount(0);
  EXPECT_NE(b.Send("POST", view, ViewRequest(1)).body.find(R"("pageCount":0)"), std::string::npos);

  // A credentials post without the CSRF cookie goes back to the sign-in page.
  Browser forgetful(platform);
  auto csrf = jsonx::Parse(forgetful.Send("GET", "/api/auth/csrf").body);
  ASSERT_TRUE(csrf);
  // Emptied after the token was fetched, so the form carries a token the platform knows and only
  // the cookie is missing. The 302 thus comes from the cookie check alone.
  forgetful.jar_.clear();
  EXPECT_EQ(forgetful
                .Send("POST", "/api/auth/callback/credentials",
                      "csrfToken=" + csrf->Find("csrfToken")->text() +
                          "&email=" + urlx::QueryEscape(kDashboardEmail) +
                          "&json=true&password=" + std::string(kDashboardPassword),
                      "application/x-www-form-urlencoded")
                .status,
            302);

  auto mail = jsonx::Parse(b.Send("GET", "/api/v1/views/emailtemplates/full-list/7").body);
  ASSERT_TRUE(mail);
  // Four is the number of templates a platform holds when SetMailTemplates was not called.
  EXPECT_EQ(mail->Find("data")->Find("templates")->array().size(), 4u);
  EXPECT_EQ(mail->Find("data")->Find("pharmacy")->Find("id")->text(), "7");

  // The document route links to the storage host.
  const Answer link = b.Send(
      "GET", "/api/account/dashboard/prescriptiondoc?docId=rx-doc&orderNr=1&filename=rezept");
  EXPECT_EQ(link.status, 404);  // the seeds carry no document
  rx::Prescription p;
  p.id = "4711";
  p.prescription_number = "RX-4711";
  p.status = rx::Status("new");
  p.document_id = "rx-doc";
  // Seeds one prescription with a document and no order number, so the document route has
  // something to find and the later assignment supplies the only order number.
  auto sim = tm::NewSimulator({.prescriptions = std::map<tenant::ID, std::vector<rx::Prescription>>{
                                   {tenant::MustParse("apotheke-sued"), {p}}}});
  // The assignment further down needs an order that exists, so the second platform starts with
  // this one.
  Order order;
  order.number = "A-100";
  order.id = "id-A-100";
  order.status = "confirmed";
  // The simulator is moved into the platform, so from here on it is reached through with_doc.
  Platform with_doc({.state = State{.orders = {order}}, .telemedicine = std::move(*sim)});
  Browser d(with_doc);
  d.SignIn();
  const Answer doc = d.Send("GET", "/api/account/dashboard/prescriptiondoc?docId=rx-doc&orderNr=1");
  ASSERT_EQ(doc.status, 200);
  auto url = jsonx::Parse(doc.body);
  ASSERT_TRUE(url);
  // The answer is a bare JSON string, not an object, so its text is the whole link.
  EXPECT_EQ(url->text(), with_doc.StorageURL() + "/storage/rx-doc.pdf");
  auto fetch = httpx::NewClientRequest("GET", url->text());
  // Sent through the transport without the browser, so no session cookie goes along; the storage
  // host answers all the same.
  auto stored = with_doc.Transport()->RoundTrip(ctx::Background(), std::move(*fetch));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  // The log marks which host a request reached, which the path alone would not tell.
  EXPECT_TRUE(with_doc.RequestsTo("/storage/rx-doc.pdf").at(0).storage);
  // Queued in the order in which the loop below expects them: first a 200 with an empty body, then
  // a 403.
  with_doc.Script("GET", "/storage/rx-doc.pdf", Override{.body = ""});
  with_doc.Script("GET", "/storage/rx-doc.pdf", Refuse(403));
  for (const int status : {200, 403}) {
    auto again = httpx::NewClientRequest("GET", url->text());
    auto answer = with_doc.Transport()->RoundTrip(ctx::Background(), std::move(*again));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status);
    if (status == 200) {
      // The fallback "x" keeps a failed read from passing as the empty body.
      EXPECT_EQ(httpx::ReadAll(*answer->body).value_or("x"), "");
    }
  }
  // A number-typed id in an odd row still maps to the same text.
  const auto rows = RowsOf<tm::RawPrescription>(
      d.Send("POST", "/api/v1/views/prescriptions/prescriptions/7", ViewRequest(1)).body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id.String(), "4711");

  // An assignment links both records; the order view then names the
  // prescription.
  EXPECT_EQ(d.Send("PUT", "/api/account/dashboard/prescription",
                   R"({"orderNr":"A-404","prescription_id":"4711","status":"new"})")
                .body,
            R"({"error":true})");
  // The same write with an order that exists. The attempt with "A-404" before it must leave no
  // trace, and the next check, with its single assignment, shows that.
  EXPECT_EQ(d.Send("PUT", "/api/account/dashboard/prescription",
                   R"({"orderNr":"A-100","prescription_id":"4711","status":"new"})")
                .body,
            R"({"error":false})");
  EXPECT_EQ(with_doc.Assignments(), (std::vector<Assignment>{{"4711", "A-100", "new"}}));
  // Nothing else in this test changes the order, so the time comes from the assignment.
  EXPECT_TRUE(with_doc.UpdatedAt("A-100"));
  auto orders =
      jsonx::Parse(d.Send("POST", "/api/v1/views/orders/orders/7",
                          ViewRequest(1, R"({"field":"orderNr","operator":"is","value":"A-100"})"))
                       .body);
  ASSERT_TRUE(orders);
  EXPECT_FALSE(orders->Find("error")->bool_value());
  // The outer "data" holds the rows next to their paging, the inner one is the list itself.
  const jsonx::Value& found = orders->Find("data")->Find("data")->array().at(0);
  EXPECT_EQ(found.Find("orderNr")->text(), "A-100");
  EXPECT_EQ(found.Find("prescriptionId")->text(), "4711");
  // The shop's order then has its prescription received and filed.
  EXPECT_EQ(found.Find("prescriptionStatus")->text(), "received");
  EXPECT_FALSE(found.Find("prescriptionDocId")->text().empty());
  // The seeded prescription had no order number, so "A-100" can come only from the assignment laid
  // over its row.
  EXPECT_EQ(RowsOf<tm::RawPrescription>(
                d.Send("POST", "/api/v1/views/prescriptions/prescriptions/7", ViewRequest(1)).body)
                .at(0)
                .order_nr.String(),
            "A-100");
}

}  // namespace
}  // namespace kalvento::integrations::shop::shoptest
