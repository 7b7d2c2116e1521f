/*
 * Checks the info route with boot facts from the store to the encoded body: a memory store lies
 * under a set-up repository, and requests go through Runtime::Handler into a recorder. The handler
 * keeps its last answer per thread, so the order of the requests in a test matters. They follow
 * one another on one thread to show that a kept answer gives way once the record, the source or
 * the caller differs.
 */
#include "internal/httpapi/info/boot_facts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/httpapi/info/info.h"
#include "internal/kernel/version/version.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/setup/record.h"
#include "internal/services/setup/setup_test_support.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::httpapi::info {
namespace {

const tenant::ID kNord = tenant::MustParse("nord");
const ctx::Key<bool> kCallerSignedIn;
const ctx::Key<tenant::ID> kCallerTenant;

// The blanks around the address are deliberate: the body shows it without them only if Make trims
// it.
setup::Config NordConfig() {
  setup::Config c = setup::fixtures::NordRecord();
  c.account.base_url = " https://accounts.example/ ";
  return c;
}

// The info route over a set-up repository whose memo hears every write, as
// the running server's does; the caller's tenant and sign-in come from the
// request context.
class BootFactsTest : public testing::Test {
 protected:
  // Once the memo is trusted, a write that goes around the repository must be followed by Forget,
  // as in PutRecord.
  void SetUp() override { repo_->memo()->Trust(true); }

  // Each call makes a BootFacts with a serial of its own, so two runtimes over the one repository
  // share the record but never an answer kept by its inputs.
  Runtime RuntimeWith(std::string origin, std::string source) const {
    Runtime runtime;
    runtime.boot = std::make_shared<const BootFacts>(
        BootFacts::Options{.setup = repo_,
                           .origin = std::move(origin),
                           .source = std::move(source),
                           .inventory_expiry_available = true,
                           .tenant = [](const ctx::Context& c) { return c.Value(kCallerTenant); }});
    runtime.has_session = [](const ctx::Context& c) { return c.Value(kCallerSignedIn) != nullptr; };
    return runtime;
  }

  // A null tenant makes an anonymous request: neither key is set, so has_session says false and
  // the tenant function finds nothing.
  static httpx::ResponseRecorder Get(const Runtime& runtime, const tenant::ID* tenant) {
    httpx::Request r;
    r.method = "GET";
    r.url.path = "/api/v1/info";
    if (tenant != nullptr) {
      r.context =
          ctx::WithValue(ctx::WithValue(r.context, kCallerSignedIn, true), kCallerTenant, *tenant);
    }
    httpx::ResponseRecorder rec;
    runtime.Handler()(rec, r);
    return rec;
  }

  // Writes the record behind the repository's back, then forgets as the
  // store's announcement of that write makes the memo do.
  void PutRecord(const std::string& payload) {
    const store::Collection settings = store::ParseCollection(setup::kCollection).value();
    // A record must already be stored, so a test completes the set-up first; its version is what
    // Put expects to replace.
    auto current = st_.Documents().Get(ctx_, tenant::Platform(), settings, setup::kRecordID);
    ASSERT_TRUE(current) << current.error().Message();
    auto put = st_.Documents().Put(ctx_, tenant::Platform(), settings,
                                   store::PutRequest{.id = std::string(setup::kRecordID),
                                                     .payload = payload,
                                                     .expected_version = current->version});
    ASSERT_TRUE(put) << put.error().Message();
    repo_->memo()->Forget();
  }

  const ctx::Context ctx_ = ctx::Background();
  // Declared before repo_, which is constructed over it.
  store::storetest::MemoryStore st_;
  std::shared_ptr<setup::Repository> repo_ = std::make_shared<setup::Repository>(st_);
};

TEST_F(BootFactsTest, AnswersTheRecordAsItIsAtEachRequest) {
  const Runtime runtime = RuntimeWith("", "shop");
  const std::string before = Get(runtime, &kNord).body();
  EXPECT_EQ(before, R"({"mode":"off","source":"shop","version":")" + version::Current().version +
                        R"(","demo":false,"tenant":"nord","tenantName":"","storage":"postgres",)"
                        R"("encrypted":true,"setupRequired":true,"inventoryExpiryAvailable":true})"
                        "\n");
  // Nothing changed in between, so the repeat must match byte for byte, whether the body was kept
  // or encoded again.
  EXPECT_EQ(Get(runtime, &kNord).body(), before);

  ASSERT_TRUE(repo_->Complete(ctx_, NordConfig()));
  const std::string done = Get(runtime, &kNord).body();
  EXPECT_NE(done.find(R"("mode":"partner-api")"), std::string::npos) << done;
  EXPECT_NE(done.find(R"("setupRequired":false)"), std::string::npos) << done;
  // The address is the record's, trimmed; the closing brace in the pattern also pins portalUrl as
  // the last field.
  EXPECT_NE(done.find(R"("portalUrl":"https://accounts.example/"})"), std::string::npos) << done;

  // A record changed by another process: the next request sees it.
  setup::Config keyless = NordConfig();
  // Two blanks trim to an empty key, so the mode falls back to "off" although the record is
  // complete.
  keyless.partner.api_key = "  ";
  PutRecord(setup::EncodeRecord(setup::ToStored(keyless)).value());
  EXPECT_NE(Get(runtime, &kNord).body().find(R"("mode":"off")"), std::string::npos);

  // A stored record that cannot be read is a fault, not a pharmacy that
  // still needs setting up.
  const logx::ScopedDefaultCapture quiet;
  // Read fails before the kept answer is looked at, so the good body from the request before
  // cannot hide the fault.
  PutRecord("{not json");
  const httpx::ResponseRecorder broken = Get(runtime, &kNord);
  EXPECT_EQ(broken.code(), 500) << broken.body();
}

TEST_F(BootFactsTest, EachCallerAndSourceGetsItsOwnAnswer) {
  ASSERT_TRUE(repo_->Complete(ctx_, NordConfig()));
  const Runtime shop = RuntimeWith(" https://portal.example ", "shop");
  const Runtime other = RuntimeWith("", "partner-api");
  const tenant::ID sued = tenant::MustParse("sued");
  // `want` must occur in the body and `absent` must not. The order of the rows matters: "its
  // portal" repeats the inputs of "signed in", the next row changes only the tenant, "anonymous"
  // changes what is shown, and "another source" differs from it only in the runtime.
  struct Case {
    const char* name;
    const Runtime& runtime;
    const tenant::ID* tenant;
    std::string want;
    std::string absent;
  };
  // In one thread, one after another: each answer is the caller's own.
  const Case cases[] = {
      {"signed in", shop, &kNord, R"("tenant":"nord")", ""},
      {"its portal", shop, &kNord, R"("portalUrl":"https://portal.example"})", ""},
      {"another tenant", shop, &sued, R"("tenant":"sued")", ""},
      {"anonymous", shop, nullptr, R"("tenant":null)", "portalUrl"},
      {"another source", other, nullptr, R"("source":"partner-api")", "portalUrl"},
      {"back to the first", shop, &sued, R"("source":"shop")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const httpx::ResponseRecorder rec = Get(c.runtime, c.tenant);
    EXPECT_EQ(rec.code(), 200);
    EXPECT_NE(rec.body().find(c.want), std::string::npos) << rec.body();
    // An empty string is found at position 0 of any body, so a row without `absent` has to skip
    // this check.
    if (!c.absent.empty()) {
      EXPECT_EQ(rec.body().find(c.absent), std::string::npos) << rec.body();
    }
  }
}

}  // namespace
}  // namespace kalvento::httpapi::info
