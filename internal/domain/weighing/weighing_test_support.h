/*
 * Lets a test drive the real weighing service without a shop, a store or a wall clock.
 * ServiceFixture hands its shared fakes to the service through Deps and Build, and the test then
 * steers them by their public fields and reads back what they recorded. The default data fit
 * together: an order's target is 10 g and Request weighs 10.05 g, a deviation of 50 mg inside the
 * 100 mg band of the default tolerance. The fakes take no locks, so they must be used from one
 * thread at a time.
 */
#pragma once

// Fakes of the weighing service's ports (the shop's orders, the protocol
// journal with its capture receipts, the clock, the release signer, the
// payloads and the qualified check) and a fixture that builds the service
// over them.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/record.h"
#include "internal/domain/weighing/service.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::weighing::fixtures {

using namespace std::chrono_literals;

// Meant for literals known to be well formed, as there is no branch for a text that does not
// parse; Number below works the same way.
inline clock::Instant At(std::string_view text) { return clock::ParseRFC3339(text).value(); }

inline const tenant::ID& Nord() {
  static const tenant::ID t = tenant::MustParse("nord");
  return t;
}

inline OrderNumber Number(std::string_view text) { return ParseOrderNumber(text).value(); }

// The shop's orders: two lines of 4 g and 6 g per order; a number starting
// with NONE is unknown.
class ShopOrders final : public OrderSource {
 public:
  explicit ShopOrders(std::string last_name = "Mustermann") : last_name_(std::move(last_name)) {}
  // The return type is qualified because inside this class the plain name Order finds the method
  // and not the type.
  errs::Result<weighing::Order> Order(const ctx::Context&, const tenant::ID&,
                                      const OrderNumber& number) const override {
    // Tested before the number is looked at, so an unreachable shop wins over an unknown order.
    if (fail) return errs::Fail(errs::New("shop: unreachable"));
    if (number.String().starts_with("NONE")) return errs::Fail(kErrOrderUnknown);
    return weighing::Order{
        .number = number,
        .customer = {"erika", last_name_},
        .items = {
            Item{.name = "A",
                 .kind = Kind::kFlower,
                 .thc = "22%",
                 .target = Mass(4000),
                 .target_stated = true},
            Item{
                .name = "B", .kind = Kind::kExtract, .target = Mass(6000), .target_stated = true}}};
  }
  bool fail = false;

 private:
  std::string last_name_;
};

// Time stands still until a test assigns now, so times taken in one call are equal and expected
// values can be exact. The nine-digit fraction makes a time that was cut to microseconds differ
// from its source.
class ManualClock final : public Clock {
 public:
  clock::Instant Now() const override { return now; }
  clock::Instant now = At("2025-03-07T09:00:00.123456789Z");
};

class Pan final : public PanMemory {
 public:
  void Accept(const Measurement& m) override { accepted.push_back(m); }
  // Copies of the accepted measurements in the order of the calls.
  std::vector<Measurement> accepted;
};

// The order journal in memory: revisions per order, receipts per capture
// key, the repository's refusals (a release filed over a revision that is
// no longer the newest is resource.conflict), failures to inject and a hook
// that runs once before the next AppendOver.
class MemoryJournal : public ProtocolRepository, public CaptureRepository {
 public:
  // Ignores the revision in record and numbers by position: the first record of an order gets 1,
  // the next 2. The unnamed flag has no effect here, so older revisions always stay in the list.
  errs::Result<Record> Append(const ctx::Context&, const tenant::ID&, bool,
                              const Record& record) override {
    // Comes before the counter and the map are touched, so a refused append leaves the journal as
    // it was.
    if (fail_append) return errs::Fail(fail_append);
    ++appends;
    std::vector<Record>& list = orders[record.order.String()];
    Record appended = record;
    appended.revision = static_cast<int>(list.size()) + 1;
    list.push_back(appended);
    return appended;
  }
  errs::Result<Record> AppendOver(const ctx::Context& c, const tenant::ID& t, int over,
                                  const Record& record) override {
    // The hook is taken out before it runs, so an AppendOver made inside it does not start it
    // again. It runs before the newest revision is read: if over is 1 and the hook appends
    // revision 2, the check below sees 2 and reports the conflict a concurrent writer would cause.
    if (before_append_over) std::exchange(before_append_over, nullptr)(*this);
    const std::vector<Record>& list = orders[record.order.String()];
    if (list.empty() || list.back().revision != over) {
      return errs::Fail(apperr::New("resource.conflict"));
    }
    // Reached only when over is the newest revision, so a stale caller gets the conflict and not
    // this code.
    if (!list.back().release.IsZero()) return errs::Fail(CodeError("weighing.already_released"));
    // Going through Append keeps the numbering, the counter and fail_append in force for this path
    // as well.
    return Append(c, t, false, record);
  }
  errs::Result<std::vector<Record>> History(const ctx::Context&, const tenant::ID&,
                                            const OrderNumber& order) override {
    // An order without records gives an empty history and not an error. The lookup also leaves an
    // empty list in the map, which is why Latest and List test for empty lists.
    return orders[order.String()];
  }
  errs::Result<Record> Latest(const ctx::Context&, const tenant::ID&,
                              const OrderNumber& order) override {
    if (fail_latest) return errs::Fail(fail_latest);
    auto it = orders.find(order.String());
    if (it == orders.end() || it->second.empty()) return errs::Fail(kErrNoProtocolRecord);
    return it->second.back();
  }
  errs::Result<std::vector<Record>> List(const ctx::Context&, const tenant::ID&,
                                         int limit) override {
    // Gives the newest record of each order, sorted by the text of the order number and not by
    // time. A limit of 0 or less gives an empty list.
    std::vector<Record> out;
    for (const auto& [order, list] : orders) {
      if (!list.empty() && static_cast<int>(out.size()) < limit) out.push_back(list.back());
    }
    return out;
  }

  errs::Result<Record> AppendCapture(const ctx::Context& c, const tenant::ID& t, bool replace,
                                     const Record& record, const CaptureRequest& request,
                                     std::string_view outstanding) override {
    // A receipt is found by the key's id alone. Repeating the same request returns the record
    // already filed and appends nothing; another request under that id, or a cancelled receipt, is
    // a conflict.
    if (auto it = receipts.find(request.key.id); it != receipts.end()) {
      if (it->second.request != request || it->second.cancelled) {
        return errs::Fail(kErrCaptureConflict);
      }
      return it->second.record;
    }
    // A failed append returns here, before a receipt is filed, so the same request can be tried
    // again.
    KV_ASSIGN_OR_RETURN(Record appended, Append(c, t, replace, record));
    receipts[request.key.id] = CaptureReceipt{.request = request,
                                              .record = appended,
                                              .cancelled = false,
                                              .outstanding = std::string(outstanding)};
    return appended;
  }
  errs::Result<void> SettleCapture(const ctx::Context&, const tenant::ID&,
                                   const CaptureRequest& request) override {
    ++settles;
    // Only the outstanding text is cleared. The receipt stays, so a repeated capture still finds
    // its record.
    receipts[request.key.id].outstanding.clear();
    return {};
  }
  errs::Result<CaptureReceipt> CancelCapture(const ctx::Context&, const tenant::ID&,
                                             const CaptureRequest& request) override {
    // Cancelling a capture that was never filed creates a cancelled receipt. If the capture
    // arrives afterwards, AppendCapture finds that receipt and refuses it. For a receipt that
    // exists, try_emplace changes nothing, so its record is kept.
    auto [it, filed] = receipts.try_emplace(request.key.id, CaptureReceipt{.request = request});
    if (!filed && it->second.request != request) return errs::Fail(kErrCaptureConflict);
    it->second.cancelled = true;
    return it->second;
  }
  errs::Result<CaptureReceipt> Capture(const ctx::Context&, const tenant::ID&,
                                       const CaptureKey& key) override {
    auto it = receipts.find(key.id);
    if (it == receipts.end()) return errs::Fail(kErrCaptureReceiptNotFound);
    return it->second;
  }

  errs::Result<Record> AppendOwing(const ctx::Context& c, const tenant::ID& t, bool replace,
                                   const Record& record, std::string_view outstanding) override {
    KV_ASSIGN_OR_RETURN(Record appended, Append(c, t, replace, record));
    // There is one entry per order: a later revision's follow-up takes the place of an earlier
    // one.
    owed[record.order.String()] =
        OwedFollowUp{.revision = appended.revision, .outstanding = std::string(outstanding)};
    return appended;
  }
  errs::Result<std::optional<OwedFollowUp>> Owed(const ctx::Context&, const tenant::ID&,
                                                 const OrderNumber& order) override {
    auto it = owed.find(order.String());
    // Nothing owed is a normal answer, an empty optional, and not an error.
    if (it == owed.end()) return std::optional<OwedFollowUp>();
    return std::optional<OwedFollowUp>(it->second);
  }
  errs::Result<void> SettleOwed(const ctx::Context&, const tenant::ID&, const OrderNumber& order,
                                int revision) override {
    ++settles;
    // The revision must match, so a late settlement of revision 1 does not erase what revision 2
    // owes by now. The call counts and succeeds either way.
    if (auto it = owed.find(order.String()); it != owed.end() && it->second.revision == revision) {
      owed.erase(it);
    }
    return {};
  }

  std::map<std::string, std::vector<Record>> orders;
  std::map<std::string, CaptureReceipt> receipts;
  std::map<std::string, OwedFollowUp> owed;
  // Counts successful appends on every path, since AppendOver, AppendCapture and AppendOwing all
  // go through Append.
  int appends = 0;
  // Shared by SettleCapture and SettleOwed.
  int settles = 0;
  // An empty error means no failure. This one affects Latest alone; History and List keep
  // answering.
  errs::Error fail_latest;
  errs::Error fail_append;
  std::function<void(MemoryJournal&)> before_append_over;
};

// A journal that files no capture receipts.
class JournalWithoutReceipts final : public ProtocolRepository {
 public:
  // Each method forwards to inner. Holding a MemoryJournal instead of deriving from it keeps
  // CaptureRepository out of this type, so it cannot be passed as the capture port. Tests reach
  // the counters, failures and the hook through inner.
  errs::Result<Record> Append(const ctx::Context& c, const tenant::ID& t, bool replace,
                              const Record& r) override {
    return inner.Append(c, t, replace, r);
  }
  errs::Result<Record> AppendOver(const ctx::Context& c, const tenant::ID& t, int over,
                                  const Record& r) override {
    return inner.AppendOver(c, t, over, r);
  }
  errs::Result<std::vector<Record>> History(const ctx::Context& c, const tenant::ID& t,
                                            const OrderNumber& o) override {
    return inner.History(c, t, o);
  }
  errs::Result<Record> Latest(const ctx::Context& c, const tenant::ID& t,
                              const OrderNumber& o) override {
    return inner.Latest(c, t, o);
  }
  errs::Result<std::vector<Record>> List(const ctx::Context& c, const tenant::ID& t,
                                         int limit) override {
    return inner.List(c, t, limit);
  }
  MemoryJournal inner;
};

// Signs every release the facts ask for and notes the facts; a drawing's
// account and image come back as given unless `tamper` is set.
class RecordingSigner final : public ReleaseSigner {
 public:
  errs::Result<weighing::Release> SignProtocol(const ReleaseFacts& facts) const override {
    // Noted before anything is built, so the list holds the facts of every call in order. The
    // signature value is the same for all facts, which means that a test of what was signed has to
    // read this list.
    signed_facts.push_back(facts);
    weighing::Release r{.kind = ReleaseKind::kInternalRelease,
                        .algorithm = "HMAC-SHA256",
                        .value = std::string(64, 'a'),
                        .signed_by = facts.signed_by,
                        .signed_at = facts.signed_at};
    if (facts.drawing) {
      r.kind = ReleaseKind::kDrawn;
      r.payload_version = 2;
      r.account = facts.account;
      r.drawing = facts.drawing;
      // Moves the signing time one second away from the facts. Only a drawn release is changed; an
      // internal one ignores the flag.
      if (tamper) r.signed_at += 1s;
    }
    return r;
  }
  // Mutable because the port's SignProtocol is const and still has to record.
  mutable std::vector<ReleaseFacts> signed_facts;
  bool tamper = false;
};

// The protocol form's bytes: the facts that the release signs, in a line.
class LinePayloads final : public ReleasePayloads {
 public:
  errs::Result<std::string> ProtocolPayload(const ReleaseFacts& f) const override {
    // A change in any of these five facts changes the payload, even a single nanosecond in the
    // time. A drawing and its account do not enter it.
    return f.order + "|" + f.signed_by + "|" + clock::FormatRFC3339Nano(f.signed_at) + "|" +
           std::to_string(f.measured_milligrams) + "|" + std::to_string(f.expected_milligrams);
  }
};

// Accepts a qualified value that names the payload it signed.
class PayloadCheck final : public QualifiedCheck {
 public:
  errs::Result<void> CheckQualified(std::string_view payload,
                                    const weighing::Release& release) const override {
    // Works together with LinePayloads: a test gets an accepted release by setting its value to
    // "signed:" and the payload. If a mass or the signer changes later, the payload differs and
    // the old value is refused.
    if (release.value == "signed:" + std::string(payload)) return {};
    return errs::Fail(errs::New("card: the value does not belong to the payload"));
  }
};

// GoogleTest creates a new fixture object for each test, so records, counters and injected
// failures do not carry over.
class ServiceFixture : public ::testing::Test {
 protected:
  std::unique_ptr<const Service> Build(ServiceDeps deps) {
    auto service = Service::New(std::move(deps));
    // ASSERT needs a function that returns void, so a failure is only recorded here and the caller
    // receives a null pointer.
    EXPECT_TRUE(service) << service.error().Message();
    return service ? std::move(*service) : nullptr;
  }
  ServiceDeps Deps() {
    // Returned by value, so a test can replace single ports before it calls Build. The capture
    // port is a bare pointer and the rehearsing callback holds this, so the service must not be
    // used after the fixture is gone.
    return ServiceDeps{.orders = orders_,
                       .scan_orders = orders_,
                       .protocols = journal_,
                       .captures = journal_.get(),
                       .clock = clock_,
                       .releases = signer_,
                       .payloads = payloads_,
                       .qualified = check_,
                       .pan = pan_,
                       .rehearsing = [this](const ctx::Context&, const tenant::ID&) {
                         // Read at each call and not copied at Build, so a test can switch the
                         // mode on a running service.
                         return errs::Result<bool>(rehearsing_);
                       }};
  }

  // A scale weighing of 10.05 g over the order's two lines, confirmed
  // `age` before the service's clock.
  RecordRequest Request(std::string_view order, std::int64_t mg = 10'050,
                        std::chrono::nanoseconds age = 10s) {
    const Measurement m = Measurement::Scale(Mass(mg), Stability::kStable);
    // The second line takes what the first leaves, so the lines add up to mg: 10'050 is split into
    // 4000 and 6050. The confirmation time is fixed when the request is made; moving the clock
    // afterwards makes it older.
    return RecordRequest{
        .order = Number(order),
        .confirmation =
            ConfirmedBy(ParseOperator("Anna Apo").value(), clock_->now - age, m).value(),
        .tolerance = DefaultPercentTolerance(),
        .packmittel = " Dose ",
        .items = {ItemCapture{Mass(4000), true, "]C1ch-1", "ch-1"},
                  ItemCapture{Mass(mg - 4000), true, "ch-2", ""}},
    };
  }

  // Equal arguments give equal requests, as a retry would. The same id with another digest gives a
  // different request under the same key, and another id gives a new key.
  static CaptureRequest Capture(char id = 'a', char digest = 'b') {
    return CaptureRequest{{std::string(32, id), "station-1", "user-1"}, std::string(64, digest)};
  }

  const ctx::Context ctx_ = ctx::Background();
  std::shared_ptr<ShopOrders> orders_ = std::make_shared<ShopOrders>();
  std::shared_ptr<MemoryJournal> journal_ = std::make_shared<MemoryJournal>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Pan> pan_ = std::make_shared<Pan>();
  std::shared_ptr<RecordingSigner> signer_ = std::make_shared<RecordingSigner>();
  std::shared_ptr<LinePayloads> payloads_ = std::make_shared<LinePayloads>();
  std::shared_ptr<PayloadCheck> check_ = std::make_shared<PayloadCheck>();
  // The test mode the services of Deps read.
  bool rehearsing_ = false;
};

}  // namespace kalvento::domain::weighing::fixtures
