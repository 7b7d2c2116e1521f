/*
 * Runs ApplyShowcase against settings kept in PostgreSQL and checks its outcome, what it logs and
 * whether test_mode reached the store. A test first arranges the evidence (nothing, a weighing
 * record or staff accounts), then applies a config built by Asked and reads the flag back through
 * the same settings service. Log handler and services are built anew for each test, so captured
 * lines never carry over. Of the cases here, only the pharmacy without records or accounts is
 * switched.
 */
#include "internal/services/showroom/showcase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/settings/service.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/weighing/weighing_test_support.h"

namespace kalvento::showroom {
namespace {

using repository::weighing::fixtures::Nord;
using repository::weighing::fixtures::Weighing;

// The showroom as the start applies it, over PostgreSQL.
class ApplyShowcaseTest : public repository::weighing::fixtures::WeighingStoreTest {
 protected:
  void SetUp() override {
    WeighingStoreTest::SetUp();
    // A skipped or failed base set-up must end here, because st_ is dereferenced on the next line.
    if (IsSkipped() || HasFatalFailure()) return;
    settings_repo_ = std::make_shared<repository::settings::Repository>(*st_);
    service_ = std::make_shared<domain::settings::Service>(
        std::make_shared<repository::settings::ServiceStore>(settings_repo_));
  }

  static config::Config Asked(bool showcase, std::string pharmacy = "nord") {
    config::Config inner;
    inner.showcase_mode = showcase;
    inner.integrations.pharmacy = std::move(pharmacy);
    return inner;
  }

  ShowcaseOutcome Apply(const config::Config& config,
                        std::shared_ptr<domain::settings::Service> service) {
    return ApplyShowcase(ctx_, st_, std::move(service), logx::Logger(log_), config);
  }

  // A failed load reads as false, the same as a stored flag that is off.
  bool Switched() {
    auto s = service_->Load(ctx_, Nord());
    return s && s->test_mode;
  }

  // The text goes into the document as raw JSON, unescaped, so a test can choose the shape as well
  // as the content: "[]" stores {"users":[]}.
  void PutUsers(std::string_view users) {
    PutRaw(Nord(), store::ParseCollection("settings").value(), "settings",
           std::string(R"({"users":)") + std::string(users) + "}");
  }

  std::shared_ptr<repository::settings::Repository> settings_repo_;
  std::shared_ptr<domain::settings::Service> service_;
  const std::shared_ptr<logx::CaptureHandler> log_ = std::make_shared<logx::CaptureHandler>();
};

TEST_F(ApplyShowcaseTest, NotAskedOrWithoutAPharmacyNothingIsStored) {
  const ShowcaseOutcome off = Apply(Asked(false), service_);
  EXPECT_FALSE(off.applied);
  EXPECT_EQ(off.reason, "not_requested");
  EXPECT_TRUE(log_->Lines().empty());

  for (const char* pharmacy : {"", "Nicht Gültig"}) {
    SCOPED_TRACE(pharmacy);
    // Both rounds share one handler and compare its whole content, so the line of the first round
    // has to go before the second.
    log_->Clear();
    const ShowcaseOutcome none = Apply(Asked(true, pharmacy), service_);
    EXPECT_FALSE(none.applied);
    EXPECT_EQ(none.reason, "evidence_unavailable");
    EXPECT_EQ(log_->Lines(),
              std::vector<std::string>{
                  "level=WARN msg=\"showcase: NICHT aktiviert \u2014 KALVENTO_SHOWCASE_MODE ist "
                  "gesetzt, aber KALVENTO_PHARMACY nennt keinen g\u00fcltigen Mandanten\""});
  }
  EXPECT_FALSE(Switched());
}

TEST_F(ApplyShowcaseTest, OneProtocolRecordIsRealData) {
  ASSERT_TRUE(repo_->Append(ctx_, Nord(), false, Weighing("AB-1")));
  const ShowcaseOutcome refused = Apply(Asked(true), service_);
  EXPECT_FALSE(refused.applied);
  EXPECT_EQ(refused.reason, "real_data_present");
  ASSERT_EQ(log_->Lines().size(), 1u);
  // The refusal names its evidence in quelle: Protokolle for a weighing record, Konten for staff
  // accounts.
  EXPECT_NE(log_->Lines()[0].find("quelle=Protokolle"), std::string::npos) << log_->Lines()[0];
  EXPECT_FALSE(Switched());
}

TEST_F(ApplyShowcaseTest, StaffAccountsAreRealData) {
  PutUsers(R"({"u1":{},"u2":{},"u3":{}})");
  // Accounts are counted by the keys of the users object, so three empty objects already make 3.
  EXPECT_EQ(CountAccounts(ctx_, *settings_repo_, Nord()).value(), 3);
  const ShowcaseOutcome refused = Apply(Asked(true), service_);
  EXPECT_EQ(refused.reason, "real_data_present");
  ASSERT_EQ(log_->Lines().size(), 1u);
  EXPECT_NE(log_->Lines()[0].find("quelle=Konten"), std::string::npos) << log_->Lines()[0];
}

TEST_F(ApplyShowcaseTest, AnEmptyPharmacyIsSwitched) {
  EXPECT_EQ(CountAccounts(ctx_, *settings_repo_, Nord()).value(), 0);
  // A users value that is an empty array counts as no accounts, just like the missing document
  // before it.
  PutUsers("[]");
  EXPECT_EQ(CountAccounts(ctx_, *settings_repo_, Nord()).value(), 0);
  const ShowcaseOutcome on = Apply(Asked(true), service_);
  EXPECT_TRUE(on.applied);
  EXPECT_EQ(on.reason, "requested");
  EXPECT_TRUE(Switched());
  ASSERT_FALSE(log_->Lines().empty());
  EXPECT_NE(log_->Lines().back().find("mandant=nord"), std::string::npos) << log_->Lines().back();
}

TEST_F(ApplyShowcaseTest, WithoutASettingsServiceNothingCanBeStored) {
  // No record or account is stored, so the refusal comes from the absent service and not from real
  // data.
  const ShowcaseOutcome refused = Apply(Asked(true), nullptr);
  EXPECT_FALSE(refused.applied);
  EXPECT_EQ(refused.reason, "overrides_not_stored");
  ASSERT_FALSE(log_->Lines().empty());
  EXPECT_TRUE(log_->Lines().back().starts_with(
      "level=ERROR msg=\"showcase: die Demo-Einstellungen konnten nicht gespeichert werden\" "
      "fehler="))
      << log_->Lines().back();
  EXPECT_FALSE(Switched());
}

}  // namespace
}  // namespace kalvento::showroom
