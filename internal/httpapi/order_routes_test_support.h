#pragma once

// The order routes' tests: the rooms harness (TLS, PostgreSQL, the lock
// registry and room configurations) with the shop's side stood in by
// fixtures: an order source, the office cache, details, lookup, documents,
// intake approvals, a search runner and a canceller.

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/orders/orders_test_support.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/workflow/policy.h"
#include "internal/httpapi/rooms_test_support.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi {

namespace ord = domain::orders;

// An approval the order needs and does not have yet.
inline ord::IntakeApproval RequiredApproval() {
  // Stored through FakeIntake::Set, this still lets a later approval through, because File looks
  // at approved and not at required.
  ord::IntakeApproval a;
  a.required = true;
  return a;
}

// The parse result is unwrapped unchecked, so pass only text that ParseOrderNumber accepts.
inline ord::OrderNumber Number(std::string_view text) {
  return ord::ParseOrderNumber(text).value();
}

// Tenant, instant and filter are ignored: whatever a test puts in rows comes back whole, so
// filtering has to be reflected in the rows themselves.
class FakeOffice final : public ord::OfficeReader {
 public:
  errs::Result<std::vector<ord::OfficeRow>> OfficeOrders(const ctx::Context&, const tenant::ID&,
                                                         clock::Instant,
                                                         const ord::OfficeFilter&) override {
    return rows;
  }
  std::vector<ord::OfficeRow> rows;
};

// Always succeeds and keeps only the number of calls, not the tenant they were for.
class CountingRefresher final : public ord::OfficeRefresher {
 public:
  errs::Result<void> InvalidateOffice(const ctx::Context&, const tenant::ID&) override {
    ++calls;
    return {};
  }
  int calls = 0;
};

class FixedWorkflow final : public domain::workflow::Reader {
 public:
  explicit FixedWorkflow(domain::workflow::Policy policy) : policy_(std::move(policy)) {}
  errs::Result<domain::workflow::Policy> Workflow(const ctx::Context&, const tenant::ID&) override {
    return policy_;
  }

 private:
  domain::workflow::Policy policy_;
};

// Details named after the reader, so a test sees which one answered; the
// order "X-404" is unknown.
class FakeDetails final : public ord::DetailsReader {
 public:
  explicit FakeDetails(std::string name) : name_(std::move(name)) {}
  errs::Result<ord::Details> OrderDetails(const ctx::Context&, const tenant::ID&,
                                          const ord::OrderNumber& number) override {
    // Counted before the unknown order is turned away, so a failed request raises the count too.
    ++calls;
    if (number.String() == "X-404") {
      // Wrapping with %w keeps kErrNotFound recognisable behind the shop prefix.
      return errs::Fail(errs::Errorf("shop: %w", ord::kErrNotFound));
    }
    // Returned as it stands, so its order_number may differ from the one asked for; X-404 fails
    // even when this is set.
    if (answer) return *answer;
    ord::Details d;
    d.order_number = number.String();
    d.carrier = name_;
    return d;
  }
  int calls = 0;
  // Answered for every known number when set.
  std::optional<ord::Details> answer;

 private:
  std::string name_;
};

// Gives the same single order for any text. truncated is set although only one order is listed, so
// a test can see the flag carried through.
class FakeLookup final : public ord::OrderLookup {
 public:
  errs::Result<ord::LookupResult> LookupOrders(const ctx::Context&, const tenant::ID&,
                                               std::string_view text) override {
    asked.emplace_back(text);
    return ord::LookupResult{.orders = {{.order_number = "A-1",
                                         .name = "Erika Muster",
                                         .reservation_status = "confirmed",
                                         .channel = "pickup"}},
                             .truncated = true};
  }
  std::vector<std::string> asked;
};

// Every document is bytes; each fetch is recorded as "<operation>:<key>".
class FakeDocuments final : public ord::DocumentSource {
 public:
  errs::Result<std::string> Invoice(const ctx::Context&, const tenant::ID&,
                                    std::string_view order) override {
    return Fetched("invoice", order);
  }
  errs::Result<std::string> OrderConfirmation(const ctx::Context&, const tenant::ID&,
                                              std::string_view order) override {
    return Fetched("confirmation", order);
  }
  errs::Result<std::string> Prescription(const ctx::Context&, const tenant::ID&,
                                         std::string_view order) override {
    return Fetched("prescription", order);
  }
  errs::Result<std::string> PrescriptionDocument(const ctx::Context&, const tenant::ID&,
                                                 std::string_view key) override {
    // Goes by a document's key where the other three go by order number, hence a prefix of its
    // own.
    return Fetched("document", key);
  }
  std::string bytes = "%PDF-1.7 a document";
  std::vector<std::string> fetched;

 private:
  // Fetching the invoice of A-1 leaves "invoice:A-1"; entries stay in call order.
  errs::Result<std::string> Fetched(std::string_view what, std::string_view key) {
    fetched.push_back(std::string(what) + ":" + std::string(key));
    return bytes;
  }
};

// Intake approvals over a map; a password approval files the approver's
// name, a drawn one "drawn:" and the name.
class FakeIntake : public ord::IntakeApprovalWriter {
 public:
  errs::Result<ord::IntakeApproval> Approval(const ctx::Context&, const tenant::ID&,
                                             const ord::Order& order) override {
    sync::MutexLock lock(mu);
    // find instead of operator[], so that reading an unknown number adds no entry and Count stays
    // unchanged.
    const auto it = approvals.find(order.number.String());
    return it == approvals.end() ? ord::IntakeApproval{} : it->second;
  }
  errs::Result<ord::IntakeApproval> Approve(const ctx::Context&, const tenant::ID&,
                                            const ord::OrderNumber& number,
                                            const ord::IntakeApprover& approver) override {
    return File(number, "internal", approver.name);
  }

  // Replaces any entry, even an approved one, which File would leave alone.
  void Set(const std::string& number, ord::IntakeApproval approval) {
    sync::MutexLock lock(mu);
    approvals[number] = std::move(approval);
  }
  // Counts entries that are not approved as well, since Set can store those.
  std::size_t Count() {
    sync::MutexLock lock(mu);
    return approvals.size();
  }

  // Takes mu itself, so call it without holding the lock.
  ord::IntakeApproval File(const ord::OrderNumber& number, std::string method, std::string name) {
    sync::MutexLock lock(mu);
    ord::IntakeApproval& a = approvals[number.String()];
    // The first approval stands: after an "internal" one, a drawn one by somebody else gets the
    // first signer's record back.
    if (a.approved) return a;
    // The signing time is a constant, independent of the fixture's clock, so tests can compare it
    // exactly.
    a = ord::IntakeApproval{.required = true,
                            .approved = true,
                            .signed_by = std::move(name),
                            .signed_at = clock::Instant(std::chrono::seconds(1'700'000'000)),
                            .method = std::move(method)};
    return a;
  }

  sync::Mutex mu;
  std::map<std::string, ord::IntakeApproval> approvals KV_GUARDED_BY(mu);
};

// Files into the same map as the password approvals, with "drawn" in method and the bare name in
// signed_by. The drawing itself is ignored.
class FakeDrawnIntake final : public FakeIntake, public ord::DrawnIntakeApprovals {
 public:
  errs::Result<ord::IntakeApproval> ApproveDrawn(const ctx::Context&, const tenant::ID&,
                                                 const ord::OrderNumber& number,
                                                 const domain::signatures::Drawing&,
                                                 const ord::IntakeApprover& approver) override {
    return File(number, "drawn", approver.name);
  }
};

// Runs no search: it only notes the request, with started[i] and filters[i] belonging together.
class FakeRunner final : public ord::SearchRunner {
 public:
  void StartSearch(const tenant::ID&, const ord::JobID& job, const ord::SearchFilter& f) override {
    started.push_back(job);
    filters.push_back(f);
  }
  std::vector<ord::JobID> started;
  std::vector<ord::SearchFilter> filters;
};

class ApiOrdersTest : public ApiRoomsTest {
 protected:
  void SetUp() override {
    ApiRoomsTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it must be
    // checked here before wiring goes on.
    if (IsSkipped() || HasFatalFailure()) return;
    orders::OrdersDeps& o = f_.options.orders;
    o.source = source_.get();
    o.office = office_.get();
    o.office_refresh = refresher_.get();
    o.details = details_;
    o.cached_details = cached_;
    o.lookup = lookup_.get();
    o.documents = documents_;
    o.jobs = jobs_;
    o.search = runner_;
    o.cancel.canceller = canceller_;
  }

  // A confirmed, paid shipping order with its prescription, placed a day
  // before now.
  ord::Order ShopOrder(std::string_view number, ord::Status status = ord::kStatusConfirmed) {
    ord::Order o;
    o.number = Number(number);
    o.shop_id = "shop-" + std::string(number);
    o.status = status;
    o.payment = ord::kPaymentPaid;
    o.prescription = ord::kPrescriptionOk;
    o.channel = ord::kChannelShipping;
    // The first call fetches the clock function, the second reads it, so the age is measured on
    // the harness clock, not the system's.
    o.created_at = f_.clock.Func()() - std::chrono::hours(24);
    return o;
  }

  std::shared_ptr<ord::fixtures::FakeSource> source_ =
      std::make_shared<ord::fixtures::FakeSource>();
  std::shared_ptr<FakeOffice> office_ = std::make_shared<FakeOffice>();
  std::shared_ptr<CountingRefresher> refresher_ = std::make_shared<CountingRefresher>();
  // Answers details requests without local=1, while cached_ answers those with it; the carrier in
  // the body tells them apart.
  std::shared_ptr<FakeDetails> details_ = std::make_shared<FakeDetails>("platform");
  std::shared_ptr<FakeDetails> cached_ = std::make_shared<FakeDetails>("snapshot");
  std::shared_ptr<FakeLookup> lookup_ = std::make_shared<FakeLookup>();
  std::shared_ptr<FakeDocuments> documents_ = std::make_shared<FakeDocuments>();
  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
  std::shared_ptr<ord::fixtures::FakeCanceller> canceller_ =
      std::make_shared<ord::fixtures::FakeCanceller>();
  // Ids run job-1, job-2 and so on, afresh for each test. The counter sits behind a shared_ptr so
  // that copies of the generator go on counting together.
  std::shared_ptr<ord::SearchJobs> jobs_ = ord::NewSearchJobs(
      f_.clock.Func(), [n = std::make_shared<int>(0)] { return "job-" + std::to_string(++*n); },
      nullptr);
};

}  // namespace kalvento::httpapi
