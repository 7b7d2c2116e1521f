/*
 * Provides recording doubles for the ports of the print service and a Rig that wires them into one
 * Service. A test sets an error field on a double to make its calls fail and clears it to let them
 * succeed again. The service gets raw pointers to the doubles, so changes made after Make() take
 * effect on the next call. Calls leave traces in public vectors and counters, which tests read
 * afterwards.
 */
#pragma once

// Recording doubles of the print service's ports, shared by its tests.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/printing/service.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::printing::printtest {

// A fixed instant, nine in the morning UTC, so that label dates can be compared exactly.
inline clock::Instant T0() {
  return clock::Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2).time_since_epoch()) +
         std::chrono::hours(9);
}

// The tenant is parsed on first use and then kept, so the returned reference stays valid between
// calls.
inline const tenant::ID& Pharmacy() {
  static const tenant::ID id = tenant::MustParse("nord");
  return id;
}

// DecideDelivery turns kPrint into a print and kPreview into a plain document, and refuses
// kSafePrint because it asks for paper and for none at once.
inline const Intent kPrint{.reprint_printer = "", .safe = false, .print_requested = true};
inline const Intent kPreview{.reprint_printer = "", .safe = true, .print_requested = false};
inline const Intent kSafePrint{.reprint_printer = "", .safe = true, .print_requested = true};

class FakeProfiles final : public Profiles {
 public:
  errs::Result<stations::PrintProfile> PrintProfile(const ctx::Context&, const tenant::ID&,
                                                    const stations::StationID& station) override {
    ++calls;
    if (failure) return errs::Fail(failure);
    auto it = profiles.find(station.String());
    // An unknown station yields an empty profile, not an error; set failure to test a lookup that
    // breaks.
    return it == profiles.end() ? stations::PrintProfile{} : it->second;
  }
  std::map<std::string, stations::PrintProfile> profiles;
  errs::Error failure;
  int calls = 0;
};

class FakeRenderer final : public Renderer {
 public:
  errs::Result<Document> Render(const ctx::Context&, const tenant::ID&,
                                const Request& request) override {
    // Recorded before the failure check, so a failed rendering counts as a request too.
    requests.push_back(request);
    if (failure) return errs::Fail(failure);
    // Name and bytes are built from the request, as in "doc-A1", so a test can tell which order
    // and type a document was rendered for.
    return Document{.name = "doc-" + request.order,
                    .format = "application/pdf",
                    .bytes = "%PDF-1.4 " + std::string(request.doc.String()) + " " + request.order};
  }
  std::vector<Request> requests;
  errs::Error failure;
};

// A device that only sends.
class SendDevice : public Device {
 public:
  errs::Result<void> Send(const ctx::Context&, const DeviceJob& job) override {
    // A job the device refuses is still listed in jobs, because it is stored before the failure is
    // looked at.
    jobs.push_back(job);
    if (failure) return errs::Fail(failure);
    return {};
  }
  std::vector<DeviceJob> jobs;
  errs::Error failure;
};

// A device that tells what became of a job and admits documents.
class FullDevice final : public SendDevice,
                         public Dispatcher,
                         public DocumentAdmission,
                         public Inventor {
 public:
  errs::Result<printing::Dispatch> Dispatch(const ctx::Context& ctx,
                                            const DeviceJob& job) override {
    // Going through Send puts dispatched jobs in the same list and lets the same failure field
    // stop them; answer is given only when Send succeeds.
    KV_TRY(Send(ctx, job));
    return answer;
  }
  errs::Result<Admission> BeginDocument(const ctx::Context& ctx, const tenant::ID&) override {
    ++begun;
    if (admission_failure) return errs::Fail(admission_failure);
    // The callback captures this device, so the device must outlive the admission. Once all work
    // is done, begun equals ended if no admission was refused and each was ended.
    return Admission{.ctx = ctx, .end = [this] { ++ended; }};
  }
  errs::Result<Inventory> Printers(const ctx::Context&, const tenant::ID&) override {
    if (inventory_failure) return errs::Fail(inventory_failure);
    return inventory;
  }
  printing::Dispatch answer{.printed = true};
  errs::Error admission_failure;
  int begun = 0;
  int ended = 0;
  Inventory inventory;
  errs::Error inventory_failure;
};

class FakeLog : public Log {
 public:
  errs::Result<printing::Record> Get(const ctx::Context&, const tenant::ID&,
                                     std::string_view id) override {
    for (const auto& r : records) {
      if (r.id == id) return r;
    }
    return errs::Fail(errs::New("log: no such record"));
  }
  errs::Result<LogPage> List(const ctx::Context&, const tenant::ID&,
                             const LogQuery& query) override {
    queries.push_back(query);
    if (list_failure) return errs::Fail(list_failure);
    // The cursor is the index of the next record in decimal. Three records read with a limit of 2
    // give records 0 and 1 with cursor "2", then record 2 with no cursor.
    std::size_t start = query.after.empty() ? 0 : std::stoul(query.after);
    LogPage page;
    // A limit of zero or less counts as 1, so a page always moves forward and a caller following
    // cursors reaches the end.
    const std::size_t end = std::min(
        records.size(), start + static_cast<std::size_t>(std::max<int64_t>(query.limit, 1)));
    for (std::size_t i = start; i < end; ++i) page.records.push_back(records[i]);
    // With repeat_cursor set, "1" is handed out as long as records remain. At a limit of 500 it
    // takes 502 records to see it twice: the first page ends at 500, the second at 501.
    if (end < records.size()) page.next_cursor = repeat_cursor ? "1" : std::to_string(end);
    return page;
  }
  errs::Result<void> Record(const ctx::Context&, const tenant::ID&, clock::Instant at,
                            const LogEntry& entry) override {
    if (record_failure) return errs::Fail(record_failure);
    // Numbering follows the list, so the first entry in an empty log becomes "r1". Records a test
    // plants directly shift the numbers but are not counted in recorded.
    records.push_back({.id = "r" + std::to_string(records.size() + 1), .at = at, .entry = entry});
    ++recorded;
    return {};
  }
  std::vector<printing::Record> records;
  std::vector<LogQuery> queries;
  errs::Error list_failure;
  errs::Error record_failure;
  bool repeat_cursor = false;
  int recorded = 0;
};

class ReaderLog final : public FakeLog, public OriginalLabelDateReader {
 public:
  errs::Result<clock::Instant> OriginalLabelDate(const ctx::Context&, const tenant::ID&,
                                                 std::string_view) override {
    ++asked;
    return answer;
  }
  // The zero default means that no date is known, which sends WithLabelDate on to the log pages.
  clock::Instant answer{};
  int asked = 0;
};

// Leases in memory: one holder per order, as the registry keeps them.
class FakeLocks final : public Locks {
 public:
  errs::Result<stations::Lease> ClaimLease(const ctx::Context&, const tenant::ID&,
                                           std::string_view order, const stations::Holder& holder,
                                           clock::Instant) override {
    // Refused claims are listed as well; held shows which ones succeeded.
    claims.push_back(holder);
    if (held.contains(std::string(order))) return errs::Fail(errs::New("locks: held"));
    held[std::string(order)] = holder;
    // The lease handed out is blank and names no order, so ReleaseLease frees the order claimed
    // last, whichever lease it is given.
    last_order = std::string(order);
    return stations::Lease{};
  }
  errs::Result<void> ReleaseLease(const ctx::Context& ctx, const tenant::ID&, clock::Instant,
                                  const stations::Lease&) override {
    ++releases;
    // Once true this stays true, so a single release under a cancelled context is still visible at
    // the end of a test.
    released_while_cancelled = released_while_cancelled || ctx.Done();
    held.erase(last_order);
    return {};
  }
  errs::Result<void> RenewLease(const ctx::Context&, const tenant::ID&, clock::Instant,
                                const stations::Lease&) override {
    ++renewals;
    // A renew_limit of 2 lets two renewals pass and fails the third; the default is too high to
    // matter.
    if (renewals > renew_limit) return errs::Fail(errs::New("locks: lapsed"));
    return {};
  }
  std::map<std::string, stations::Holder> held;
  std::vector<stations::Holder> claims;
  std::string last_order;
  int releases = 0;
  int renewals = 0;
  int renew_limit = 1 << 30;
  bool released_while_cancelled = false;
};

class FakeOrders final : public Orders {
 public:
  errs::Result<printing::BatchOrder> BatchOrder(const ctx::Context&, const tenant::ID&,
                                                std::string_view number) override {
    auto it = answers.find(std::string(number));
    if (it != answers.end()) return it->second;
    // An order without a prepared answer exists and is ready under the number asked for, so tests
    // list just the exceptions.
    return printing::BatchOrder{.number = std::string(number), .ready = true};
  }
  std::map<std::string, errs::Result<printing::BatchOrder>> answers;
};

// A service over fresh doubles, each reachable for the test.
struct Rig {
  std::shared_ptr<FakeProfiles> profiles = std::make_shared<FakeProfiles>();
  std::shared_ptr<FakeRenderer> renderer = std::make_shared<FakeRenderer>();
  std::shared_ptr<FakeRenderer> preview = std::make_shared<FakeRenderer>();
  std::shared_ptr<FullDevice> device = std::make_shared<FullDevice>();
  std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
  std::shared_ptr<FakeLocks> locks = std::make_shared<FakeLocks>();
  std::unique_ptr<RunBoard> runs = NewRunBoard();
  std::shared_ptr<FakeOrders> orders = std::make_shared<FakeOrders>();
  // The service's clock reads this field at each call, so assigning it moves time for a service
  // already made.
  clock::Instant now = T0();
  bool test_mode = false;

  Rig() {
    stations::PrintProfile profile;
    profile.default_config.printer = "Office";
    // Media and printer are set as a pair, so a test can ask for another printer and see the media
    // dropped from the plan.
    profile.documents[stations::Document::kLabel] = {
        .device_media = "roll-62", .printer = "Label-1", .paper = stations::PaperSize::kLabel36x89};
    profiles->profiles["s1"] = profile;
    profiles->profiles["s2"] = profile;
  }

  Dependencies Deps() {
    return Dependencies{
        .profiles = profiles.get(),
        .renderer = renderer.get(),
        .preview_renderer = preview.get(),
        .device = device.get(),
        .companions = {.dispatcher = device.get(),
                       .admission = device.get(),
                       .inventor = device.get()},
        .log = log.get(),
        .locks = locks.get(),
        .runs = runs.get(),
        .orders = orders.get(),
        .specimens = nullptr,
        // The rig outlives every service it makes.
        .owner = {},
        .clock = [this] { return now; },
        .test_mode = [this](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
          // Read at call time, so a test can switch rehearsal on after making the service.
          return test_mode;
        }};
  }
  // Deps() fills everything New insists on, so value() finds a service here.
  Service Make() { return New(Deps()).value(); }
};

// The default station "s1" is one of the two that have a stored profile.
inline Request LabelOf(std::string order, std::string_view station = "s1") {
  return Request{.order = std::move(order),
                 .doc = doctype::kLabel,
                 .station = stations::MustStationID(station)};
}

// An error that is no refusal comes back as text with its message, so a failed comparison of codes
// shows what really went wrong.
inline std::string CodeOf(const errs::Error& err) {
  auto refusal = AsError(err);
  return refusal ? std::string(refusal->code.String()) : "(no refusal: " + err.Message() + ")";
}

}  // namespace kalvento::domain::printing::printtest
