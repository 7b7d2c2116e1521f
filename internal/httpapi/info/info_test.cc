/*
 * Exercises the info handler with facts supplied by a function instead of a set-up record: which
 * fields each caller sees, how a kept answer gives way to a changed one, how a session is looked
 * up and how faults are answered. Requests run through Runtime::Handler into a recorder. The view
 * cases compare whole encoded bodies, so the order of fields and the omitted ones are checked too.
 */
#include "internal/httpapi/info/info.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::httpapi::info {
namespace {

// Tenant, tenant name and portal address are all filled, so when an answer lacks them it is the
// view that withheld them, not an empty fact.
Facts SampleFacts() {
  Facts f;
  f.mode = "partner-api";
  f.source = "shop";
  f.version = "1.4.2";
  f.demo = false;
  f.tenant = tenant::MustParse("apotheke-1");
  f.tenant_name = "Apotheke am Markt";
  f.storage = "postgres";
  f.encrypted = true;
  f.setup_required = false;
  f.inventory_expiry_available = true;
  f.portal_url = "https://portal.example";
  return f;
}

const ctx::Key<bool> kSignedInKey;

httpx::ResponseRecorder Get(const Runtime& runtime, bool signed_in) {
  httpx::Request r;
  r.method = "GET";
  r.url.path = "/api/v1/info";
  // An anonymous request leaves the key out instead of storing false, because the lookups ask only
  // whether a value is present.
  if (signed_in) r.context = ctx::WithValue(r.context, kSignedInKey, true);
  httpx::ResponseRecorder rec;
  // Handler copies the runtime on each call, so a test may change `runtime` between two requests
  // and the next one sees it.
  runtime.Handler()(rec, r);
  return rec;
}

Runtime RuntimeWith(Facts facts) {
  Runtime runtime;
  // The function holds its own copy of the facts, so they stay fixed for the runtime's life.
  runtime.facts = [facts](const ctx::Context&) -> errs::Result<Facts> { return facts; };
  runtime.has_session = [](const ctx::Context& c) { return c.Value(kSignedInKey) != nullptr; };
  return runtime;
}

TEST(InfoHandlerTest, ShowsTenantAndPortalOnlyWhenAllowed) {
  // Set-up is marked as required here although the expected body says false: that shows the
  // degraded view leaves the fact out instead of copying it.
  Facts degraded = SampleFacts();
  degraded.degraded = true;
  degraded.setup_required = true;
  // A zero tenant is answered as null even to a signed-in caller, while the tenant's name is still
  // shown.
  Facts no_tenant = SampleFacts();
  no_tenant.tenant = tenant::ID();

  const std::string signed_in_body =
      R"({"mode":"partner-api","source":"shop","version":"1.4.2","demo":false,)"
      R"("tenant":"apotheke-1","tenantName":"Apotheke am Markt","storage":"postgres",)"
      R"("encrypted":true,"setupRequired":false,"inventoryExpiryAvailable":true,)"
      R"("portalUrl":"https://portal.example"})"
      "\n";
  // Withheld fields differ in form: the tenant turns null and its name empty, but portalUrl
  // disappears because it is omitted when empty.
  const std::string anonymous_body =
      R"({"mode":"partner-api","source":"shop","version":"1.4.2","demo":false,)"
      R"("tenant":null,"tenantName":"","storage":"postgres",)"
      R"("encrypted":true,"setupRequired":false,"inventoryExpiryAvailable":true})"
      "\n";
  // Either signed_in or portal_before_sign_in is enough to show the tenant fields. The degraded
  // row sets both and still expects the fixed view.
  struct Case {
    const char* name;
    Facts facts;
    bool signed_in;
    bool portal_before_sign_in;
    bool network_client;
    std::string want;
  };
  const Case cases[] = {
      {"signed in", SampleFacts(), true, false, false, signed_in_body},
      {"anonymous", SampleFacts(), false, false, false, anonymous_body},
      {"anonymous with portal before sign-in", SampleFacts(), false, true, false, signed_in_body},
      {"signed in without a tenant", no_tenant, true, false, false,
       R"({"mode":"partner-api","source":"shop","version":"1.4.2","demo":false,)"
       R"("tenant":null,"tenantName":"Apotheke am Markt","storage":"postgres",)"
       R"("encrypted":true,"setupRequired":false,"inventoryExpiryAvailable":true,)"
       R"("portalUrl":"https://portal.example"})"
       "\n"},
      {"degraded even when signed in", degraded, true, true, false,
       R"({"degraded":true,"mode":"unavailable","source":"unavailable","version":"1.4.2",)"
       R"("demo":false,"tenant":null,"tenantName":"","storage":"postgres","encrypted":true,)"
       R"("setupRequired":false,"inventoryExpiryAvailable":false})"
       "\n"},
      {"workstation client", SampleFacts(), false, false, true,
       R"({"networkClient":true,"mode":"partner-api","source":"shop","version":"1.4.2",)"
       R"("demo":false,"tenant":null,"tenantName":"","storage":"postgres",)"
       R"("encrypted":true,"setupRequired":false,"inventoryExpiryAvailable":true})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime runtime = RuntimeWith(c.facts);
    runtime.portal_before_sign_in = c.portal_before_sign_in;
    runtime.network_client = c.network_client;
    const httpx::ResponseRecorder rec = Get(runtime, c.signed_in);
    // A degraded installation is answered with 200 as well; only the body tells.
    EXPECT_EQ(rec.code(), 200);
    EXPECT_EQ(rec.body(), c.want);
  }
}

TEST(InfoHandlerTest, AChangedFactOrCallerIsAnsweredAtOnce) {
  // The facts of the same installation asked again and again, one changing
  // between two requests: each answer says what is true at its request.
  Facts facts = SampleFacts();
  Runtime runtime;
  // Captured by reference, unlike in RuntimeWith, so the changes made below reach the next
  // request.
  runtime.facts = [&facts](const ctx::Context&) -> errs::Result<Facts> { return facts; };
  runtime.has_session = [](const ctx::Context& c) { return c.Value(kSignedInKey) != nullptr; };
  const std::string first = Get(runtime, true).body();
  // Equal facts and the same kind of caller: this is the body kept from the first request.
  EXPECT_EQ(Get(runtime, true).body(), first);

  facts.setup_required = true;
  EXPECT_NE(Get(runtime, true).body().find(R"("setupRequired":true)"), std::string::npos);
  facts.tenant_name = "Apotheke am Dom";
  EXPECT_NE(Get(runtime, true).body().find(R"("tenantName":"Apotheke am Dom")"), std::string::npos);
  // This flag is not one of the facts, so the kept answer has to compare it separately; otherwise
  // the old body without networkClient would be answered.
  runtime.network_client = true;
  EXPECT_TRUE(Get(runtime, true).body().starts_with(R"({"networkClient":true,)"));
  // The facts equal those of the request before and only the session is gone. Without comparing
  // what may be shown, the kept body would hand the tenant's name to an anonymous caller.
  EXPECT_EQ(Get(runtime, false).body().find("Apotheke am Dom"), std::string::npos);
}

TEST(InfoHandlerTest, WithoutSessionLookupNobodyIsSignedIn) {
  Runtime runtime = RuntimeWith(SampleFacts());
  // An empty function is never called: SignedIn is false at once, although this request carries
  // the key.
  runtime.has_session = nullptr;
  EXPECT_NE(Get(runtime, true).body().find(R"("tenant":null)"), std::string::npos);

  struct Session {
    std::string user;
  };
  // The pair always holds a Session, so only its second element may decide whether the caller is
  // signed in.
  runtime.has_session = WithSessionLookup([](const ctx::Context& c) {
    return std::pair<Session, bool>{Session{"u"}, c.Value(kSignedInKey) != nullptr};
  });
  EXPECT_NE(Get(runtime, true).body().find(R"("tenant":"apotheke-1")"), std::string::npos);
  EXPECT_NE(Get(runtime, false).body().find(R"("tenant":null)"), std::string::npos);
}

TEST(InfoHandlerTest, FaultsAreAnsweredAsProblems) {
  // The problem writer logs to the process logger; keep the test output clean.
  const logx::ScopedDefaultCapture quiet;
  // With neither boot nor facts set, the handler itself answers internal.unavailable.
  Runtime unwired;
  const httpx::ResponseRecorder missing = Get(unwired, true);
  EXPECT_EQ(missing.code(), 503);
  EXPECT_NE(missing.body().find(R"("code":"internal.unavailable")"), std::string::npos);

  Runtime failing;
  failing.facts = [](const ctx::Context&) -> errs::Result<Facts> {
    return errs::Fail(apperr::Conflict("setup.incomplete"));
  };
  const httpx::ResponseRecorder failed = Get(failing, true);
  // The supplier's fault keeps its own status: a conflict gives 409, not a general 500 or 503.
  EXPECT_EQ(failed.code(), 409);
  EXPECT_NE(failed.body().find(R"("code":"setup.incomplete")"), std::string::npos);
}

}  // namespace
}  // namespace kalvento::httpapi::info
