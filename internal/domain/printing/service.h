#pragma once

// The print service: takes one document request, decides whether the caller
// wants the PDF back or paper, plans the job against the station's print
// profile, renders it, hands it to the device under the order's print lease
// and records every attempt that reached a device in the print log. Built
// once by the application and shared by every request; it holds no mutable
// state of its own and takes no lock (the run board has its own).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/printing/batch.h"
#include "internal/domain/printing/bench.h"
#include "internal/domain/printing/error.h"
#include "internal/domain/printing/ports.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/platform/sync/sync.h"

namespace date {
class time_zone;
}

namespace kalvento::domain::printing {

class TestPrinter;
class PreparationLease;
class BatchPreparation;

// What New needs; device, locks, runs, orders and specimens may be absent.
// The ports are borrowed: each lives as long as owner, which every copy of
// the service shares.
struct Dependencies {
  printing::Profiles* profiles = nullptr;
  printing::Renderer* renderer = nullptr;
  // The local blank-preview renderer.
  printing::Renderer* preview_renderer = nullptr;
  printing::Device* device = nullptr;
  // What device offers besides sending, into device's own object.
  DeviceCompanions companions{};
  printing::Log* log = nullptr;
  // The log's one-lookup reader of an order's first label date, into log's
  // own object; without it the log is paged through.
  OriginalLabelDateReader* label_dates = nullptr;
  printing::Locks* locks = nullptr;
  RunBoard* runs = nullptr;
  printing::Orders* orders = nullptr;
  printing::Specimens* specimens = nullptr;
  // Holds the ports above alive; empty where their owner outlives every
  // copy of the service by itself (a test's doubles). Shared because the
  // routes, the network print coordinator and the preparations a request
  // leaves behind each hold a copy, and any of them may be the last.
  std::shared_ptr<const void> owner{};
  clock::NowFunc clock{};
  TestModeFunc test_mode{};
};

// The test page of a kind dated in the pharmacy's zone; fails for a kind
// without one.
using TestPageFunc = std::function<errs::Result<std::string>(doctype::Type doc, clock::Instant now,
                                                             const date::time_zone* zone)>;

class Service;
// The checks run in field order; the first missing required part fails.
errs::Result<Service> New(Dependencies deps);

// A print lease held for one stretch of work, released on every way out.
struct Hold {
  stations::Lease lease{};
  bool taken = false;
};

// A prepared document and its lease. A failure before the lease was claimed
// comes without lease; after it, with the lease, which the caller closes.
struct [[nodiscard]] Prepared {
  std::shared_ptr<PreparationLease> lease{};
  PreparedDocument document{};
  errs::Error failure{};
};

class Service {
 public:
  // A copy that sends to device, with the companions it offers, and shares
  // everything else, the run board included.
  // The device lives as long as the service's owner.
  errs::Result<Service> WithDevice(printing::Device* device, DeviceCompanions companions) const;

  // One document, returned or printed.
  errs::Result<Outcome> Do(const ctx::Context& ctx, const tenant::ID& tenant, const Intent& intent,
                           const Request& request) const;
  // Like Do for a document the caller rendered: no label date, no rendering.
  errs::Result<Outcome> Send(const ctx::Context& ctx, const tenant::ID& tenant,
                             const Intent& intent, const Request& request,
                             const Document& document) const;

  // The request of a patient label dated with the order's first successfully
  // printed label, else the current instant; other kinds pass unchanged.
  errs::Result<Request> WithLabelDate(const ctx::Context& ctx, const tenant::ID& tenant,
                                      Request request) const;
  // The refusal code of an order a batch may not print, or the empty text.
  std::string CheckOrder(const ctx::Context& ctx, const tenant::ID& tenant,
                         std::string_view order) const;

  // Bench.
  errs::Result<printing::StationPrinters> Bench(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const stations::StationID& station) const;

  // Batch runs, history and reprints.
  errs::Result<BatchRun> Batch(const ctx::Context& ctx, const tenant::ID& tenant,
                               const Intent& intent, const BatchRequest& request) const;
  std::pair<RunProgress, bool> BatchProgress(const tenant::ID& tenant,
                                             const std::string& run_id) const;
  errs::Result<LogPage> History(const ctx::Context& ctx, const tenant::ID& tenant,
                                const LogQuery& query) const;
  errs::Result<Outcome> Reprint(const ctx::Context& ctx, const tenant::ID& tenant,
                                std::string_view id, const Intent& intent) const;
  errs::Result<Outcome> ReprintAt(const ctx::Context& ctx, const tenant::ID& tenant,
                                  std::string_view id, const stations::StationID& station,
                                  const Intent& intent) const;

  // Specimens and test prints.
  errs::Result<Document> Specimen(const ctx::Context& ctx, const tenant::ID& tenant,
                                  std::string_view key, const Intent& intent) const;
  // A test printer over the service's profiles, device, clock and rehearsal
  // switch, dating its pages in zone. A missing zone or page source is a
  // wiring error (throws errs::Panic).
  std::unique_ptr<printing::TestPrinter> TestPrinter(const date::time_zone* zone,
                                                     TestPageFunc pages) const;

  // Workstation preparation. Failures after the lease was taken come back
  // with the lease, which the caller closes.
  Prepared PrepareLocal(const ctx::Context& ctx, const tenant::ID& tenant, const Intent& intent,
                        const Request& request, const stations::PrintProfile& profile) const;
  Prepared PrepareLocalDocument(const ctx::Context& ctx, const tenant::ID& tenant,
                                const Intent& intent, const Request& request,
                                const Document& document,
                                const stations::PrintProfile& profile) const;
  Prepared PrepareLocalReprint(const ctx::Context& ctx, const tenant::ID& tenant,
                               std::string_view id, const stations::StationID& station,
                               const Intent& intent, const stations::PrintProfile& profile) const;
  errs::Result<std::shared_ptr<BatchPreparation>> PrepareLocalBatch(
      const ctx::Context& ctx, const tenant::ID& tenant, const Intent& intent,
      const BatchRequest& request, const stations::PrintProfile& profile) const;

 private:
  friend errs::Result<Service> New(Dependencies deps);
  friend class PreparationLease;
  friend class BatchPreparation;
  friend class OrderPreparation;
  explicit Service(Dependencies deps) : d_(std::move(deps)) {}

  struct Prep {
    Delivery delivery = Delivery::kNone;
    printing::Plan plan{};
  };
  errs::Result<Prep> Prepare(const ctx::Context& ctx, const tenant::ID& tenant,
                             const Intent& intent, const Request& request) const;
  errs::Result<Admission> BeginDocument(const ctx::Context& ctx, const tenant::ID& tenant,
                                        bool admit) const;
  errs::Result<Outcome> Deliver(const ctx::Context& ctx, const tenant::ID& tenant,
                                Delivery delivery, const Request& request,
                                const printing::Plan& plan, const Document& document) const;
  // Claims the order's lease for the reason; none without locks or order.
  errs::Result<Hold> Claim(const ctx::Context& ctx, const tenant::ID& tenant,
                           const std::string& order, const stations::StationID& station,
                           std::string reason) const;
  // Releases a taken lease at the clock's instant under a context that
  // ignores the caller's cancellation.
  void Release(const ctx::Context& ctx, const tenant::ID& tenant, const Hold& hold) const;
  errs::Result<void> RecordSent(const ctx::Context& ctx, const tenant::ID& tenant,
                                const errs::Error& failure, bool pending, bool simulated,
                                const Request& request, const printing::Plan& plan) const;
  OrderOutcome RunOrder(const ctx::Context& ctx, const tenant::ID& tenant,
                        const BatchRequest& request, const OrderJobs& jobs, bool simulated) const;
  DocumentOutcome SendOne(const ctx::Context& ctx, const tenant::ID& tenant, const Request& request,
                          const printing::Plan& plan, bool simulated) const;
  errs::Result<Outcome> ReprintOf(const ctx::Context& ctx, const tenant::ID& tenant,
                                  std::string_view id, const stations::StationID* station,
                                  const Intent& intent) const;
  Prepared PrepareOne(const ctx::Context& ctx, const tenant::ID& tenant, const Intent& intent,
                      const Request& request, const Document* document,
                      const stations::PrintProfile& profile) const;
  clock::Instant Now() const;

  // Ends an admission window on every way out.
  class EndOnExit {
   public:
    explicit EndOnExit(std::function<void()> end) : end_(std::move(end)) {}
    ~EndOnExit() {
      if (end_) end_();
    }
    EndOnExit(const EndOnExit&) = delete;
    EndOnExit& operator=(const EndOnExit&) = delete;

   private:
    std::function<void()> end_;
  };

  // Releases a hold when the scope it guards ends, on every way out.
  class ReleaseOnExit {
   public:
    ReleaseOnExit(const Service& s, const ctx::Context& ctx, const tenant::ID& tenant,
                  const Hold& hold)
        : s_(s), ctx_(ctx), tenant_(tenant), hold_(hold) {}
    ~ReleaseOnExit() { s_.Release(ctx_, tenant_, hold_); }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

   private:
    const Service& s_;
    const ctx::Context& ctx_;
    const tenant::ID& tenant_;
    const Hold& hold_;
  };

  Dependencies d_;
};

// The delivery the intent asks for: the document without print request,
// paper on an unsafe request, request.method_not_allowed for paper on a
// safe one.
errs::Result<Delivery> DecideDelivery(const Intent& intent);

// The request's job planned against the profile's default and document map.
errs::Result<Plan> PlanJob(const stations::PrintConfig& default_config,
                           const std::map<stations::Document, stations::PrintConfig>& documents,
                           const Request& request);

// The code a device failure answers: print.agent_unreachable for a
// deadline, the code of a printing refusal it carries, else print.failed.
apperr::Code DeviceCode(const errs::Error& failure);

// The device job of a plan: its media, printer, copies, paper, scale and
// orientation, for the tenant, carrying the document.
DeviceJob JobOf(const tenant::ID& tenant, const Plan& plan, const Document& document);

// Sends through the dispatcher when the device offers one; a device that
// cannot tell more answers {false, false, false}.
errs::Result<printing::Dispatch> DispatchTo(const ctx::Context& ctx, Device& device,
                                            Dispatcher* dispatcher, const DeviceJob& job);

// The bench without a print service, for a caller holding a profile source
// and an inventor (either may be absent).
errs::Result<printing::StationPrinters> ReadBench(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  const stations::StationID& station,
                                                  Profiles* profiles, Inventor* inventor);

// Puts a test page of one kind on the printer a station's profile chooses,
// one test at a time.
class TestPrinter {
 public:
  // Any of profiles, device, dispatcher (into device's object), clock and
  // simulated may be absent; zone and pages may not (a wiring error, throws
  // errs::Panic). profiles and device are borrowed from owner, which the
  // test printer keeps alive.
  TestPrinter(printing::Profiles* profiles, printing::Device* device, Dispatcher* dispatcher,
              clock::NowFunc clock, TestModeFunc simulated, const date::time_zone* zone,
              TestPageFunc pages, std::shared_ptr<const void> owner);
  TestPrinter(const TestPrinter&) = delete;
  TestPrinter& operator=(const TestPrinter&) = delete;

  errs::Result<Outcome> Test(const ctx::Context& ctx, const tenant::ID& tenant,
                             const stations::StationID& station, doctype::Type doc,
                             const Intent& intent);

 private:
  errs::Result<Outcome> TestHeld(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const stations::StationID& station, doctype::Type doc,
                                 Delivery delivery) KV_REQUIRES(mu_);

  printing::Profiles* const profiles_;
  // The printer a test page goes to, one page at a time.
  printing::Device* const device_ KV_GUARDED_BY(mu_);
  Dispatcher* const dispatcher_;
  clock::NowFunc clock_;
  TestModeFunc simulated_;
  const date::time_zone* zone_;
  TestPageFunc pages_;
  // Shared with the print service's copies (see Dependencies::owner).
  const std::shared_ptr<const void> owner_;
  sync::Mutex mu_;
};

}  // namespace kalvento::domain::printing
