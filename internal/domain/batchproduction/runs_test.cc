#include "internal/domain/batchproduction/runs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::batchproduction {
namespace {

using fixtures::CodeOf;
using fixtures::Nord;

// The code of a fault of any kind, else the error's text.
std::string FaultCode(const errs::Error& err) {
  if (std::optional<apperr::Error> fault = apperr::From(err)) {
    return std::string(fault->code().String());
  }
  return CodeOf(err);
}

// Runs in memory, stored as the repository stores them: updates and deletes
// decide on the stored copy.
class MemoryRuns final : public BatchRepository {
 public:
  errs::Result<void> Create(const ctx::Context&, const tenant::ID&, const Batch& b,
                            const production::Day&, const CeilingFunc&) override {
    runs[b.nr.String()] = b;
    return {};
  }
  errs::Result<void> Delete(const ctx::Context&, const tenant::ID&, const Nr& nr,
                            const RemovableFunc& removable) override {
    const auto it = runs.find(nr.String());
    if (it == runs.end()) return errs::Fail(CodeError("batch.not_found", nr));
    KV_TRY(removable(it->second));
    runs.erase(it);
    return {};
  }
  errs::Result<std::optional<Batch>> Get(const ctx::Context&, const tenant::ID&,
                                         const Nr& nr) override {
    const auto it = runs.find(nr.String());
    if (it == runs.end()) return std::optional<Batch>();
    return std::optional<Batch>(it->second);
  }
  errs::Result<std::vector<Batch>> List(const ctx::Context&, const tenant::ID&) override {
    return std::vector<Batch>{};
  }
  errs::Result<std::int64_t> NextBatchSequence(const ctx::Context&, const tenant::ID&,
                                               const Charge&) override {
    return 1;
  }
  errs::Result<std::int64_t> PackagesOnDay(const ctx::Context&, const tenant::ID&,
                                           const production::Day&) override {
    return 0;
  }
  errs::Result<void> Save(const ctx::Context&, const tenant::ID&, const Batch& b) override {
    runs[b.nr.String()] = b;
    return {};
  }
  errs::Result<Batch> Update(const ctx::Context&, const tenant::ID&, const Nr& nr,
                             const ApplyFunc& apply) override {
    const auto it = runs.find(nr.String());
    if (it == runs.end()) return errs::Fail(CodeError("batch.not_found", nr));
    KV_ASSIGN_OR_RETURN(Batch changed, apply(it->second));
    it->second = changed;
    return changed;
  }

  std::map<std::string, Batch> runs;
};

// "richtig" is the pharmacist's password; "getrennt" fails on the system's
// side; anything else is wrong.
class Passwords final : public approvals::PasswordConfirmation {
 public:
  errs::Result<approvals::Approver> Confirm(const ctx::Context&, const auth::Session&,
                                            std::string_view password) const override {
    if (password == "richtig") {
      return approvals::Approver{.name = "Dr. Anna Weber",
                                 .account = fixtures::PharmacistAccount()};
    }
    if (password == "getrennt") return errs::Fail(apperr::New("accountservice.unreachable"));
    return errs::Fail(apperr::New("auth.invalid_credentials"));
  }
};

// Names whoever is signed in under the activity key as the account "u-1",
// or as another account for the key "someone-else".
class SignIns final : public approvals::SignInIdentification {
 public:
  errs::Result<approvals::Approver> Identify(const ctx::Context&, const auth::Session&,
                                             std::string_view key) const override {
    Account account = fixtures::PharmacistAccount();
    if (key == "someone-else") account.id = "u-2";
    return approvals::Approver{.name = "Dr. Anna Weber", .account = account};
  }
};

class CountingAttempt final : public approvals::ApprovalAttempt {
 public:
  void Approved() override { outcome = "approved"; }
  void Refused(const errs::Error& refusal) override { outcome = "refused " + FaultCode(refusal); }
  std::string outcome = "unsettled";
};

auth::Session Pharmacist() {
  auth::Session session;
  session.subject = "u-1";
  session.scope = authz::Scope::kTenant;
  session.tenant = Nord();
  return session;
}

class RunsTest : public ::testing::Test {
 protected:
  Runs Over(approvals::Authorities authorities) {
    return Runs(RunsDeps{
        .runs = &store_, .releaser = &releaser_, .authorities = authorities, .queue = &queue_});
  }
  ReleaseCall Call(approvals::Method method, std::string_view password,
                   std::string key = "signed-in") {
    ReleaseCall call{.approval = {.method = method,
                                  .session = Pharmacist(),
                                  .activity_key = std::move(key),
                                  .password = password,
                                  .attempt = &attempt_},
                     .drawing = std::nullopt};
    if (method == approvals::Method::kDrawn) call.drawing = signatures::fixtures::Canonical();
    return call;
  }
  const Batch& Stored(std::string_view nr) { return store_.runs.at(std::string(nr)); }

  MemoryRuns store_;
  Releaser releaser_{std::make_unique<fixtures::TestClock>(fixtures::At("2025-03-07T12:00:00Z")),
                     std::make_shared<fixtures::TestSigner>(), nullptr};
  approvals::Queue queue_;
  Passwords passwords_;
  SignIns sign_ins_;
  CountingAttempt attempt_;
};

TEST_F(RunsTest, TheApprovalNamesThePharmacistAndSettlesTheAttempt) {
  struct Case {
    const char* name;
    approvals::Method method;
    std::string password;
    std::string key;
    bool with_ports;
    bool with_session;
    std::string fault;  // empty: released
    std::string attempt;
  };
  const Case cases[] = {
      {"the password", approvals::Method::kInternal, "richtig", "", true, true, "", "approved"},
      {"a wrong password", approvals::Method::kInternal, "falsch", "", true, true,
       "auth.invalid_credentials", "refused auth.invalid_credentials"},
      {"the registry unreachable", approvals::Method::kInternal, "getrennt", "", true, true,
       "accountservice.unreachable", "refused accountservice.unreachable"},
      {"no session", approvals::Method::kInternal, "richtig", "", true, false, "auth.required",
       "unsettled"},
      {"no password check", approvals::Method::kInternal, "richtig", "", false, true,
       "internal.unavailable", "unsettled"},
      {"the signed-in account", approvals::Method::kDrawn, "", "signed-in", true, true, "",
       "unsettled"},
      {"another account", approvals::Method::kDrawn, "", "someone-else", true, true,
       "authz.forbidden", "unsettled"},
      {"no sign-ins", approvals::Method::kDrawn, "", "signed-in", false, true,
       "internal.unavailable", "unsettled"},
  };
  int seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attempt_ = CountingAttempt();
    const Batch loaded = fixtures::OpenRun("K", ++seq);
    store_.runs[loaded.nr.String()] = loaded;
    const Runs runs = c.with_ports ? Over({&passwords_, &sign_ins_}) : Over({});
    ReleaseCall call = Call(c.method, c.password, c.key);
    if (!c.with_session) call.approval.session.reset();
    errs::Result<Batch> released = runs.Release(ctx::Background(), Nord(), loaded, call);
    EXPECT_EQ(released ? "" : FaultCode(released.error()), c.fault);
    EXPECT_EQ(attempt_.outcome, c.attempt);
    EXPECT_EQ(Stored(loaded.nr.String()).status,
              c.fault.empty() ? Status::kReleased : Status::kOpen);
    if (released) {
      EXPECT_EQ(released->signature->signed_by, "Dr. Anna Weber");
    }
  }
}

TEST_F(RunsTest, AReleaseIsStoredOnlyOverTheRunAsRead) {
  const Runs runs = Over({&passwords_, &sign_ins_});
  Batch loaded = store_.runs.emplace("K-D01", fixtures::OpenRun("K", 1)).first->second;
  // New weights stored after the run was read.
  store_.runs["K-D01"].updated_at += std::chrono::minutes(1);
  auto changed = runs.Release(ctx::Background(), Nord(), loaded,
                              Call(approvals::Method::kInternal, "richtig"));
  EXPECT_EQ(FaultCode(changed.error()), "batch.release_changed_under_signature");
  EXPECT_EQ(Stored("K-D01").status, Status::kOpen);

  store_.runs["K-D02"] = fixtures::ReleasedRun("K", 2);
  auto twice = runs.Release(ctx::Background(), Nord(), Stored("K-D02"),
                            Call(approvals::Method::kInternal, "richtig"));
  EXPECT_EQ(FaultCode(twice.error()), "batch.already_released");
}

TEST_F(RunsTest, ARemovalDecidesOnTheStoredRun) {
  const Runs runs = Over({});
  store_.runs["K-D01"] = fixtures::OpenRun("K", 1);
  store_.runs["K-D02"] = fixtures::ReleasedRun("K", 2);
  Batch signed_open = fixtures::ReleasedRun("K", 3);
  signed_open.status = Status::kOpen;
  store_.runs["K-D03"] = signed_open;
  const ctx::Context c = ctx::Background();
  EXPECT_TRUE(runs.Remove(c, Nord(), ParseNr("K-D01").value()));
  EXPECT_FALSE(store_.runs.contains("K-D01"));
  for (const char* nr : {"K-D02", "K-D03"}) {
    SCOPED_TRACE(nr);
    EXPECT_EQ(FaultCode(runs.Remove(c, Nord(), ParseNr(nr).value()).error()),
              "batch.already_released");
    EXPECT_TRUE(store_.runs.contains(nr));
  }
  EXPECT_EQ(FaultCode(runs.Remove(c, Nord(), ParseNr("K-D09").value()).error()), "batch.not_found");
}

TEST_F(RunsTest, ACollectiveReleaseApprovesOnceAndReportsEachRun) {
  const Runs runs = Over({&passwords_, &sign_ins_});
  store_.runs["K-D01"] = fixtures::OpenRun("K", 1);
  store_.runs["K-D03"] = fixtures::OpenRun("K", 3);
  auto result = runs.ReleaseAll(ctx::Background(), Nord(), {"K-D01", "K-D02", "K-D03"},
                                Call(approvals::Method::kInternal, "richtig"));
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->signed_count, 2);
  EXPECT_EQ(result->failed_count, 1);
  ASSERT_EQ(result->outcomes.size(), 3u);
  EXPECT_FALSE(result->outcomes[1].ok);
  EXPECT_EQ(Stored("K-D03").status, Status::kReleased);
  EXPECT_EQ(attempt_.outcome, "approved");

  store_.runs["K-D04"] = fixtures::OpenRun("K", 4);
  auto refused = runs.ReleaseAll(ctx::Background(), Nord(), {"K-D04"},
                                 Call(approvals::Method::kInternal, "falsch"));
  EXPECT_EQ(FaultCode(refused.error()), "auth.invalid_credentials");
  EXPECT_EQ(Stored("K-D04").status, Status::kOpen);
}

}  // namespace
}  // namespace kalvento::domain::batchproduction
