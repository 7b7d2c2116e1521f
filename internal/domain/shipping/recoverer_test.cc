#include "internal/domain/shipping/recoverer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "internal/domain/shipping/error.h"
#include "internal/domain/shipping/shipping_test_support.h"

namespace kalvento::domain::shipping {
namespace {

using fixtures::DHLRequest;
using integrations::carrier::Fault;

constexpr std::string_view kPDF = "%PDF-1.4 stored";

// Answers by URL: ".../ok.pdf" a document, ".../html" a page, ".../slow"
// only when the context ends, anything else "404".
class ScriptedFetcher final : public LabelFetcher {
 public:
  errs::Result<std::string> FetchLabel(const ctx::Context& c, std::string_view url) override {
    ++calls;
    if (url.ends_with("/ok.pdf")) return std::string("%PDF-1.7 fetched");
    if (url.ends_with("/html")) return std::string("<html></html>");
    if (url.ends_with("/slow")) {
      if (c.WaitFor(std::chrono::seconds(12))) return errs::Fail(c.Err());
      return std::string("%PDF-1.7 late");
    }
    return errs::Fail(
        errs::New("carrier: the label document was not served: the carrier answered 404"));
  }
  std::atomic<int> calls = 0;
};

std::string CauseOf(const errs::Error& err) {
  auto e = FindError(err);
  return e && e->cause ? e->cause.Message() : "";
}

class RecovererTest : public fixtures::ShippingStoreTest {
 protected:
  Recoverer NewRecoverer(Coordinator* coordinator = nullptr,
                         std::chrono::nanoseconds limit = kDefaultRecoveryFetchLimit) {
    return Recoverer(fetcher_, labels_, recovery_, coordinator, limit);
  }
  std::shared_ptr<ScriptedFetcher> fetcher_ = std::make_shared<ScriptedFetcher>();
};

TEST_F(RecovererTest, RecoverDocument) {
  const Recoverer r = NewRecoverer(nullptr, std::chrono::milliseconds(50));
  const Label base{.order = "D-1", .tracking = "T1"};
  struct Case {
    const char* name;
    std::string pdf;
    std::string url;
    std::string cause;  // empty: recovered
    int fetches;
  };
  const Case cases[] = {
      {"valid stored document", std::string(kPDF), "", "", 0},
      {"oversized document is fetched again", "%PDF-" + std::string(11 << 20, 'x'),
       "https://carrier.test/ok.pdf", "", 1},
      {"no URL", "", "", "the label has no document URL; no new label was bought", 0},
      {"http", "", "http://carrier.test/ok.pdf",
       "the label URL is not HTTPS; no new label was bought", 0},
      {"https without host", "", "https:///ok.pdf",
       "the label URL is not HTTPS; no new label was bought", 0},
      {"404", "", "https://carrier.test/missing",
       "the label document could not be loaded again; no new label was bought", 1},
      {"slower than the limit", "", "HTTPS://carrier.test/slow",
       "the label document could not be loaded again; no new label was bought", 1},
      {"not a label", "", "https://carrier.test/html",
       "the loaded document is not a label; no new label was bought", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fetcher_->calls = 0;
    Label in = base;
    in.pdf = c.pdf;
    in.url = c.url;
    const DocumentRecovery got = r.RecoverDocument(ctx_, in);
    EXPECT_EQ(fetcher_->calls, c.fetches);
    if (c.cause.empty()) {
      EXPECT_FALSE(got.err) << got.err.Message();
      EXPECT_TRUE(got.label.pdf.starts_with("%PDF-"));
      if (c.fetches > 0) {
        EXPECT_EQ(got.label.pdf, "%PDF-1.7 fetched");
        EXPECT_EQ(got.label.filename, "D-1-dhl.pdf");
        EXPECT_EQ(got.label.content_type, "application/pdf");
      } else {
        EXPECT_EQ(got.label, in);
      }
      continue;
    }
    EXPECT_EQ(got.label, in);
    auto fault = FindError(got.err);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code.String(), "shipping.label_recovery_failed");
    EXPECT_EQ(fault->tracking, "T1");
    EXPECT_EQ(CauseOf(got.err), c.cause);
    EXPECT_TRUE(Paid(*fault));
  }
}

TEST_F(RecovererTest, RunStoresReceiptsAndReportsClaims) {
  ASSERT_TRUE(recovery_->Retain(ctx_, pharmacy_,
                                Label{.order = "R-1", .tracking = "T1", .pdf = std::string(kPDF)}));
  ASSERT_TRUE(recovery_->Retain(
      ctx_, pharmacy_,
      Label{.order = "R-2", .tracking = "T2", .url = "https://carrier.test/missing"}));
  ASSERT_TRUE(recovery_->Claim(ctx_, pharmacy_, "R-3", fixtures::kT0).value());

  auto report = NewRecoverer().RecoverPending(ctx_, pharmacy_);
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(*report, (RecoveryReport{.pending = 3,
                                     .recovered = 2,
                                     .without_document = 1,
                                     .failed = 0,
                                     .unresolved = 1,
                                     .unresolved_orders = {"R-3"}}));
  const auto left = Pending();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].order, "R-3");
  EXPECT_EQ(Stored("R-1").label.pdf, kPDF);
  EXPECT_TRUE(Stored("R-2").found);
  EXPECT_EQ(Stored("R-2").label.url, "https://carrier.test/missing");
}

TEST_F(RecovererTest, PaidLabelWithoutTrackingIsRecoveredNeverDiscarded) {
  // The carrier's answer was lost and the label could not be stored: the
  // receipt names no tracking number, URL or document.
  auto carrier = NewCarrier([](std::string_view) { return Fault::kAnswerLost; });
  auto labels = std::make_shared<fixtures::FlakyLabels>(labels_);
  labels->FailStore(true);
  auto coordinator = NewCoordinator(carrier, labels, recovery_, clock_.Func()).value();
  const Acquisition bought = coordinator->Acquire(ctx_, pharmacy_, DHLRequest("N-1"));
  ASSERT_TRUE(bought.outcome.recoverable) << bought.err.Message();

  const Recoverer r(fetcher_, labels_, recovery_, coordinator.get());
  clock_.Advance(std::chrono::hours(1));
  auto discard = r.DiscardClaim(ctx_, pharmacy_, "N-1", clock_.Now());
  ASSERT_FALSE(discard);
  EXPECT_TRUE(HasCode(discard.error(), "shipping.not_a_claim"));
  EXPECT_EQ(CauseOf(discard.error()),
            "this entry carries a receipt; it is finished by a recovery run and not discarded");

  auto report = r.RecoverPending(ctx_, pharmacy_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->recovered, 1);
  EXPECT_EQ(report->without_document, 1);
  EXPECT_EQ(coordinator->PendingKeys(), 0u);
  EXPECT_TRUE(Stored("N-1").label.unconfirmed);
  // The next purchase reads the stored label and buys nothing.
  const Acquisition again = coordinator->Acquire(ctx_, pharmacy_, DHLRequest("N-1"));
  EXPECT_TRUE(again.outcome.reused);
  EXPECT_EQ(carrier->calls(), 1);
}

TEST_F(RecovererTest, DiscardClaim) {
  const Recoverer r = NewRecoverer();
  ASSERT_TRUE(recovery_->Claim(ctx_, pharmacy_, "C-1", fixtures::kT0).value());
  auto young = r.DiscardClaim(ctx_, pharmacy_, "C-1",
                              fixtures::kT0 + std::chrono::minutes(9) + std::chrono::seconds(59));
  ASSERT_FALSE(young);
  EXPECT_TRUE(HasCode(young.error(), "shipping.claim_in_flight"));
  EXPECT_EQ(CauseOf(young.error()),
            "this claim may still be in its carrier round trip; try again once it has settled");
  auto future = r.DiscardClaim(ctx_, pharmacy_, "C-1", fixtures::kT0 - std::chrono::minutes(30));
  EXPECT_TRUE(!future && HasCode(future.error(), "shipping.claim_in_flight"));

  ASSERT_TRUE(r.DiscardClaim(ctx_, pharmacy_, "C-1", fixtures::kT0 + std::chrono::minutes(10)));
  EXPECT_TRUE(Pending().empty());
  // Nothing to discard is no fault.
  EXPECT_TRUE(r.DiscardClaim(ctx_, pharmacy_, "C-1", fixtures::kT0));

  ASSERT_TRUE(recovery_->Retain(ctx_, pharmacy_, Label{.order = "C-2", .tracking = "T9"}));
  auto receipt = r.DiscardClaim(ctx_, pharmacy_, "C-2", fixtures::kT0 + std::chrono::days(1));
  ASSERT_FALSE(receipt);
  EXPECT_TRUE(HasCode(receipt.error(), "shipping.not_a_claim"));
  EXPECT_EQ(FindError(receipt.error())->tracking, "T9");

  auto empty = r.DiscardClaim(ctx_, pharmacy_, "", fixtures::kT0);
  EXPECT_TRUE(!empty && HasCode(empty.error(), "validation.malformed"));
}

}  // namespace
}  // namespace kalvento::domain::shipping
