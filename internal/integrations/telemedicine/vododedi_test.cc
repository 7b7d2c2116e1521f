/*
 * Exercises the dashboard adapter from its construction down to the parts it is built on: fault
 * mapping, path and host checks, cookies, login breaker, crawl plans, JSON shape errors, source
 * digests, session sharing and the connection gate. The table tests use an empty expected string
 * for "refused" or "unchanged", and SCOPED_TRACE names the failing row. Faults are compared on two
 * levels: CodeOf reads the application code, while errs::Is checks that the sentinel is still in
 * the chain. Times are fixed or passed in, so nothing here sleeps. The concurrency tests force
 * their interleavings with a counted condition variable, a context wait or a poll of
 * Interactive().
 */
#include "internal/integrations/telemedicine/vododedi.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/pharmacy_session.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/crypto/keyring.h"
#include "internal/kernel/crypto/master_key.h"
#include "internal/platform/ctx/wait.h"
#include "internal/platform/format/format.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::telemedicine {
namespace vododedi_test {

// Fails each read with the bare sentinel, so a probe gets through construction and the tenant
// check and then shows how a credential failure is reported to callers.
class NoCredentials final : public CredentialSource {
 public:
  errs::Result<Credentials> TelemedicineCredentials(const ctx::Context&,
                                                    const tenant::ID&) override {
    return errs::Fail(kErrNotConfigured);
  }
};

// Repeats one letter to the full key length, so equal letters give equal keys and a test can ask
// for a distinct scope by changing the letter.
sourceid::Scope ScopeOf(char seed) {
  auto scope = sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, seed));
  EXPECT_TRUE(scope.has_value());
  return *scope;
}

// Gives "" for an error that carries no application fault, which lets the tables state "no code"
// for cancellations and deadlines.
std::string CodeOf(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : "";
}

// The empty options lack all three parts and must be refused for the credential source first. The
// two that follow lack exactly one part each, so their messages can only come from that part.
TEST(NewVododediTest, RefusesMissingPartsInOrder) {
  VododediOptions none;
  EXPECT_EQ(NewVododedi(none).error().Message(),
            "telemedicine: the Vododedi adapter needs a credential source");
  VododediOptions no_clock;
  no_clock.credentials = std::make_shared<NoCredentials>();
  no_clock.scope = ScopeOf('a');
  EXPECT_EQ(NewVododedi(no_clock).error().Message(),
            "telemedicine: the Vododedi adapter needs a clock");
  VododediOptions no_scope;
  no_scope.credentials = std::make_shared<NoCredentials>();
  no_scope.now = [] { return clock::Instant{}; };
  EXPECT_EQ(NewVododedi(no_scope).error().Message(),
            "telemedicine: the Vododedi adapter needs a source scope");

  // With the scope added this value is complete. The cache lifetimes and the HTTP client are still
  // unset, so the checks below show that construction fills in the defaults.
  no_scope.scope = ScopeOf('a');
  no_scope.test_mode = true;
  auto made = NewVododedi(no_scope);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->options().order_cache_ttl, kDefaultOrderCacheTTL);
  EXPECT_EQ((*made)->options().catalogue_cache_ttl, kDefaultCatalogueCacheTTL);
  EXPECT_NE((*made)->options().http_client.transport, nullptr);
  EXPECT_EQ((*made)->options().http_client.timeout, kDashboardRequestTimeout);
  EXPECT_EQ((*made)->Capabilities().mode, "interim");
  EXPECT_TRUE((*made)->Capabilities().test_mode);

  // The session's own failures: a bad pharmacy, then the credential source.
  const ctx::Context c = ctx::Background();
  // The default tenant is refused before the credentials are read; otherwise NoCredentials would
  // have turned the answer into "partner.not_configured".
  EXPECT_EQ(CodeOf((*made)->DashboardSession(c, tenant::ID()).error()), "tenant.unknown");
  auto probe = (*made)->Probe(c, tenant::MustParse("apotheke-nord"));
  EXPECT_EQ(CodeOf(probe.error()), "partner.not_configured");
  EXPECT_TRUE(errs::Is(probe.error(), kErrNotConfigured));
}

TEST(UpstreamFaultTest, FirstMatchDecides) {
  struct Case {
    const char* name;
    errs::Error err;
    const char* code;  // "" = unchanged
  };
  // Already an application fault, so it must come back as it is and not be wrapped a second time.
  const errs::Error already = apperr::New("partner.upstream");
  // The joined row lists the rate limit first and still expects "partner.forbidden": the order of
  // the checks inside UpstreamFault decides, not the order of the errors in the join.
  const Case cases[] = {
      {"refused view", errs::Errorf("%w: x", kErrViewRefused), "partner.forbidden"},
      {"rejected session", kErrSessionRejected, "partner.key_rejected"},
      {"refused credentials", kErrCredentialsRefused, "partner.key_rejected"},
      {"blocked", kErrAddressBlocked, "partner.locked_out"},
      {"rate limit", kErrRateLimited, "partner.rate_limited"},
      {"not configured", kErrNotConfigured, "partner.not_configured"},
      {"not bare", errs::Errorf("%w: empty", kErrHostNotBare), "partner.not_configured"},
      {"unidentified", kErrPharmacyUnidentified, "partner.not_configured"},
      {"pharmacy", kErrPharmacyRequired, "tenant.unknown"},
      {"no record", kErrNoSuchRecord, "document.not_found"},
      {"unavailable", StatusFault(502), "partner.unreachable"},
      {"403 and 429", errs::Join({kErrRateLimited, kErrViewRefused}), "partner.forbidden"},
      {"cancelled", ctx::kCanceled, ""},
      {"deadline", ctx::kDeadlineExceeded, ""},
      {"a fault", already, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Error got = UpstreamFault(c.err);
    if (std::string(c.code).empty()) {
      // Cancellations have an empty code before and after, so for them it is the equal message
      // that shows nothing was added.
      EXPECT_EQ(got.Message(), c.err.Message());
      EXPECT_EQ(CodeOf(got), CodeOf(c.err));
    } else {
      EXPECT_EQ(CodeOf(got), c.code);
      // The new fault has to keep the original in its chain, because callers still test for the
      // sentinels after the mapping.
      EXPECT_TRUE(errs::Is(got, c.err));
    }
  }
  // An empty error means success and must stay empty, or a call that worked would be reported as a
  // fault.
  EXPECT_FALSE(UpstreamFault({}));
}

TEST(PathCheckTest, ViewNamesAndPaths) {
  EXPECT_EQ(*ViewPath("orders/orders"), "/api/v1/views/orders/orders/");
  EXPECT_EQ(*ViewPath("wawi/products-stock_2"), "/api/v1/views/wawi/products-stock_2/");
  // One refused input for each rule: empty, a dot, a leading slash, a parent step, a non-ASCII
  // letter, a query and a space.
  for (const char* view : {"", "orders.orders", "/orders", "orders/../x", "bestellungen/ä",
                           "orders?x=1", "orders orders"}) {
    SCOPED_TRACE(view);
    auto refused = ViewPath(view);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(CodeOf(refused.error()), "internal.error");
    // Searches for the text instead of comparing the whole message, so the fault may put its own
    // words around it. The %q shows the rejected name in quotes.
    EXPECT_NE(refused.error().Message().find(
                  format::Sprintf("telemedicine: %q is not a path on this instance", view)),
              std::string::npos);
  }
  EXPECT_TRUE(CheckWritePath("/api/account/dashboard/order").has_value());
  // A document path may carry its parameters in a query, unlike the write path below, whose query
  // holds a whole address and is refused.
  EXPECT_TRUE(CheckDocumentPath("/api/account/dashboard/orderdoc?docId=1&orderNr=2").has_value());
  for (const char* path : {"//evil.example/x", "api/account", "/api/../admin",
                           "/api/account?next=https://evil.example", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(CodeOf(CheckWritePath(path).error()), "internal.error");
  }
}

TEST(RequireHostTest, BareHTTPSHostsOnly) {
  struct Case {
    const char* in;
    const char* host;    // "" = refused
    const char* detail;  // the refusal's text after the sentinel
  };
  const Case cases[] = {
      {"  dashboard.example  ", "dashboard.example", ""},
      {"https://dashboard.example/", "dashboard.example", ""},
      {"Dashboard.Example:8443", "Dashboard.Example:8443", ""},
      {"", "", "empty"},
      {"https://dashboard.example/a", "", "the address must be the host alone"},
      {"https://dashboard.example/?x=1", "", "the address must be the host alone"},
      {"https://dashboard.example#top", "", "the address must be the host alone"},
      {"http://dashboard.example", "", "\"http\" is not https"},
      {"https://user:pw@dashboard.example", "", "the address carries credentials"},
      {"https://", "", "no host"},
      {"https://dash board.example", "", "unparseable"},
      {"%25hs/", "", "unparseable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = RequireHost(c.in);
    if (std::string(c.host).empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(errs::Is(got.error(), kErrHostNotBare));
      // Compares the whole message, so a row fails if the address is refused for a different
      // reason than the one listed.
      EXPECT_EQ(got.error().Message(), kErrHostNotBare.Message() + ": " + c.detail);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.host);
    }
  }
}

TEST(CookieJarTest, MergeHeaderAndSessionProof) {
  CookieJar jar;
  httpx::Header answer;
  // Attributes after the first semicolon are dropped, entries without a name or an equals sign are
  // skipped, and a later value replaces an earlier one. So a=1 followed by a=3 leaves a=3, and the
  // header lists the names in order: "a=3; b=2".
  answer.Add("Set-Cookie", " b=2; Path=/; HttpOnly");
  answer.Add("Set-Cookie", "a=1");
  answer.Add("Set-Cookie", "=nameless");
  answer.Add("Set-Cookie", "novalue");
  answer.Add("Set-Cookie", "a=3; Secure");
  jar.Merge(answer);
  EXPECT_EQ(jar.Header(), "a=3; b=2");

  // A cookie cleared by an empty value stays and is sent back.
  httpx::Header cleared;
  cleared.Add("Set-Cookie", "b=; Max-Age=0");
  jar.Merge(cleared);
  EXPECT_EQ(jar.Header(), "a=3; b=");

  // Takes off the security prefix, the library's own prefix and a numeric chunk suffix, so
  // "__Secure-next-auth.session-token.3" and an unsplit cookie under another prefix compare as the
  // same name.
  EXPECT_EQ(SessionCookieName("__Secure-next-auth.session-token.3"), "session-token");
  EXPECT_EQ(SessionCookieName("__Host-authjs.csrf-token"), "csrf-token");
  EXPECT_EQ(SessionCookieName("authjs.callback-url"), "callback-url");

  // CSRF and callback cookies are handed out before any login, so holding them proves nothing. The
  // "csrf-token.1" entry checks that a chunk suffix does not change that.
  CookieJar csrf_only;
  httpx::Header h;
  h.Add("Set-Cookie", "__Host-authjs.csrf-token=x");
  h.Add("Set-Cookie", "__Secure-next-auth.callback-url=y");
  h.Add("Set-Cookie", "csrf-token.1=z");
  csrf_only.Merge(h);
  EXPECT_FALSE(csrf_only.Authenticated());
  httpx::Header session;
  // One chunk of a split session token is enough to count as logged in.
  session.Add("Set-Cookie", "__Secure-authjs.session-token.0=part");
  csrf_only.Merge(session);
  EXPECT_TRUE(csrf_only.Authenticated());
  csrf_only.Clear();
  EXPECT_EQ(csrf_only.Header(), "");
}

// Two kinds of block are checked: refused credentials stop only the fingerprint that was refused,
// while a blocked address stops all three fingerprints used here for a limited time.
TEST(LoginBreakerTest, RefusedFingerprintAndLockOut) {
  const clock::Instant t0 = clock::Instant(std::chrono::seconds(1'000'000));
  LoginBreaker b;
  EXPECT_FALSE(b.BlockedBy("fp", t0));
  b.Record("fp", errs::Errorf("%w: x", kErrCredentialsRefused), t0);
  EXPECT_TRUE(errs::Is(b.BlockedBy("fp", t0), kErrCredentialsRefused));
  EXPECT_FALSE(b.BlockedBy("other", t0));
  b.Record("other", kErrUpstreamUnavailable, t0);  // leaves the breaker
  EXPECT_TRUE(errs::Is(b.BlockedBy("fp", t0), kErrCredentialsRefused));
  // The lock-out recorded at t0 also holds for "third", which has never tried to log in. It lasts
  // 15 minutes with the end excluded: still blocked at minute 14, open at exactly minute 15.
  b.Record("other", kErrAddressBlocked, t0);
  EXPECT_TRUE(errs::Is(b.BlockedBy("third", t0 + std::chrono::minutes(14)), kErrAddressBlocked));
  EXPECT_FALSE(b.BlockedBy("third", t0 + std::chrono::minutes(15)));
  // An empty error records a successful login. The next check uses t0 again, well inside the 15
  // minutes, so "fp" gets through only because the success cleared the breaker.
  b.Record("third", {}, t0);
  EXPECT_FALSE(b.BlockedBy("fp", t0));
}

TEST(DocumentLinkTest, HTTPSLinksOnly) {
  struct Case {
    const char* answer;
    const char* link;  // "" = refused
  };
  // The answer may be a JSON string or bare text. Spaces are trimmed outside the quotes and again
  // inside them, and a space within the link becomes %20. Plain http, a relative path and an
  // address without a host are refused.
  const Case cases[] = {
      {R"(  "https://storage.example/doc.pdf?sig=1"  )", "https://storage.example/doc.pdf?sig=1"},
      {"https://storage.example/doc.pdf\n", "https://storage.example/doc.pdf"},
      {R"("  https://storage.example/a b ")", "https://storage.example/a%20b"},
      {"http://storage.example/doc.pdf", ""},
      {R"("http://storage.example/doc.pdf")", ""},
      {"/relative/doc.pdf", ""},
      {"", ""},
      {"https:///nohost", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto got = DocumentLink(c.answer);
    if (std::string(c.link).empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(),
                kErrUpstreamUnavailable.Message() + ": the document route answered no usable link");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.link);
    }
  }
}

TEST(PrescriptionCrawlTest, FiltersAndBounds) {
  const PrescriptionCrawl by_number = PrescriptionCrawlOf("", " 10042 ");
  // A number search expects a single record, hence the bound of 1; a status filter gets 60 and an
  // unfiltered crawl 20.
  EXPECT_EQ(by_number.bound, 1);
  ASSERT_TRUE(by_number.filters.has_value());
  ASSERT_EQ(by_number.filters->size(), 1u);
  EXPECT_EQ((*by_number.filters)[0].field, "orderNr");
  // The trimmed number goes out as a JSON string although it is all digits.
  EXPECT_EQ((*by_number.filters)[0].value, jsonx::Value::String("10042"));
  EXPECT_EQ(by_number.prefix, "/api/v1/views/prescriptions/prescriptions/");

  const PrescriptionCrawl by_status = PrescriptionCrawlOf(" new ", "");
  EXPECT_EQ(by_status.bound, 60);
  // The comparison is on the exact text, so it also fixes the key order of the request and the
  // trimming of " new ".
  EXPECT_EQ(*ViewRequest(2, 50, by_status.filters),
            R"({"pagination":{"page":2,"pageSize":50},)"
            R"("filters":{"items":[{"field":"status","operator":"=","value":"new"}]}})");

  const PrescriptionCrawl all = PrescriptionCrawlOf("  ", "");
  EXPECT_EQ(all.bound, 20);
  // Absent filters are different from an empty list: the request below has no "filters" key at
  // all.
  EXPECT_FALSE(all.filters.has_value());
  EXPECT_EQ(*ViewRequest(1, 50, all.filters), R"({"pagination":{"page":1,"pageSize":50}})");
}

// A row's status is the first non-blank one of reservation, reservation status and status,
// trimmed. Row a has a blank reservation, so it reads "accepted" even though its plain status is
// "new".
TEST(PrescriptionCrawlTest, RowStatusAndHonouredFilter) {
  RawPrescription a;
  a.reservation = "  ";
  a.reservation_status = " accepted ";
  a.status = "new";
  EXPECT_EQ(RowStatus(a), "accepted");
  RawPrescription b;
  b.status = " new ";
  EXPECT_EQ(RowStatus(b), "new");
  EXPECT_EQ(RowStatus(RawPrescription{}), "");
  // No rows means nothing contradicts the filter, so an empty page counts as honoured.
  EXPECT_TRUE(FilterHonoured({}, "new"));
  EXPECT_TRUE(FilterHonoured({b, b}, " new"));
  // Row a spoils the page because its effective status is "accepted"; looking at the plain status
  // field alone would have let it pass. The next line shows that letter case matters.
  EXPECT_FALSE(FilterHonoured({b, a}, "new"));
  EXPECT_FALSE(FilterHonoured({b}, "New"));
}

TEST(ExchangeShapeTest, DecodeFailuresBecomeShapeTexts) {
  // Two nested records are needed so that the error has a dotted path, record.count, to report.
  struct Target {
    std::int64_t count = 0;
    static const jsonx::Fields<Target>& JsonFields() {
      static const jsonx::Fields<Target> f{jsonx::Field<&Target::count>("count")};
      return f;
    }
  };
  struct Outer {
    Target record{};
    static const jsonx::Fields<Outer>& JsonFields() {
      static const jsonx::Fields<Outer> f{jsonx::Field<&Outer::record>("record")};
      return f;
    }
  };
  const std::string prefix = kErrUpstreamUnavailable.Message() + ": ";
  struct Case {
    const char* body;
    std::string text;
  };
  // The byte offsets mark where the input ran out: the cut-off body is 20 bytes long and the empty
  // one has none. The texts name the field and the expected type but not the value received.
  const Case cases[] = {
      {R"({"record":{"count":"7"}})", prefix + "JSON field record.count does not fit number"},
      {R"({"record":[1]})", prefix + "JSON field record does not fit object"},
      {R"({"record":{"count":1)", prefix + "invalid JSON at byte 20"},
      {"", prefix + "invalid JSON at byte 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Outer out;
    auto decoded = jsonx::Decode(c.body, out);
    ASSERT_FALSE(decoded.has_value());
    const errs::Error shape = UnexpectedJSONShape(decoded.error());
    EXPECT_EQ(shape.Message(), c.text);
    EXPECT_TRUE(errs::Is(shape, kErrUpstreamUnavailable));
  }
  // A redirect is not an answer either, so a 302 becomes the same upstream fault as a server
  // error.
  EXPECT_EQ(StatusFault(302).Message(), prefix + "answered 302");
}

// Streaming and String() both give the placeholder, so a password that ends up in a log line stays
// hidden. Bytes() is the one call here that returns the real text.
TEST(PasswordTest, NeverShown) {
  const Password p("geheim");
  std::ostringstream os;
  os << p;
  EXPECT_EQ(os.str(), "[redacted]");
  EXPECT_EQ(p.String(), "[redacted]");
  EXPECT_EQ(format::Sprintf("%v", p.String()), "[redacted]");
  EXPECT_EQ(p.Bytes(), "geheim");
}

TEST(SourceScopeTest, KeyedByTheMasterKey) {
  const Credentials creds{.host = "h", .email = "e", .password = Password("pw")};
  auto made_a = crypto::NewMasterKey(std::string(32, 'a'));
  auto made_b = crypto::NewMasterKey(std::string(32, 'b'));
  ASSERT_TRUE(made_a && made_b);
  // Each key is shared by the rings built from it.
  std::shared_ptr<const crypto::MasterKey> key_a = std::move(*made_a);
  std::shared_ptr<const crypto::MasterKey> key_b = std::move(*made_b);
  auto ring_a = crypto::NewKeyring(key_a);
  // A second ring over the same key has to give the same digest: the result depends on the master
  // key, not on the ring object, so it stays comparable when the ring is rebuilt.
  auto ring_a2 = crypto::NewKeyring(key_a);
  auto ring_b = crypto::NewKeyring(key_b);
  ASSERT_TRUE(ring_a && ring_a2 && ring_b);
  auto scope_a = NewSourceScope(*ring_a);
  auto scope_a2 = NewSourceScope(*ring_a2);
  auto scope_b = NewSourceScope(*ring_b);
  ASSERT_TRUE(scope_a && scope_a2 && scope_b);
  const sourceid::Digest a = SnapshotSource(*scope_a, creds);
  EXPECT_EQ(a, SnapshotSource(*scope_a2, creds));
  EXPECT_NE(a, SnapshotSource(*scope_b, creds));
  EXPECT_EQ(a.String().size(), 64u);
  // Not the plain digest of the same fields.
  EXPECT_NE(a, sourceid::Sum("telemedicine", "h", "e", "pw"));
  // Pins the label and the field order behind the digest. Changing either would make digests
  // computed earlier stop matching.
  EXPECT_EQ(a, scope_a->Sum("telemedicine", "h", "e", "pw"));

  // A cancellation passes through without a code, so it is not mistaken for an internal failure;
  // another error, such as a missing record, becomes "internal.error".
  EXPECT_TRUE(errs::Is(SnapshotFailure(ctx::kCanceled), ctx::kCanceled));
  EXPECT_EQ(CodeOf(SnapshotFailure(ctx::kCanceled)), "");
  EXPECT_EQ(CodeOf(SnapshotFailure(kErrNoSuchRecord)), "internal.error");
}

// Holds every credential read until two have begun.
class MeetingCredentials final : public CredentialSource {
 public:
  // Counts itself and wakes the others before waiting, so the second reader releases the first and
  // finds its own condition already met. The count never falls, so later reads pass at once. With
  // a context that never ends, a lone reader would wait forever.
  errs::Result<Credentials> TelemedicineCredentials(const ctx::Context& c,
                                                    const tenant::ID&) override {
    sync::MutexLock lock(mu_);
    ++reads_;
    cv_.NotifyAll();
    if (errs::Error err =
            ctx::Wait(c, lock, cv_, [this]() KV_REQUIRES(mu_) { return reads_ >= 2; })) {
      return errs::Fail(err);
    }
    return Credentials{.host = "dashboard.example", .email = "e", .password = Password("p")};
  }
  int Reads() {
    sync::MutexLock lock(mu_);
    return reads_;
  }

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  int reads_ KV_GUARDED_BY(mu_) = 0;
};

// Both callers find no session and read the credentials, and then one of them has to adopt the
// session the other has stored.
TEST(SessionOfTest, TwoFirstCallersEndWithOneSession) {
  auto creds = std::make_shared<MeetingCredentials>();
  VododediOptions o;
  o.credentials = creds;
  o.now = [] { return clock::Instant{}; };
  o.scope = ScopeOf('m');
  auto adapter = NewVododedi(std::move(o));
  ASSERT_TRUE(adapter);
  const tenant::ID pharmacy = tenant::MustParse("apotheke-west");
  PharmacySession* first = nullptr;
  PharmacySession* second = nullptr;
  // Both are past the first look-up before either has made the session.
  std::jthread a([&] { first = (*adapter)->SessionOf(ctx::Background(), pharmacy).value(); });
  std::jthread b([&] { second = (*adapter)->SessionOf(ctx::Background(), pharmacy).value(); });
  a.join();
  b.join();
  // Equal pointers show that the losing caller got the stored session rather than one of its own;
  // two sessions would mean two separate login states for one pharmacy.
  EXPECT_EQ(first, second);
  // Exactly one read per caller: settling which session wins does not cause a third.
  EXPECT_EQ(creds->Reads(), 2);
  EXPECT_EQ(first->state.address.Get(), "dashboard.example");
  EXPECT_EQ(first->state.CurrentCredentials().password, Password("p"));
}

// The gate on its own: who waits, who gives up, who is cancelled.
TEST(ConnGateTest, BackgroundGivesWayToInteractive) {
  ConnGate gate;
  const ctx::Context c = ctx::Background();
  auto held = gate.Background(c);
  ASSERT_TRUE(held.has_value());

  std::jthread interactive([&] {
    // Lock returns an error, so a false value means that the token was obtained.
    ASSERT_FALSE(gate.Lock(c));
    gate.Unlock();
  });
  // The interactive caller cancels the holder's context on arrival.
  held->context.Wait();
  EXPECT_TRUE(errs::Is(held->context.Err(), ctx::kCanceled));
  // Cancelling only asks the holder to stop; the token stays taken until this release. Joining the
  // thread first would deadlock, since its Lock is waiting for the token.
  held->release();
  interactive.join();

  // Background work must be able to get the token again once the interactive caller is through.
  auto later = gate.Background(c);
  ASSERT_TRUE(later.has_value());
  later->release();
}

// State() throws when nobody holds the token. Both ways of taking it, Lock and Background, open
// the access, and the value written under the first is still there under the second.
TEST(ConnGateTest, TheGateHeldStateIsReachedOnlyWhileTheTokenIsTaken) {
  ConnGate gate;
  EXPECT_THROW(gate.State(), errs::Panic);
  ASSERT_FALSE(gate.Lock(ctx::Background()));
  gate.State().pharmacy_id = "7";
  gate.Unlock();
  EXPECT_THROW(gate.State(), errs::Panic);
  auto held = gate.Background(ctx::Background());
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(gate.State().pharmacy_id, "7");
  held->release();
  EXPECT_THROW(gate.State(), errs::Panic);
}

TEST(ConnGateTest, EndedContextsNeverHoldTheToken) {
  ConnGate gate;
  ASSERT_FALSE(gate.Lock(ctx::Background()));
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  // The waiter gets its own copy of the context. The loop that follows waits until it is counted,
  // so that cancel() ends a Lock already in progress and not one that has yet to start.
  std::jthread waiter([&, c = c] { EXPECT_TRUE(errs::Is(gate.Lock(c), ctx::kCanceled)); });
  while (gate.Interactive() == 0) std::this_thread::yield();
  cancel();
  waiter.join();
  // A waiter that gives up must take itself off the count, or background callers would go on
  // yielding to somebody who has left.
  EXPECT_EQ(gate.Interactive(), 0);
  gate.Unlock();
  // The token is free again.
  ASSERT_FALSE(gate.Lock(ctx::Background()));
  gate.Unlock();
  auto [ended, stop] = ctx::WithCancel(ctx::Background());
  stop();
  // The token is free here, so only the ended context can be the reason for the refusal, for both
  // kinds of caller.
  EXPECT_TRUE(errs::Is(gate.Lock(ended), ctx::kCanceled));
  EXPECT_FALSE(gate.Background(ended).has_value());
}

TEST(ConnGateTest, BackgroundFindsInteractiveWaiting) {
  ConnGate gate;
  const ctx::Context c = ctx::Background();
  // The holder itself is not included in Interactive(), so the loop further down ends only when
  // the second caller is waiting.
  ASSERT_FALSE(gate.Lock(c));  // an interactive holder
  std::jthread second([&] {
    ASSERT_FALSE(gate.Lock(c));
    gate.Unlock();
  });
  while (gate.Interactive() == 0) std::this_thread::yield();
  // A background caller that gets the token while the second interactive
  // caller waits must hand it back at once.
  std::jthread background([&] {
    auto held = gate.Background(c);
    if (held) {
      // Only possible once the second caller is through.
      EXPECT_EQ(gate.Interactive(), 0);
      held->release();
    } else {
      // The context passed in never ends, so this cancellation comes from the gate itself giving
      // way to the waiting interactive caller.
      EXPECT_TRUE(errs::Is(held.error(), ctx::kCanceled));
    }
  });
  // Both threads now compete for the token and either may get it first, which is why the
  // background thread accepts two outcomes.
  gate.Unlock();
  second.join();
  background.join();
}

}  // namespace vododedi_test
}  // namespace kalvento::integrations::telemedicine
