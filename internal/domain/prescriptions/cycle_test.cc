/*
 * Drives RunCycle against a scripted source that records refreshes and writes, and checks the
 * counted reasons and the written ids. The fixture's defaults let a cycle succeed, with one
 * product of 10 g, a source that is its own refresher and a marker that counts its calls, so a
 * test sets only what it is about. The source and the marker count outlive a single Run, which is
 * why tests clear the writes between two runs. Reservations do not carry over, as each cycle
 * starts with none.
 */
#include "internal/domain/prescriptions/cycle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/prescriptions/prescriptions_test_support.h"

namespace kalvento::domain::prescriptions {
namespace {

using fixtures::Line;
using fixtures::Pharmacy;
using fixtures::Product;
using fixtures::Rx;

// A fixed instant lets a summary's start time be compared exactly.
const clock::Instant kStart =
    clock::Instant(std::chrono::sys_days(std::chrono::year(2025) / 3 / 7));

class CycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_->catalog = {Product("flower", "100", "Flower", "10")};
    options_.tenant = Pharmacy();
    options_.source = source_;
    // A raw pointer to the object that source_ keeps alive, so a refresh changes the very data the
    // cycle reads next.
    options_.refresher = source_.get();
    // The blanks around the id are deliberate: the mail test expects them trimmed in the write.
    options_.mail_template_id = " PRESCRIPTION_STATUS_CONFIRMED ";
    options_.audit_marker = [this](const ctx::Context&) -> errs::Result<void> {
      // The count shows how many candidates got as far as the write.
      ++markers_;
      if (marker_error_) return errs::Fail(marker_error_);
      return {};
    };
    options_.now = [] { return kStart; };
  }

  CycleSummary Run() {
    auto summary = RunCycle(ctx_, options_);
    EXPECT_TRUE(summary) << summary.error().Message();
    // EXPECT does not stop a helper that returns a value, so an empty summary stands in after a
    // failure.
    return summary.value_or(CycleSummary{});
  }

  // Lists the ids of the attempted writes in order, including those the source answered with an
  // error.
  std::vector<std::string> Written() const {
    std::vector<std::string> out;
    for (const StatusUpdate& u : source_->writes) out.push_back(u.prescription_id);
    return out;
  }

  ctx::Context ctx_ = ctx::Background();
  std::shared_ptr<fixtures::RefreshingSource> source_ =
      std::make_shared<fixtures::RefreshingSource>();
  CycleOptions options_;
  int markers_ = 0;
  errs::Error marker_error_;
};

TEST_F(CycleTest, InvalidOptionsFailWithAnEmptySummary) {
  struct Case {
    const char* name;
    std::function<void(CycleOptions&)> change;
    // Null for the tenant case, where the joined cause is recognised by its error identity instead
    // of its text.
    const char* second_line;
  };
  const Case cases[] = {
      {"empty tenant", [](CycleOptions& o) { o.tenant = tenant::ID(); }, nullptr},
      {"no source", [](CycleOptions& o) { o.source = nullptr; }, "no source"},
      {"no clock", [](CycleOptions& o) { o.now = nullptr; }, "no clock"},
      {"no marker", [](CycleOptions& o) { o.audit_marker = nullptr; }, "no audit marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils a fresh copy, so exactly one option is wrong at a time.
    CycleOptions o = options_;
    c.change(o);
    auto got = RunCycle(ctx_, o);
    ASSERT_FALSE(got);
    const std::string text = got.error().Message();
    // The joined message has one error per line: the general misconfiguration first, then what is
    // missing.
    EXPECT_EQ(text.substr(0, text.find('\n')), "prescriptions: cycle is misconfigured");
    EXPECT_TRUE(errs::Is(got.error(), kErrCycleMisconfigured));
    if (c.second_line != nullptr) {
      EXPECT_EQ(text.substr(text.find('\n') + 1), c.second_line);
    } else {
      EXPECT_TRUE(errs::Is(got.error(), tenant::kErrInvalidIdentifier));
    }
  }
  // Invalid options must be caught before the source is touched.
  EXPECT_EQ(source_->prescription_reads, 0);
}

TEST_F(CycleTest, SourceThatCannotWriteUnattended) {
  // One set is in test mode and the other is not but names the demo mode; each must be enough to
  // rule out unattended writes.
  for (const Capabilities& caps : {Capabilities{.mode = "interim", .test_mode = true},
                                   Capabilities{.mode = "demo", .test_mode = false}}) {
    source_->caps = caps;
    const CycleSummary s = Run();
    // The start time is set even though the cycle ends before loading anything.
    EXPECT_EQ(s.at, kStart);
    EXPECT_EQ(s.found, 0);
    EXPECT_EQ(s.reasons, (ReasonCounts{{kReasonSourceUnsupported, 1}}));
  }
  EXPECT_EQ(source_->prescription_reads, 0);
}

TEST_F(CycleTest, AtMostTwentyWritesPerCycle) {
  // 1,000 g in stock keeps the 1 g lines from running short, so only the candidate limit can stop
  // them.
  source_->catalog = {Product("flower", "100", "Flower", "1000")};
  for (int i = 0; i < 25; ++i) {
    source_->prescriptions.push_back(Rx("rx" + std::to_string(i), {Line("100", "1")}));
  }
  // Comes last, when the limit is already reached, and must still count as empty rather than as
  // over the limit.
  source_->prescriptions.push_back(Rx("empty", {}));
  const CycleSummary s = Run();
  // 26 found split into 20 accepted, 5 over the limit and 1 empty.
  EXPECT_EQ(s.found, 26);
  EXPECT_EQ(s.accepted, 20);
  EXPECT_EQ(s.reasons, (ReasonCounts{{kReasonAccepted, 20},
                                     {kReasonPrescriptionEmpty, 1},
                                     {kReasonPrescriptionLimitExceeded, 5}}));
  ASSERT_EQ(source_->writes.size(), 20u);
  EXPECT_EQ(source_->writes.back().prescription_id, "rx19");
  EXPECT_EQ(markers_, 20);
  // One refresh serves the whole cycle, not one per candidate.
  EXPECT_EQ(source_->refreshes, 1);
}

TEST_F(CycleTest, ReservationsOfTheRun) {
  // Each 6 g fits the 10 g alone, so both become candidates; after the first is confirmed only 4 g
  // remain for the second.
  source_->prescriptions = {Rx("first", {Line("100", "6")}), Rx("second", {Line("100", "6")})};
  CycleSummary s = Run();
  EXPECT_EQ(s.reasons, (ReasonCounts{{kReasonAccepted, 1}, {kReasonStockInsufficient, 1}}));
  EXPECT_EQ(Written(), std::vector<std::string>{"first"});

  // An unconfirmed write reserves nothing.
  source_->writes.clear();
  source_->prescriptions = {Rx("first", {Line("100", "6")}), Rx("second", {Line("100", "6")})};
  source_->write = [](const StatusUpdate& u) -> errs::Result<StatusUpdateResult> {
    if (u.prescription_id == "first") {
      // The source claims an update but reports the old status, so the first 6 g stay free and the
      // second prescription is accepted.
      return StatusUpdateResult{.cache_pending = false, .updated = true, .status = kStatusNew};
    }
    return StatusUpdateResult{.cache_pending = false, .updated = true, .status = u.status};
  };
  s = Run();
  EXPECT_EQ(s.accepted, 1);
  EXPECT_EQ(s.reasons, (ReasonCounts{{kReasonAccepted, 1}, {kReasonAcceptanceNotConfirmed, 1}}));
  EXPECT_EQ(Written(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(CycleTest, FailedRefreshCountsEveryCandidate) {
  // "bad" names an unknown product and drops out in preselection, which leaves three candidates to
  // count as failed.
  source_->prescriptions = {Rx("a", {Line("100", "1")}), Rx("b", {Line("100", "1")}),
                            Rx("c", {Line("100", "1")}), Rx("bad", {Line("999", "1")})};
  source_->refresh_error = errs::New("dashboard: refresh failed");
  CycleSummary s = Run();
  EXPECT_EQ(s.accepted, 0);
  EXPECT_EQ(s.reasons,
            (ReasonCounts{{kReasonProductUnmatched, 1}, {kReasonRevalidationFailed, 3}}));
  EXPECT_TRUE(source_->writes.empty());

  // A refresh ended by cancellation counts once.
  source_->refresh_error = errs::Errorf("dashboard: %w", ctx::kCanceled);
  s = Run();
  // One instead of three: the cancellation is recognised inside the wrapped error and counted for
  // the cycle, while the unmatched count was made before the refresh.
  EXPECT_EQ(s.reasons, (ReasonCounts{{kReasonCancelled, 1}, {kReasonProductUnmatched, 1}}));
}

TEST_F(CycleTest, ChangesBetweenTheReads) {
  source_->prescriptions = {Rx("elsewhere", {Line("100", "1")}), Rx("moved", {Line("100", "1")}),
                            Rx("stays", {Line("100", "1")})};
  source_->prescriptions[1].telemediziner = "Allowed Clinic";
  options_.gate =
      GateSettings{.mode = std::string(kModeAllowListed), .allow_list = {"allowed clinic"}};
  source_->prescriptions[0].telemediziner = "Allowed Clinic";
  source_->prescriptions[2].telemediziner = "Allowed Clinic";
  // Runs between preselection and acceptance, so all three start as candidates and two are changed
  // before their second check. The first is no longer new and ends as stale; the second now has a
  // provider outside the list.
  source_->on_refresh = [this] {
    source_->prescriptions[0].status = kStatusConfirmed;  // confirmed on the platform
    source_->prescriptions[1].telemediziner = "Other Clinic";
  };
  const CycleSummary s = Run();
  EXPECT_EQ(s.reasons, (ReasonCounts{{kReasonAccepted, 1},
                                     {kReasonPrescriptionStale, 1},
                                     {kReasonProviderNotAllowed, 1}}));
  EXPECT_EQ(Written(), std::vector<std::string>{"stays"});
}

TEST_F(CycleTest, ColdCacheRefreshesOnceOnTheFirstRead) {
  source_->prescriptions = {Rx("a", {Line("100", "1")})};
  source_->cold_prescriptions = true;
  const CycleSummary s = Run();
  EXPECT_EQ(s.accepted, 1);
  // The first load has already refreshed, so the cycle must not refresh again before writing.
  EXPECT_EQ(source_->refreshes, 1);

  // Without a refresher nothing can be read.
  auto plain = std::make_shared<fixtures::ScriptedSource>();
  plain->cold_catalog = true;
  plain->prescriptions = source_->prescriptions;
  options_.source = plain;
  options_.refresher = nullptr;
  // The first load itself fails, so this is one count for the cycle, made before any candidate
  // exists.
  EXPECT_EQ(Run().reasons, (ReasonCounts{{kReasonAcceptanceFailed, 1}}));
}

// A source that could refresh but was not named to is never asked: its
// candidates fail revalidation and nothing is written.
TEST_F(CycleTest, AnUnnamedRefresherIsNotUsed) {
  source_->prescriptions = {Rx("a", {Line("100", "1")})};
  options_.refresher = nullptr;
  // Loading works here because nothing is cold; the failure comes at the refresh before writing
  // and is counted per candidate, here one.
  EXPECT_EQ(Run().reasons, (ReasonCounts{{kReasonRevalidationFailed, 1}}));
  EXPECT_EQ(source_->refreshes, 0);
  EXPECT_TRUE(Written().empty());
}

TEST_F(CycleTest, MailOfTheConfirmation) {
  source_->prescriptions = {Rx("a", {Line("100", "1")})};
  source_->prescriptions[0].vododedi_products = {{.id = "p1", .url = "", .vododedi_id = ""}};
  Run();
  ASSERT_EQ(source_->writes.size(), 1u);
  // The whole update is compared, so it also shows that with no mail option set both recipients
  // are on, and that subject and text stay absent.
  EXPECT_EQ(source_->writes[0],
            (StatusUpdate{.prescription_id = "a",
                          .status = kStatusConfirmed,
                          .mail = MailPolicy{.to_customer = true, .bcc_pharmacy = true},
                          .mail_template_id = "PRESCRIPTION_STATUS_CONFIRMED",
                          .mail_subject = std::nullopt,
                          .mail_text = std::nullopt,
                          .order_products = {{"p1"}}}));

  // The pharmacy's copy alone is no mail.
  source_->writes.clear();
  source_->prescriptions = {Rx("b", {Line("100", "1")})};
  options_.mail = MailPolicy{.to_customer = false, .bcc_pharmacy = true};
  // Set on purpose: with the patient's mail off, subject and template must be dropped along with
  // the policy, even though both are configured.
  options_.mail_subject = "Betreff";
  Run();
  ASSERT_EQ(source_->writes.size(), 1u);
  EXPECT_FALSE(source_->writes[0].mail.has_value());
  EXPECT_EQ(source_->writes[0].mail_template_id, "");
  EXPECT_FALSE(source_->writes[0].mail_subject.has_value());
}

TEST_F(CycleTest, FailuresOfOneCandidateDoNotStopTheCycle) {
  source_->prescriptions = {Rx("marker", {Line("100", "1")}), Rx("write", {Line("100", "1")}),
                            Rx("ok", {Line("100", "1")})};
  options_.audit_marker = [this](const ctx::Context&) -> errs::Result<void> {
    // Only the first call fails, which hits the candidate "marker"; it is never written and so is
    // missing from the ids below.
    if (++markers_ == 1) return errs::Fail(errs::New("audit: down"));
    return {};
  };
  source_->write = [](const StatusUpdate& u) -> errs::Result<StatusUpdateResult> {
    // The attempt is recorded before it fails, so "write" appears among the written ids although
    // it was not accepted.
    if (u.prescription_id == "write") return errs::Fail(errs::New("dashboard: 500"));
    return StatusUpdateResult{.cache_pending = false, .updated = true, .status = u.status};
  };
  const CycleSummary s = Run();
  EXPECT_EQ(s.reasons,
            (ReasonCounts{
                {kReasonAccepted, 1}, {kReasonAcceptanceFailed, 1}, {kReasonAuditUnavailable, 1}}));
  EXPECT_EQ(Written(), (std::vector<std::string>{"write", "ok"}));
}

TEST_F(CycleTest, CancellationDuringTheWritesCountsOnceAndKeepsEarlierAcceptances) {
  source_->catalog = {Product("flower", "100", "Flower", "100")};
  source_->prescriptions = {Rx("a", {Line("100", "1")}), Rx("b", {Line("100", "1")}),
                            Rx("c", {Line("100", "1")})};
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  ctx_ = c;
  source_->write = [&cancel](const StatusUpdate& u) -> errs::Result<StatusUpdateResult> {
    // Cancels while the first write is under way, yet the write still reports success, so "a" has
    // to count as accepted.
    cancel();
    return StatusUpdateResult{.cache_pending = false, .updated = true, .status = u.status};
  };
  const CycleSummary s = Run();
  EXPECT_EQ(s.found, 3);
  EXPECT_EQ(s.accepted, 1);
  // The check before "b" finds the context done and ends the loop, so "c" is not counted: three
  // found, but only two counts.
  EXPECT_EQ(s.reasons, (ReasonCounts{{kReasonAccepted, 1}, {kReasonCancelled, 1}}));
  EXPECT_EQ(Written(), std::vector<std::string>{"a"});
}

TEST_F(CycleTest, SummaryCountsOnlyAcceptanceReasons) {
  CycleSummary s;
  // A reason outside automatic acceptance is dropped, just like the unknown text below; only the
  // test-mode reason is kept.
  s.Count(kReasonConfirmed);
  s.Count(Reason("nonsense"));
  s.Count(kReasonTestMode);
  EXPECT_EQ(s.reasons, (ReasonCounts{{kReasonTestMode, 1}}));
}

}  // namespace
}  // namespace kalvento::domain::prescriptions
