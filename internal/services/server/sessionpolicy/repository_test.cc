// The stored idle timeout over the store as the application layers it, and
// the real handler ending an idle session by it.

#include "internal/services/server/sessionpolicy/repository.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/hooked.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::sessionpolicy {
namespace {

using namespace std::chrono_literals;

// Reduces a result to one comparable string. An error that carries no fault comes back as its
// message in angle brackets, so it cannot pass for an expected code.
template <class T>
std::string Code(const errs::Result<T>& r) {
  if (r) return "ok";
  auto fault = apperr::From(r.error());
  return fault ? std::string(fault->code().String()) : "<" + r.error().Message() + ">";
}

// Stored and Plant go around the repository: one shows what it really wrote, the other puts
// payloads in place that its Save would never write.
class SessionPolicyRepositoryTest
    : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked before the store is used here.
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<Repository>(st_);
  }
  static store::Collection Settings() { return *store::ParseCollection(kSettingsCollection); }
  errs::Result<store::Record> Stored() {
    return st_->Documents().Get(ctx_, tenant::Platform(), Settings(), kRecordID);
  }
  void Plant(std::string_view payload) {
    PutRaw(tenant::Platform(), Settings(), kRecordID, payload);
  }

  std::shared_ptr<Repository> repo_;
};

TEST_F(SessionPolicyRepositoryTest, DefaultsWithoutARecordAndSavesUnderTheVersionRead) {
  EXPECT_EQ(*repo_->Load(ctx_), 900);
  // Load answers 900 whether or not it wrote a record, so the store itself is asked.
  EXPECT_TRUE(errs::Is(Stored().error(), store::kErrNotFound)) << "a load writes nothing";

  ASSERT_TRUE(repo_->Save(ctx_, 600));
  EXPECT_EQ(Stored()->payload, R"({"version":1,"idleTimeoutSeconds":600})");
  EXPECT_EQ(Stored()->version, 1);
  ASSERT_TRUE(repo_->Save(ctx_, 7200));
  // The first save expected version 0 and left 1; the second read that 1, expected it and left 2.
  EXPECT_EQ(Stored()->version, 2);
  EXPECT_EQ(*repo_->Load(ctx_), 7200);

  // 59 and 7201 lie just outside the bounds, 61 and 90 lie inside but are no whole minutes, and
  // 7260 is whole minutes but too long.
  for (const std::int64_t refused : {59, 61, 90, 7201, 7260}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(Code(repo_->Save(ctx_, refused)), "validation.out_of_range");
  }
  // Still 2, so none of the refused saves reached the store.
  EXPECT_EQ(Stored()->version, 2);
  // Validation comes before the missing store.
  Repository none(nullptr);
  EXPECT_EQ(Code(none.Save(ctx_, 61)), "validation.out_of_range");
  EXPECT_EQ(Code(none.Save(ctx_, 60)), "internal.unavailable");
  EXPECT_EQ(Code(none.Load(ctx_)), "internal.unavailable");
}

TEST_F(SessionPolicyRepositoryTest, ADamagedRecordBlocksLoadingAndSaving) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want;
  };
  const Case cases[] = {
      {"version 2", R"({"version":2,"idleTimeoutSeconds":900})", "internal.unavailable"},
      {"no version", R"({"idleTimeoutSeconds":900})", "internal.unavailable"},
      {"out of range", R"({"version":1,"idleTimeoutSeconds":90})", "internal.unavailable"},
      {"no timeout", R"({"version":1})", "internal.unavailable"},
      {"text", R"({"version":1,"idleTimeoutSeconds":"900"})", "internal.unavailable"},
      {"not JSON", "900", "internal.unavailable"},
      {"extra member", R"({"version":1,"idleTimeoutSeconds":1800,"note":"x"})", "ok"},
  };
  // Load and Save share one expectation because Save reads the record before writing. Each turn
  // plants its own payload over what the last one left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(c.payload);
    EXPECT_EQ(Code(repo_->Load(ctx_)), c.want);
    EXPECT_EQ(Code(repo_->Save(ctx_, 300)), c.want);
  }
  // The accepted case comes last, so its save of 300 is what remains, in place of the planted
  // 1800. A refused case added after it would make this Load fail.
  EXPECT_EQ(*repo_->Load(ctx_), 300);

  // A failed read is internal.error carrying the store's failure.
  const errs::Error broken = errs::New("postgres: connection lost");
  // The hook answers with the same error whatever it is asked, so both the read of Load and the
  // transaction of Save fail with it. The checks below need the repository to wrap that error, not
  // replace it.
  auto hooked = store::storetest::Hooked::Over(
      st_, [&](std::string_view, const tenant::ID&, std::string_view, std::string_view) {
        return std::optional<errs::Error>(broken);
      });
  Repository failing(hooked);
  const auto loaded = failing.Load(ctx_);
  const auto saved = failing.Save(ctx_, 600);
  EXPECT_EQ(Code(loaded), "internal.error");
  EXPECT_EQ(Code(saved), "internal.error");
  EXPECT_TRUE(errs::Is(loaded.error(), broken));
  EXPECT_TRUE(errs::Is(saved.error(), broken));
}

// Runs requests through the built handler on the fixture's clock, so that idle time passes without
// waiting.
TEST_F(SessionPolicyRepositoryTest, TheHandlerEndsAnIdleSessionAfterTheStoredTimeout) {
  httpapi::fixtures::Fixture f;
  f.options.extra_routes = [](httpapi::chain::APIMux& mux) {
    mux.Handle("GET /api/v1/orders",
               [](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(204); });
  };
  // The repository is the policy itself, with no HeldPolicy in between, so the save further down
  // needs no announcement to be seen.
  f.options.sessions->policy = repo_;
  auto api = f.Build();
  const auto get = [&](const std::string& token) {
    return httpapi::fixtures::Serve(
        *api, httpapi::fixtures::MakeRequest("GET", "/api/v1/orders",
                                             {{"Cookie", "kalvento_session=" + token}}));
  };

  // Without a record the window is fifteen minutes.
  const std::string before = f.Token();
  EXPECT_EQ(get(before).status, 204);
  // 600 seconds idle is within the default 900, yet would reach the window saved next.
  f.clock.Advance(600s);
  EXPECT_EQ(get(before).status, 204);

  ASSERT_TRUE(repo_->Save(ctx_, 600));
  // A new session, whose idle time does not include the 600 seconds already passed.
  const std::string token = f.Token(authz::Role::kPharmacist);
  EXPECT_EQ(get(token).status, 204);
  // One second short of the saved 600, so the session still answers. The next step lets a full 600
  // pass without a request, which ends it.
  f.clock.Advance(599s);
  EXPECT_EQ(get(token).status, 204);
  f.clock.Advance(600s);
  const auto idle = get(token);
  EXPECT_EQ(idle.status, 401);
  // A 401 could have other causes; the code in the body shows that idleness ended the session.
  EXPECT_NE(idle.body.find("auth.session_idle_timeout"), std::string::npos) << idle.body;
}

}  // namespace
}  // namespace kalvento::sessionpolicy
