// Prescription status writes against the test dashboard over the
// PostgreSQL snapshot store: the pending mark in memory and store before the
// write, the re-read that resolves it, marks that stay while the dashboard
// shows the old status (across a restart too), writes that certainly did not
// land ending their own mark, store failures, and the recovery of pending
// rows by later refreshes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/mail.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/runtoken/run_token.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace status_write_test {

using dashboardtest::Fixture;
namespace shoptest = shop::shoptest;

// Builds a test prescription that is complete enough to be crawled, stored and compared.
// Row("rx-1", "P-100") gets the name and order number "B-rx-1" and the status "new". Every row
// shares one creation time, so that field cannot tell two rows apart; tests use the identifier and
// the number.
rx::Prescription Row(std::string id, std::string number, std::string status = "new") {
  rx::Prescription p;
  p.id = std::move(id);
  // Reads p.id because the parameter has already been moved from and no longer holds the
  // identifier.
  p.name = "B-" + p.id;
  p.status = rx::Status(std::move(status));
  p.prescription_number = std::move(number);
  p.order_number = p.name;
  p.created_at = "2026-09-20T10:00:00Z";
  p.customer_name = "Erika Muster";
  return p;
}

// "id:status", with "*" for a pending row.
std::vector<std::string> State(const std::vector<rx::Prescription>& rows) {
  // Keeps the order of the rows, so a comparison with its result also checks the order. A pending
  // rx-1 whose last known status is new reads "rx-1:new*".
  std::vector<std::string> out;
  for (const rx::Prescription& r : rows) {
    out.push_back(r.id + ":" + r.status.String() + (r.status_pending ? "*" : ""));
  }
  return out;
}

// A write's result as "cache pending|shown, updated|not updated, status",
// or its fault.
std::string Outcome(const errs::Result<rx::StatusUpdateResult>& r) {
  // The angle brackets keep a fault from being mistaken for a result. A write that the dashboard
  // declined with ok false reads "shown, not updated, " with nothing after the last comma, as the
  // result then carries no status.
  if (!r) return "<" + r.error().Message() + ">";
  return std::string(r->cache_pending ? "cache pending" : "shown") + ", " +
         (r->updated ? "updated" : "not updated") + ", " + r->status.String();
}

// Sets only the identifier and the status. Mail, template and order products keep their defaults,
// so a test that needs them fills them in on the returned value.
rx::StatusUpdate Update(std::string id, std::string status) {
  return rx::StatusUpdate{.prescription_id = std::move(id),
                          .status = rx::Status(std::move(status))};
}

// The store under test, failing its replaces while armed.
class ArmedStore final : public SnapshotStore {
 public:
  // Takes a share in the wrapped store. The fixture keeps its own pointer to the same store and
  // can therefore read and seed it while this wrapper is armed.
  explicit ArmedStore(std::shared_ptr<SnapshotStore> next) : next_(std::move(next)) {}
  // Atomic because a platform hook flips it while a write is under way, not just the test body
  // between calls.
  std::atomic<bool> armed{false};

  errs::Result<void> DeleteCatalogue(const ctx::Context& c, const tenant::ID& p,
                                     const sourceid::Digest& s) override {
    return next_->DeleteCatalogue(c, p, s);
  }
  errs::Result<void> DeletePrescriptions(const ctx::Context& c, const tenant::ID& p,
                                         const sourceid::Digest& s) override {
    return next_->DeletePrescriptions(c, p, s);
  }
  errs::Result<std::optional<StoredCatalogue>> LoadCatalogue(const ctx::Context& c,
                                                             const tenant::ID& p,
                                                             const sourceid::Digest& s) override {
    return next_->LoadCatalogue(c, p, s);
  }
  errs::Result<std::optional<StoredPrescriptions>> LoadPrescriptions(
      const ctx::Context& c, const tenant::ID& p, const sourceid::Digest& s) override {
    return next_->LoadPrescriptions(c, p, s);
  }
  errs::Result<void> ReplaceCatalogue(const ctx::Context& c, const tenant::ID& p,
                                      const sourceid::Digest& s,
                                      std::span<const rx::CatalogProduct> rows,
                                      clock::Instant at) override {
    return next_->ReplaceCatalogue(c, p, s, rows, at);
  }
  errs::Result<void> ReplacePrescriptions(const ctx::Context& c, const tenant::ID& p,
                                          const sourceid::Digest& s,
                                          std::span<const rx::Prescription> rows,
                                          clock::Instant at) override {
    // Fails before the wrapped store is reached, so the rows saved last remain in the database.
    // Loads and deletes keep working while armed, as do replaces of the catalogue.
    if (armed) return errs::Fail(errs::New("store down"));
    return next_->ReplacePrescriptions(c, p, s, rows, at);
  }

 private:
  std::shared_ptr<SnapshotStore> next_;
};

// What a hook saw while the write was on the wire.
struct Seen {
  // The hook fills both lists during the request and the test body reads them afterwards; both
  // sides take the mutex.
  sync::Mutex mu;
  std::vector<std::string> held KV_GUARDED_BY(mu);
  std::vector<std::string> stored KV_GUARDED_BY(mu);
};

// Gives each test a database-backed snapshot store, reached in two ways: adapters write through
// store_, which can be told to fail, while the helpers read and seed through pg_. What Stored
// answers is therefore what was really saved, whatever the adapter believes.
class StatusWriteTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before st_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    pg_ = std::make_shared<integrations::foreignsnapshots::ForeignSnapshotStore>(
        std::make_shared<repository::foreigncache::Repository>(
            repository::foreigncache::New(*st_)));
    store_ = std::make_shared<ArmedStore>(pg_);
  }

  // A dashboard whose prescription views answer the rows, with an adapter
  // over the store.
  std::unique_ptr<Fixture> Dashboard(std::vector<rx::Prescription> rows, bool history = false) {
    // Puts the rows into a simulator under a single tenant and hands that to the platform. The
    // simulator, not the adapter, is the truth about a status; tests change it directly to play a
    // change made elsewhere.
    shoptest::PlatformOptions o;
    std::map<tenant::ID, std::vector<rx::Prescription>> held{
        {tenant::MustParse("apotheke-sued"), std::move(rows)}};
    o.telemedicine = NewSimulator(SimulatorOptions{.prescriptions = std::move(held)}).value();
    auto f = std::make_unique<Fixture>(std::move(o));
    // Set after construction because Over needs the finished fixture to make an adapter from.
    f->adapter = Over(*f, history);
    return f;
  }
  // A fresh adapter (a restart) over the same store.
  std::shared_ptr<Vododedi> Over(Fixture& f, bool history = false) {
    // Each call makes a new adapter with an empty memory, while store_ carries the saved rows and
    // marks across. Setting the history option makes the list keep rows that are no longer new:
    // after a confirmed write rx-1 stays as "rx-1:confirmed", whereas without the option it leaves
    // the list.
    return f.Make([&](VododediOptions& o) {
      o.snapshots = store_;
      if (history) {
        o.prescription_history = [](const ctx::Context&, const tenant::ID&) -> errs::Result<int> {
          return 0;
        };
      }
    });
  }
  // Answers the list as the session of the fixture's current adapter gives it, so after a restart
  // this is the new adapter's view. A fault becomes a single bracketed entry, which makes a failed
  // comparison show the reason.
  std::vector<std::string> Held(Fixture& f) {
    auto rows = f.Own().Prescriptions(f.c);
    if (!rows) return {"<" + rows.error().Message() + ">"};
    return State(*rows);
  }
  std::vector<std::string> Stored(Fixture& f) {
    // The snapshot is keyed by tenant and by a source derived from the adapter's scope and
    // credentials. Tests that seed rows must build the same source, or the adapter will not find
    // them.
    auto stored = pg_->LoadPrescriptions(
        f.c, f.pharmacy, SnapshotSource(f.adapter->options().scope, f.Own().CurrentCredentials()));
    if (!stored) return {"<" + stored.error().Message() + ">"};
    if (!*stored) return {"<none>"};
    return State((*stored)->rows);
  }
  // Counts the requests that arrived at the write path, including those whose scripted answer
  // changed nothing. It measures what was sent, not what took effect.
  std::size_t Puts(Fixture& f) {
    return f.platform.RequestsTo(std::string(kPrescriptionWritePath)).size();
  }
  std::size_t Lookups(Fixture& f) {
    std::size_t n = 0;
    // The crawl and the re-read of a single row go to the same view, so the path alone cannot
    // separate them. Only a re-read filters by the partnerId field, which is what is counted here.
    for (const auto& r : f.platform.RequestsTo(f.ViewOf("prescriptions/prescriptions"))) {
      n += r.body.contains(R"("field":"partnerId")") ? 1 : 0;
    }
    return n;
  }

  std::shared_ptr<integrations::foreignsnapshots::ForeignSnapshotStore> pg_;
  std::shared_ptr<ArmedStore> store_;
};

// No refresh comes first, so the session holds no list and there is no row to mark. The write
// still goes out, and its result says cache pending because no re-read has confirmed the status.
TEST_F(StatusWriteTest, AColdListIsWrittenUnmarkedAndTrimmed) {
  auto f = Dashboard({Row("rx-1", "P-100")});
  // The space and the tab must be gone from the body expected below, which names plain rx-1.
  rx::StatusUpdate update = Update(" rx-1\t", "confirmed");
  update.order_products = {{"https://shop.test/p/a"}, {"b"}};
  auto written = f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, update);
  EXPECT_EQ(Outcome(written), "cache pending, updated, confirmed");

  const auto puts = f->platform.RequestsTo(std::string(kPrescriptionWritePath));
  // Fatal, since the checks below index the first request.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, "PUT");
  // Compares the whole body as text, so the order of the fields and the presence of the empty mail
  // fields count too. Each order product is sent with its one value as both id and url.
  EXPECT_EQ(puts[0].body,
            R"({"status":"confirmed","prescription_id":"rx-1","type":"partnerprescription",)"
            R"("sendMailToCustomer":false,"sendBccToPharmacy":false,"mailSubject":"",)"
            R"("mailTxt":"","orderProducts":[{"id":"https://shop.test/p/a",)"
            R"("url":"https://shop.test/p/a"},{"id":"b","url":"b"}]})");
  // Nothing was marked, so nothing is re-read and the list stays cold.
  EXPECT_EQ(Lookups(*f), 0u);
  EXPECT_EQ(Stored(*f), std::vector<std::string>{"<none>"});

  // A refused identifier never reaches the dashboard.
  auto blank = f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update(" ", "confirmed"));
  ASSERT_FALSE(blank);
  EXPECT_TRUE(errs::Is(blank.error(), kErrUnusablePrescriptionID));
  // Still the one request from the first write.
  EXPECT_EQ(Puts(*f), 1u);
}

TEST_F(StatusWriteTest, TheMarkIsHeldAndStoredBeforeThePutAndTheReReadResolvesIt) {
  const struct {
    const char* name;
    bool history;
    std::vector<std::string> after;
  } cases[] = {
      {"history: the re-read row replaces the marked one", true, {"rx-1:confirmed", "rx-2:new"}},
      {"new only: the row leaves the list", false, {"rx-2:new"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto f = Dashboard({Row("rx-1", "P-100"), Row("rx-2", "P-200")}, tc.history);
    // Warms the list. Without it the write would take the unmarked path and the hook would have no
    // mark to see.
    ASSERT_TRUE(f->adapter->RefreshPrescriptions(f->c, f->pharmacy));
    Session& s = f->Own();
    Seen seen;
    // Runs once the write has arrived but before it is answered, the moment at which the mark must
    // already be in both memory and store. The re-read passes through untouched because its path
    // differs.
    f->platform.SetHook([&](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
      if (r.path != kPrescriptionWritePath) return std::nullopt;
      // Both lists are gathered before the mutex is taken, so it is not held across a database
      // read.
      std::vector<std::string> held = State(s.Prescriptions(f->c).value());
      std::vector<std::string> stored = Stored(*f);
      sync::MutexLock lock(seen.mu);
      seen.held = std::move(held);
      seen.stored = std::move(stored);
      // Answering no override lets the platform handle the write as usual, so the status really
      // changes.
      return std::nullopt;
    });
    auto written =
        f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update("rx-1", "confirmed"));
    EXPECT_EQ(Outcome(written), "shown, updated, confirmed");
    {
      sync::MutexLock lock(seen.mu);
      const std::vector<std::string> marked{"rx-1:new*", "rx-2:new"};
      EXPECT_EQ(seen.held, marked);
      EXPECT_EQ(seen.stored, marked);
    }
    // Memory and store must agree after the re-read as well; a mark cleared in only one of them
    // would come back or linger after a restart.
    EXPECT_EQ(Held(*f), tc.after);
    EXPECT_EQ(Stored(*f), tc.after);
    EXPECT_EQ(Lookups(*f), 1u);

    // The hook refers to seen, which is declared after the fixture and so destroyed before it.
    // Clearing the hook also keeps the next write from overwriting what was recorded.
    f->platform.SetHook({});
    auto again =
        f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update("rx-1", "complete"));
    ASSERT_TRUE(again) << again.error().Message();
    // A mark left behind would have this write refused. In the case without history rx-1 is no
    // longer held, so the second write goes out unmarked.
    EXPECT_TRUE(again->updated);
  }
}

TEST_F(StatusWriteTest, ALostAnswerIsASuccessOnceTheDashboardShowsTheStatus) {
  auto f = Dashboard({Row("rx-1", "P-100")}, true);
  ASSERT_TRUE(f->adapter->RefreshPrescriptions(f->c, f->pharmacy));
  // The write takes effect but its answer never arrives. The re-read then finds canceled, the
  // status asked for, and the transport fault gives way to a success.
  f->platform.Script("PUT", std::string(kPrescriptionWritePath), shoptest::Drop());
  auto written =
      f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update("rx-1", "canceled"));
  EXPECT_EQ(Outcome(written), "shown, updated, canceled");
  EXPECT_EQ(Stored(*f), std::vector<std::string>{"rx-1:canceled"});
}

TEST_F(StatusWriteTest, TheMarkStaysWhileTheDashboardShowsTheOldStatus) {
  auto f = Dashboard({Row("rx-1", "P-100"), Row("rx-2", "P-200")}, true);
  ASSERT_TRUE(f->adapter->RefreshPrescriptions(f->c, f->pharmacy));
  // Taken, but not shown yet.
  f->platform.Script("PUT", std::string(kPrescriptionWritePath),
                     shoptest::Undone(200, R"({"ok":true,"status":"confirmed"})"));
  auto written =
      f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update("rx-1", "confirmed"));
  // The answer counts as updated because the dashboard accepted the write, but the re-read still
  // finds new, so the mark cannot be resolved.
  EXPECT_EQ(Outcome(written), "cache pending, updated, confirmed");
  const std::vector<std::string> marked{"rx-1:new*", "rx-2:new"};
  EXPECT_EQ(Stored(*f), marked);

  // No second write while the mark is held, nor a mail about the row; a
  // restart keeps the mark.
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart == 0 ? "same adapter" : "after a restart");
    // The new adapter loads the mark from the store. It runs in the same process, so the mark
    // still belongs to this run and is not settled as one left by an ended program.
    if (restart == 1) f->adapter = Over(*f, true);
    auto second =
        f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update("rx-1", "canceled"));
    ASSERT_FALSE(second);
    EXPECT_TRUE(errs::Is(second.error(), kErrStatusAwaitsReconciliation))
        << second.error().Message();
    rx::StatusUpdate mail = Update("rx-1", "canceled");
    mail.mail = rx::MailPolicy{.to_customer = true};
    mail.mail_template_id = "rezept-angenommen";
    auto mailed = f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, mail);
    ASSERT_FALSE(mailed);
    EXPECT_TRUE(apperr::HasCode(mailed.error(), "partner.unexpected_response"))
        << mailed.error().Message();
    // The refusal of a mail is a different fault from the refusal of a plain write, so both are
    // checked. It comes before the mail templates are even fetched, as the empty request list
    // below shows.
    EXPECT_TRUE(errs::Is(mailed.error(), kErrMailUnresolved));
    // Two attempts in each of two rounds add nothing to the single write sent at the start.
    EXPECT_EQ(Puts(*f), 1u);
    EXPECT_TRUE(f->platform.RequestsTo(f->ViewOf("emailtemplates/full-list")).empty());
    EXPECT_EQ(Held(*f), marked);
  }

  // A refresh whose crawl shows another status clears the mark.
  ASSERT_TRUE(f->platform.telemedicine().UpdatePrescriptionStatus(f->c, f->pharmacy,
                                                                  Update("rx-1", "confirmed")));
  ASSERT_TRUE(f->adapter->RefreshPrescriptions(f->c, f->pharmacy));
  // The saved order is that of the refresh, no longer that of the held list: rx-1 now stands
  // behind rx-2.
  EXPECT_EQ(Stored(*f), (std::vector<std::string>{"rx-2:new", "rx-1:confirmed"}));
  EXPECT_TRUE(f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update("rx-1", "complete")));
}

TEST_F(StatusWriteTest, AnIdentifierHeldTwiceIsNotWritten) {
  // Two rows share the identifier but differ in number, so a mark could not be tied to one of
  // them. The write is refused with the same fault as a pending row, before anything is marked or
  // sent.
  auto f = Dashboard({Row("rx-1", "P-100"), Row("rx-1", "P-101")});
  ASSERT_TRUE(f->adapter->RefreshPrescriptions(f->c, f->pharmacy));
  auto written =
      f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update("rx-1", "confirmed"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(errs::Is(written.error(), kErrStatusAwaitsReconciliation));
  EXPECT_EQ(Puts(*f), 0u);
  EXPECT_EQ(Stored(*f), (std::vector<std::string>{"rx-1:new", "rx-1:new"}));
}

TEST_F(StatusWriteTest, AWriteThatCertainlyDidNotLandEndsItsOwnMark) {
  // The split is by what the adapter can know. A readable refusal (ok false or one of the 4xx
  // answers here) proves that the write did not land, so its mark ends. A lost answer, a 5xx or a
  // caller giving up after sending leaves the outcome open, so the mark stays.
  const struct {
    const char* name;
    shoptest::Override fault;
    bool cancel_on_send;               // the caller gives up once the write is on the wire
    // Empty where no code is expected: ok false is a result rather than a fault, and the cancelled
    // case is checked by its context error.
    std::optional<apperr::Code> code;  // of the write's fault
    bool kept;
  } cases[] = {
      {"ok false", shoptest::Undone(200, R"({"ok":false})"), false, std::nullopt, false},
      {"400", shoptest::Undone(400), false, apperr::Code("partner.unreachable"), false},
      {"401", shoptest::Undone(401), false, apperr::Code("partner.key_rejected"), false},
      {"403", shoptest::Undone(403), false, apperr::Code("partner.forbidden"), false},
      {"404", shoptest::Undone(404), false, apperr::Code("document.not_found"), false},
      {"429", shoptest::Undone(429), false, apperr::Code("partner.rate_limited"), false},
      {"lost answer", shoptest::LostUndone(), false, apperr::Code("partner.unreachable"), true},
      {"500", shoptest::Undone(500), false, apperr::Code("partner.unreachable"), true},
      {"502", shoptest::Undone(502), false, apperr::Code("partner.unreachable"), true},
      {"timeout after sending", shoptest::StallBeforeHead(), true, std::nullopt, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto f = Dashboard({Row("rx-1", "P-100")}, true);
    ASSERT_TRUE(f->adapter->RefreshPrescriptions(f->c, f->pharmacy));
    // Only the write uses the cancellable context. The later reads go through f->c, which stays
    // live after the cancel.
    auto [c, cancel] = ctx::WithCancel(f->c);
    f->platform.SetHook([&](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
      if (r.path != kPrescriptionWritePath) return std::nullopt;
      // Cancelling from inside the hook guarantees that the request has already arrived. A cancel
      // before sending would belong to the other group, where the mark ends.
      if (tc.cancel_on_send) cancel();
      return tc.fault;
    });
    auto written =
        f->adapter->UpdatePrescriptionStatus(c, f->pharmacy, Update("rx-1", "confirmed"));
    cancel();
    f->platform.SetHook({});
    if (tc.cancel_on_send) {
      ASSERT_FALSE(written);
      EXPECT_TRUE(errs::Is(written.error(), ctx::kCanceled)) << written.error().Message();
    } else if (!tc.code) {
      EXPECT_EQ(Outcome(written), "shown, not updated, ");
    } else {
      ASSERT_FALSE(written);
      EXPECT_TRUE(apperr::HasCode(written.error(), *tc.code)) << written.error().Message();
    }
    // Nothing took effect in any case, including those that keep the mark. A kept mark therefore
    // records doubt, not a change that happened.
    EXPECT_EQ(f->platform.telemedicine().Writes().size(), 0u);
    // The status reads new either way; only the star differs between the two groups.
    const std::vector<std::string> expected{tc.kept ? "rx-1:new*" : "rx-1:new"};
    EXPECT_EQ(Held(*f), expected);
    EXPECT_EQ(Stored(*f), expected);
  }
}

TEST_F(StatusWriteTest, ASignInFailingAfterTheMarkEndsIt) {
  auto f = Dashboard({Row("rx-1", "P-100")});
  ASSERT_TRUE(f->adapter->RefreshPrescriptions(f->c, f->pharmacy));
  // After a restart the session signs in again, with the list from the store.
  f->adapter = Over(*f);
  // The stored list lets the new adapter mark the row before it has signed in. The sign-in then
  // fails, and since no write was sent the mark must be taken back in both memory and store.
  f->platform.SetDashboardPassword("changed");
  auto written =
      f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update("rx-1", "confirmed"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(errs::Is(written.error(), kErrCredentialsRefused)) << written.error().Message();
  EXPECT_EQ(Puts(*f), 0u);
  EXPECT_EQ(Stored(*f), std::vector<std::string>{"rx-1:new"});
  EXPECT_EQ(Held(*f), std::vector<std::string>{"rx-1:new"});
}

TEST_F(StatusWriteTest, AWriteGivenUpInTheQueueEndsItsMark) {
  auto f = Dashboard({Row("rx-1", "P-100")});
  ASSERT_TRUE(f->adapter->RefreshPrescriptions(f->c, f->pharmacy));
  // After a restart on a clock that only the test moves, the write waits
  // out the pharmacy's throttle in the queue, where its caller gives up.
  auto still = std::make_shared<pacing::pacingtest::ManualClock>(false);
  // Shares the store with the first adapter, so the list saved by the refresh is there to be
  // marked.
  f->adapter = f->Make([&](VododediOptions& o) {
    o.snapshots = store_;
    o.clock = still;
  });
  // Holds requests back for thirty seconds on a clock that is never advanced here, so the write
  // cannot leave the queue by itself.
  f->Own().coordinator->ThrottleFor(std::chrono::seconds(30));
  auto [c, cancel] = ctx::WithCancel(f->c);
  // Starts out as a success, so the failure checked below can only have come from the writer
  // thread.
  errs::Result<rx::StatusUpdateResult> written = rx::StatusUpdateResult{};
  {
    std::jthread writer([&, c = c] {
      written = f->adapter->UpdatePrescriptionStatus(c, f->pharmacy, Update("rx-1", "confirmed"));
    });
    // Waits until the writer is asleep in the queue. Cancelling sooner could end the call before
    // it got that far, and the test would pass without covering the wait.
    ASSERT_TRUE(still->AwaitSleeps(1));
    // The thread joins at the end of this block, which is what makes reading the result afterwards
    // free of a race.
    cancel();
  }
  ASSERT_FALSE(written);
  EXPECT_TRUE(errs::Is(written.error(), ctx::kCanceled)) << written.error().Message();
  EXPECT_EQ(Puts(*f), 0u);
  EXPECT_EQ(Stored(*f), std::vector<std::string>{"rx-1:new"});
  EXPECT_EQ(Held(*f), std::vector<std::string>{"rx-1:new"});
}

TEST_F(StatusWriteTest, StoreFailures) {
  auto f = Dashboard({Row("rx-1", "P-100")}, true);
  ASSERT_TRUE(f->adapter->RefreshPrescriptions(f->c, f->pharmacy));

  // The mark cannot be saved: nothing is sent.
  store_->armed = true;
  auto unmarked =
      f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update("rx-1", "confirmed"));
  ASSERT_FALSE(unmarked);
  EXPECT_TRUE(apperr::HasCode(unmarked.error(), "internal.error")) << unmarked.error().Message();
  EXPECT_EQ(Puts(*f), 0u);
  // The failed save must not leave a mark in memory either, or the row would be blocked although
  // nothing was sent.
  EXPECT_EQ(Held(*f), std::vector<std::string>{"rx-1:new"});

  // The resolved list cannot be saved: the write stands, the cache lags.
  store_->armed = false;
  f->platform.SetHook([&](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    // Arms the store only when the write arrives. The mark was saved by then, so the replace that
    // fails is the one that would save the resolved row.
    if (r.path == kPrescriptionWritePath) store_->armed = true;
    return std::nullopt;
  });
  auto written =
      f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update("rx-1", "confirmed"));
  store_->armed = false;
  EXPECT_EQ(Outcome(written), "cache pending, updated, confirmed");
  // Memory keeps the mark although the re-read saw confirmed, because memory and store may not
  // drift apart. The store still holds the marked row.
  EXPECT_EQ(Held(*f), std::vector<std::string>{"rx-1:new*"});
}

TEST_F(StatusWriteTest, ARefreshReReadsAtMostTwentyPendingRows) {
  std::vector<rx::Prescription> rows;
  for (int i = 0; i < 25; ++i) {
    // Pads to two digits, so row 3 is rx-03 with number P-003 and row 12 is rx-12 with P-012.
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    rows.push_back(Row("rx-" + n, "P-0" + n));
  }
  auto f = Dashboard(rows);
  // The list held before the refresh: every row pending, one the dashboard
  // no longer lists and one held under an older prescription number.
  std::vector<rx::Prescription> held = rows;
  held.insert(held.begin(), Row("rx-gone", "P-900"));
  // The insertion at the front moved each row up by one, so index 6 is rx-05, not rx-06.
  held[6].prescription_number = "P-OLD";
  // Marks of this program, whose writes may still show.
  for (rx::Prescription& p : held) {
    p.status_pending = true;
    // With another writer's token the refresh would treat the marks as left by an ended program
    // and drop them instead of keeping them.
    p.pending_writer = runtoken::ThisRun();
  }
  // Seeds the store directly, before the adapter has loaded any list, so the refresh finds these
  // rows as its held ones.
  ASSERT_TRUE(pg_->ReplacePrescriptions(
      f->c, f->pharmacy, SnapshotSource(f->adapter->options().scope, f->Own().CurrentCredentials()),
      held, clock::Instant(std::chrono::seconds(f->now_seconds.load()))));
  // Only the re-read of rx-03 shows a change.
  const std::string path = f->ViewOf("prescriptions/prescriptions");
  f->platform.SetHook([&](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    // The quoted value appears only in the re-read of that number. The crawl uses the same path
    // and must pass through, or the override would spoil the whole list.
    if (r.path == path && r.body.contains(R"("value":"P-003")")) {
      return shoptest::ShowStatus("canceled");
    }
    return std::nullopt;
  });
  ASSERT_TRUE(f->adapter->RefreshPrescriptions(f->c, f->pharmacy));
  // There are 26 pending rows, the 25 listed ones and rx-gone, so six are not asked about in this
  // refresh and simply keep their marks.
  EXPECT_EQ(Lookups(*f), 20u);

  std::vector<std::string> expected;
  for (int i = 0; i < 25; ++i) {
    if (i == 3) continue;  // canceled: it leaves a list of new prescriptions
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    expected.push_back("rx-" + n + ":new*");
  }
  // Held first but expected last: rows the crawl no longer lists are added after the crawled ones
  // while their mark is open.
  expected.push_back("rx-gone:new*");
  EXPECT_EQ(Stored(*f), expected);
  // The row held under its older number stands in for the crawled one.
  auto list = f->Own().Prescriptions(f->c).value();
  // With rx-03 gone the list runs rx-00, rx-01, rx-02, rx-04, rx-05, which puts rx-05 at index 4.
  EXPECT_EQ(list[4].id, "rx-05");
  EXPECT_EQ(list[4].prescription_number, "P-OLD");
}

// A program that ended between its mark and the write's outcome leaves a
// mark nobody will settle: the next write of the row, or the next refresh,
// asks the dashboard what became of it.
TEST_F(StatusWriteTest, AMarkLeftByAnEndedProgramIsSettledByTheDashboard) {
  const struct {
    const char* name;
    const char* shown;  // the dashboard's status of rx-1 when asked again
    bool refresh;       // settled by a refresh instead of a write
    std::size_t puts;   // writes sent
    std::vector<std::string> after;
  } cases[] = {
      {"never landed: written once", "new", false, 1, {"rx-1:confirmed", "rx-2:new"}},
      {"landed: not sent again", "confirmed", false, 0, {"rx-1:confirmed", "rx-2:new"}},
      {"moved elsewhere: written", "canceled", false, 1, {"rx-1:confirmed", "rx-2:new"}},
      {"a refresh drops the mark", "new", true, 0, {"rx-1:new", "rx-2:new"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto f = Dashboard({Row("rx-1", "P-100"), Row("rx-2", "P-200")}, true);
    std::vector<rx::Prescription> held{Row("rx-1", "P-100"), Row("rx-2", "P-200")};
    held[0].status_pending = true;
    // Differs from this run's token, which is what makes the mark count as outlived. With the
    // current token the write would be refused as awaiting reconciliation.
    held[0].pending_writer = "a-program-that-ended";
    ASSERT_TRUE(pg_->ReplacePrescriptions(
        f->c, f->pharmacy,
        SnapshotSource(f->adapter->options().scope, f->Own().CurrentCredentials()), held,
        clock::Instant(std::chrono::seconds(f->now_seconds.load()))));
    // Wrapped in a string_view because comparing two char pointers would compare addresses, not
    // text.
    if (std::string_view(tc.shown) != "new") {
      // Changes the simulator directly without a request, so it does not add to the writes counted
      // below.
      ASSERT_TRUE(f->platform.telemedicine().UpdatePrescriptionStatus(f->c, f->pharmacy,
                                                                      Update("rx-1", tc.shown)));
    }
    // A new adapter starts without a list in memory and has to take the seeded rows, mark
    // included, from the store.
    f->adapter = Over(*f, true);
    if (tc.refresh) {
      ASSERT_TRUE(f->adapter->RefreshPrescriptions(f->c, f->pharmacy));
    } else {
      auto written =
          f->adapter->UpdatePrescriptionStatus(f->c, f->pharmacy, Update("rx-1", "confirmed"));
      ASSERT_TRUE(written) << written.error().Message();
      // Holds for the landed case too, where nothing is sent: the dashboard already shows
      // confirmed, and the caller is told the update stands.
      EXPECT_TRUE(written->updated);
      EXPECT_EQ(written->status.String(), "confirmed");
    }
    EXPECT_EQ(Puts(*f), tc.puts);
    std::vector<std::string> stored = Stored(*f);
    // A refresh may order the rows differently from the seeded list, and the order is not the
    // point here. The expected lists are already in sorted order.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, tc.after);
  }
}

}  // namespace status_write_test
}  // namespace kalvento::integrations::telemedicine
