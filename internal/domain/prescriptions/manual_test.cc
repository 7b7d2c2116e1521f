/*
 * Drives the manual service through a refreshable scripted source and a scripted lease, and
 * compares whole outcomes with expected ones. The fixture's service uses one source object both
 * for reading and as refresher; tests switch flags or callbacks on it and then look at the
 * recorded writes, refreshes and lease names. State carries over within a test, so the order of
 * its steps matters. Some tests build a second service that lacks a source, lease or refresher to
 * show what is refused without it.
 */
#include "internal/domain/prescriptions/manual.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/domain/prescriptions/request_error.h"

namespace kalvento::domain::prescriptions {
namespace {

using fixtures::Line;
using fixtures::NamedLine;
using fixtures::Pharmacy;
using fixtures::Product;
using fixtures::Rx;

// Spells the status out instead of using the constant, so a change of the constant's text is
// noticed here.
Outcome Failed(std::string id, std::string_view reason) {
  return Outcome{.prescription_id = std::move(id), .status = "failed", .reason = reason};
}
// Expects a pending cache because the scripted source's default answer reports one; tests with
// their own write callback choose that value themselves.
Outcome Written(std::string id, std::string_view status, std::string_view reason) {
  return Outcome{.cache_pending = true,
                 .prescription_id = std::move(id),
                 .ok = true,
                 .status = std::string(status),
                 .reason = reason};
}

class ManualServiceTest : public ::testing::Test {
 protected:
  // The numbers are chosen for conflict: 10 in stock and 6 wanted by each prescription. Either one
  // fits alone, but together they need 12.
  void SetUp() override {
    source_->catalog = {Product("flower", "100", "Lemon Haze Kush", "10")};
    source_->prescriptions = {Rx("a", {Line("100", "6")}), Rx("b", {Line("100", "6")})};
  }

  std::vector<Outcome> Confirm(const std::vector<std::string>& ids,
                               const std::optional<MailOptions>& mail = std::nullopt) {
    auto got = service_.Confirm(ctx_, Pharmacy(), ids, mail);
    // A fatal assertion cannot be used in a function that returns a value, so a failed call is
    // recorded and gives an empty list, which then fails the caller's comparison too.
    EXPECT_TRUE(got) << got.error().Message();
    return got.value_or(std::vector<Outcome>{});
  }

  ctx::Context ctx_ = ctx::Background();
  // The source and the lease must be declared before the service, whose initializer reads both;
  // members are set up in the order of their declaration.
  std::shared_ptr<fixtures::RefreshingSource> source_ =
      std::make_shared<fixtures::RefreshingSource>();
  std::shared_ptr<fixtures::ScriptedLease> lease_ = std::make_shared<fixtures::ScriptedLease>();
  ManualService service_{.source = source_, .refresher = source_.get(), .lease = lease_};
};

TEST_F(ManualServiceTest, RequestFaults) {
  // The target is checked before the tenant.
  for (const char* target : {"confirmed", "Canceled", ""}) {
    // The default tenant is invalid as well, so getting a fault for the status field proves which
    // check comes first. "Canceled" fails because the target is compared with its case.
    auto got = service_.SetStatus(ctx_, tenant::ID(), {"a"}, target);
    ASSERT_FALSE(got);
    auto fault = FindRequestError(got.error());
    ASSERT_NE(fault, nullptr) << got.error().Message();
    EXPECT_EQ(fault->field, "status");
    EXPECT_EQ(fault->code, apperr::Code("validation.out_of_range"));
  }
  auto tenant = service_.Confirm(ctx_, tenant::ID(), {"a"});
  ASSERT_FALSE(tenant);
  // The joined error must answer to both of its parts, the general misconfiguration and the
  // tenant's own fault.
  EXPECT_TRUE(errs::Is(tenant.error(), kErrCycleMisconfigured));
  EXPECT_TRUE(errs::Is(tenant.error(), tenant::kErrInvalidIdentifier));
  // Ids that differ only in case count as duplicates within one request, and the fault names the
  // second one's position, 1.
  auto ids = service_.Check(ctx_, Pharmacy(), {"a", "A"});
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().Message(),
            "prescriptions: validation.not_unique (prescriptionIds[1], limit 0)");
  auto list = ManualService{}.List(ctx_, Pharmacy());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Message(), "prescriptions: cycle is misconfigured\nno source");
}

TEST_F(ManualServiceTest, SourceGate) {
  source_->caps.test_mode = true;
  // The id " a " comes back as "a", so outcomes carry the normalized id.
  EXPECT_EQ(Confirm({" a ", "b"}), (std::vector<Outcome>{
                                       {false, "a", false, "simulated", kReasonTestMode, true},
                                       {false, "b", false, "simulated", kReasonTestMode, true},
                                   }));
  // The gate answers before the boundary is entered, so a simulated call neither takes the lease
  // nor reaches the source's write.
  EXPECT_TRUE(lease_->names.empty());
  EXPECT_TRUE(source_->writes.empty());

  // An unfamiliar mode is refused for writes even with test mode off.
  source_->caps = Capabilities{.mode = "other", .test_mode = false};
  auto set = service_.SetStatus(ctx_, Pharmacy(), {"a"}, "complete");
  EXPECT_EQ(set.value(), std::vector<Outcome>{Failed("a", kReasonSourceUnsupported)});

  // Without a source both calls still succeed as calls and put the reason on each id.
  const ManualService sourceless{.source = nullptr, .lease = lease_};
  EXPECT_EQ(sourceless.Confirm(ctx_, Pharmacy(), {"a"}).value(),
            std::vector<Outcome>{Failed("a", kReasonSourceUnavailable)});
  EXPECT_EQ(sourceless.Check(ctx_, Pharmacy(), {"a"}).value(),
            (std::vector<PrescriptionCheck>{{.prescription_id = "a",
                                             .found = false,
                                             .reason = kReasonSourceUnavailable,
                                             .items = {}}}));
}

TEST_F(ManualServiceTest, LeaseBoundary) {
  lease_->held_elsewhere = true;
  EXPECT_EQ(Confirm({"a", "b"}), (std::vector<Outcome>{Failed("a", kReasonLeaseUnavailable),
                                                       Failed("b", kReasonLeaseUnavailable)}));
  lease_->held_elsewhere = false;
  // A lease that fails and one held by someone else give the same reason; staff see no difference.
  lease_->error = errs::New("lease: read failed");
  EXPECT_EQ(service_.Cancel(ctx_, Pharmacy(), {"a"}).value(),
            std::vector<Outcome>{Failed("a", kReasonLeaseUnavailable)});
  EXPECT_TRUE(source_->writes.empty());
  // Both refused attempts asked for the lease by the shared name, which other writers must use too
  // for the exclusion to work.
  EXPECT_EQ(lease_->names,
            (std::vector<std::string>{std::string(kLeaseName), std::string(kLeaseName)}));
  const ManualService leaseless{.source = source_, .refresher = source_.get(), .lease = nullptr};
  EXPECT_EQ(leaseless.Confirm(ctx_, Pharmacy(), {"a"}).value(),
            std::vector<Outcome>{Failed("a", kReasonLeaseUnavailable)});

  // Writes to the demonstration source take no lease.
  source_->caps.mode = "demo";
  // The service without a lease was refused just above, so success here comes from the demo mode
  // alone.
  EXPECT_EQ(leaseless.Confirm(ctx_, Pharmacy(), {"a"}).value(),
            std::vector<Outcome>{Written("a", "confirmed", kReasonConfirmed)});
}

TEST_F(ManualServiceTest, ConfirmReservesStockWithinTheCall) {
  // After "a" takes 6 of 10, only 4 remain for "b". The unknown id fails by itself and does not
  // spoil the rest of the call.
  EXPECT_EQ(Confirm({"a", "b", "gone"}),
            (std::vector<Outcome>{Written("a", "confirmed", kReasonConfirmed),
                                  Failed("b", kReasonStockInsufficient),
                                  Failed("gone", kReasonPrescriptionStale)}));
  // One refresh serves the whole call, not one per prescription.
  EXPECT_EQ(source_->refreshes, 1);
  ASSERT_EQ(source_->writes.size(), 1u);
  // No options were given, so the write carries the default mail to both recipients.
  EXPECT_EQ(source_->writes[0].mail, (MailPolicy{.to_customer = true, .bcc_pharmacy = true}));
  EXPECT_EQ(source_->writes[0].order_products, std::vector<OrderProduct>{{"vp-a"}});

  // A write the platform does not confirm reserves nothing.
  source_->writes.clear();
  // Puts both prescriptions back as they were, so the first call's write cannot influence this
  // one.
  source_->prescriptions = {Rx("a", {Line("100", "6")}), Rx("b", {Line("100", "6")})};
  source_->write = [](const StatusUpdate& u) -> errs::Result<StatusUpdateResult> {
    if (u.prescription_id == "a") {
      // The answer reports an update, but to a status nobody asked for, so it must not count as
      // confirmed.
      return StatusUpdateResult{.cache_pending = false, .updated = true, .status = "canceled"};
    }
    return StatusUpdateResult{.cache_pending = false, .updated = true, .status = u.status};
  };
  const auto out = Confirm({"a", "b"}, MailOptions{.policy = MailPolicy{}});
  EXPECT_EQ(out[0], Failed("a", kReasonAcceptanceNotConfirmed));
  // This is the proof that nothing was reserved: had "a" kept its 6, "b" would lack stock.
  EXPECT_TRUE(out[1].ok);
  // An explicit policy without recipients replaces the default and leaves the update without mail.
  EXPECT_FALSE(source_->writes[0].mail.has_value());
}

TEST_F(ManualServiceTest, ConfirmMatchesNamesByTokensAndNamesTheUpdateSent) {
  // The platform's id carries blanks: a success names the id written, a
  // failure the id requested.
  source_->prescriptions = {Rx(" t ", {NamedLine("Kush Lemon", "1")})};
  // The line names "Kush Lemon" while the product is "Lemon Haze Kush", so word order and a
  // left-out word do not prevent the match.
  EXPECT_EQ(Confirm({"t"}), std::vector<Outcome>{Written(" t ", "confirmed", kReasonConfirmed)});
  source_->prescriptions = {Rx(" t ", {NamedLine("Kush Lemon", "1")})};
  source_->write = [](const StatusUpdate&) -> errs::Result<StatusUpdateResult> {
    // A cancellation during the write itself is reported as a failed acceptance, unlike one during
    // loading or refreshing.
    return errs::Fail(errs::Errorf("dashboard: %w", ctx::kCanceled));
  };
  EXPECT_EQ(Confirm({"t"}), std::vector<Outcome>{Failed("t", kReasonAcceptanceFailed)});
}

TEST_F(ManualServiceTest, ConfirmRevalidates) {
  // Nothing found: no refresh, no write.
  EXPECT_EQ(Confirm({"x"}), std::vector<Outcome>{Failed("x", kReasonPrescriptionStale)});
  // The first load already shows that the id is missing, so the platform is not asked again.
  EXPECT_EQ(source_->refreshes, 0);

  // Gone after the revalidation.
  source_->on_refresh = [this] { source_->prescriptions.erase(source_->prescriptions.begin()); };
  // The hook removes the first prescription, "a", during the refresh. It is thus found by the
  // first load and missing from the second, and must not be written from the older data.
  EXPECT_EQ(Confirm({"a"}), std::vector<Outcome>{Failed("a", kReasonPrescriptionStale)});

  // From here "b" is the one prescription left; it is found by the first load, so the refresh is
  // reached and its error decides the reason.
  source_->refresh_error = errs::New("dashboard: down");
  EXPECT_EQ(Confirm({"b"}), std::vector<Outcome>{Failed("b", kReasonRevalidationFailed)});
  // The cancellation is wrapped in another error and must still be recognized.
  source_->refresh_error = errs::Errorf("dashboard: %w", ctx::kCanceled);
  EXPECT_EQ(Confirm({"b"}), std::vector<Outcome>{Failed("b", kReasonCancelled)});
  EXPECT_TRUE(source_->writes.empty());

  // A source that could refresh but was not named to is not asked, and
  // nothing is written on data the platform did not just confirm.
  source_->refresh_error = {};
  // Left in place, the hook would remove "b" on a refresh and blur what the next step shows.
  source_->on_refresh = nullptr;
  source_->refreshes = 0;
  // The source is the same refreshable object, but the service has no refresher set, and the
  // loaded data alone is not enough to confirm.
  const ManualService unnamed{.source = source_, .lease = lease_};
  EXPECT_EQ(unnamed.Confirm(ctx_, Pharmacy(), {"b"}).value(),
            std::vector<Outcome>{Failed("b", kReasonRevalidationFailed)});
  EXPECT_EQ(source_->refreshes, 0);
  EXPECT_TRUE(source_->writes.empty());
}

TEST_F(ManualServiceTest, SetStatusWritesWhatThePlatformDecides) {
  // A copy to the pharmacy alone is enough for the mail fields to be filled.
  const MailOptions bcc_only{.policy = MailPolicy{.to_customer = false, .bcc_pharmacy = true},
                             .template_id = "  T1 ",
                             .subject = std::nullopt,
                             .text = "Text"};
  // The id "unknown" is not among the source's prescriptions and is still sent, ahead of "a" as
  // requested.
  auto got = service_.SetStatus(ctx_, Pharmacy(), {"unknown", "a"}, "complete", bcc_only);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<Outcome>{Written("unknown", "complete", kReasonComplete),
                                        Written("a", "complete", kReasonComplete)}));
  ASSERT_EQ(source_->writes.size(), 2u);
  // The template id arrives trimmed, the missing subject stays missing, and no order products are
  // sent, as those belong to confirmations.
  EXPECT_EQ(source_->writes[0], (StatusUpdate{.prescription_id = "unknown",
                                              .status = "complete",
                                              .mail = bcc_only.policy,
                                              .mail_template_id = "T1",
                                              .mail_subject = std::nullopt,
                                              .mail_text = "Text",
                                              .order_products = {}}));
  source_->writes.clear();
  source_->write = [](const StatusUpdate&) -> errs::Result<StatusUpdateResult> {
    return errs::Fail(errs::New("dashboard: 500"));
  };
  EXPECT_EQ(service_.Cancel(ctx_, Pharmacy(), {"b"}).value(),
            std::vector<Outcome>{Failed("b", kReasonAcceptanceFailed)});
  // The write is recorded even though it failed, which lets the test see that a cancellation
  // carries no mail.
  EXPECT_FALSE(source_->writes[0].mail.has_value());
}

TEST_F(ManualServiceTest, CheckAndList) {
  // One line matches a product by its words, the other has a number the catalogue lacks, so a
  // single prescription gives both kinds of verdict.
  source_->prescriptions.push_back(Rx("c", {NamedLine("Haze Lemon", "2"), Line("999", "1")}));
  Prescription pending = Rx("p", {});
  pending.status_pending = true;
  source_->prescriptions.push_back(pending);
  auto got = service_.Check(ctx_, Pharmacy(), {"c", "p"});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  // Found speaks of the prescription alone; the unmatched second line shows up in its own verdict.
  EXPECT_TRUE((*got)[0].found);
  ASSERT_EQ((*got)[0].items.size(), 2u);
  EXPECT_EQ((*got)[0].items[0].catalog_id, "flower");
  EXPECT_EQ((*got)[0].items[1].reason, Reason(kReasonProductUnmatched));
  // The pending prescription exists in the source but is not new, so a check treats it like a
  // missing one.
  EXPECT_EQ((*got)[1], (PrescriptionCheck{.prescription_id = "p",
                                          .found = false,
                                          .reason = kReasonPrescriptionStale,
                                          .items = {}}));
  // A cold cache is not refreshed by a check.
  source_->cold_catalog = true;
  // Check loads without a refresher, so it reports the cold catalogue on the id and goes no
  // further.
  EXPECT_EQ(service_.Check(ctx_, Pharmacy(), {"c"}).value()[0].reason,
            Reason(kReasonCatalogUnavailable));
  EXPECT_EQ(source_->refreshes, 0);

  // The catalogue is still cold here, and listing works because it needs only the prescriptions.
  auto list = service_.List(ctx_, Pharmacy());
  ASSERT_TRUE(list);
  // These are "a" and "b" from the set-up plus "c" and "p" added above.
  EXPECT_EQ(list->size(), 4u);  // pending ones included
  EXPECT_TRUE(lease_->names.empty());
}

}  // namespace
}  // namespace kalvento::domain::prescriptions
