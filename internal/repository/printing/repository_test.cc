#include "internal/repository/printing/repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/storetest/hooked.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::printing::log_test {

const tenant::ID& Nord() {
  static const tenant::ID t = tenant::MustParse("nord");
  return t;
}

clock::Instant At(std::string_view text) { return clock::ParseRFC3339(text).value(); }

std::string Code(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : "";
}

Attempt LabelOf(std::string order, bool ok = true, clock::Instant produced = {}) {
  return Attempt{.order_number = std::move(order),
                 .doc_type = "label",
                 .printer = "Zebra",
                 .station_id = "ws-1",
                 .copies = 1,
                 .label_produced_at = produced,
                 .ok = ok,
                 .error = ok ? "" : "paper out\nretry"};
}

PrintAttemptKey Key(char id = 'a') {
  return PrintAttemptKey{.id = std::string(32, id),
                         .device_id = "dev-1",
                         .workstation = "ws-1",
                         .user_id = "user-1",
                         .generation = "g1"};
}

PrintCompletion Completion(PrintState state = PrintState::kPrinted) {
  Attempt a = LabelOf("A-1", state == PrintState::kPrinted);
  a.item_index = 2;
  a.charges = std::map<std::string, std::string>{{"z", "L-2"}, {"a", "<L&1>"}};
  a.error = state == PrintState::kPrinted ? "" : std::string(kPrintStates.Name(state));
  return PrintCompletion{.request_digest = std::string(64, 'b'),
                         .document_digest = std::string(64, 'c'),
                         .state = state,
                         .attempt = a};
}

class PrintLogTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<Repository>(*st_);
  }

  Entry MustRecord(const Attempt& a, clock::Instant at = At("2026-03-01T09:15:02.5Z")) {
    auto e = repo_->Record(ctx_, Nord(), a, at);
    EXPECT_TRUE(e) << e.error().Message();
    return e ? *e : Entry{};
  }

  std::vector<std::string> Ids(const Query& q) {
    auto page = repo_->List(ctx_, Nord(), q);
    EXPECT_TRUE(page) << page.error().Message();
    std::vector<std::string> ids;
    if (page) {
      for (const Entry& e : page->entries) ids.push_back(e.id);
      ids.push_back("next=" + page->next_cursor);
    }
    return ids;
  }

  void AppendRow(const std::string& ref, const std::string& payload) {
    auto appended = st_->Journal().Append(ctx_, Nord(), ref, payload);
    ASSERT_TRUE(appended) << appended.error().Message();
  }

  std::int64_t Total() {
    auto s = repo_->Summary(ctx_, Nord());
    EXPECT_TRUE(s) << s.error().Message();
    return s ? s->total : -1;
  }

  std::shared_ptr<Repository> repo_;
};

TEST_F(PrintLogTest, EntriesAreStoredInTheirOwnFormAndReadBack) {
  Attempt a = LabelOf("A-1", false, At("2026-03-01T08:00:00Z"));
  a.item_index = 0;
  a.charges = std::map<std::string, std::string>{{"x", "L1"}};
  const Entry e = MustRecord(a, At("2026-03-01T10:15:02.500+01:00"));
  EXPECT_EQ(e.id, "pl-1");
  auto raw =
      st_->Documents().Get(ctx_, Nord(), store::ParseCollection("print-log").value(), "pl-1");
  ASSERT_TRUE(raw) << raw.error().Message();
  EXPECT_EQ(raw->payload,
            R"({"id":"pl-1","ts":"2026-03-01T09:15:02.5Z","orderNumber":"A-1","doctype":"label",)"
            R"("printer":"Zebra","agentLabel":"","agentUrl":"","stationId":"ws-1","copies":1,)"
            R"("itemIndex":0,"charges":{"x":"L1"},"labelProducedAt":"2026-03-01T08:00:00Z",)"
            R"("ok":false,"error":"paper out\nretry"})");
  auto got = repo_->Get(ctx_, Nord(), "pl-1");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, e);

  // A zero production instant is left out; an absent index and charges are null.
  MustRecord(LabelOf("A-2"));
  raw = st_->Documents().Get(ctx_, Nord(), store::ParseCollection("print-log").value(), "pl-2");
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->payload.find(R"("itemIndex":null,"charges":null,"ok":true)"), std::string::npos)
      << raw->payload;
}

TEST_F(PrintLogTest, FaultsOfRecordGetAndList) {
  Attempt blank = LabelOf("A-1");
  blank.doc_type = " \t";
  auto r = repo_->Record(ctx_, Nord(), blank, At("2026-03-01T09:00:00Z"));
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), "validation.required");
  EXPECT_EQ(
      Code(repo_->Record(ctx_, tenant::ID(), LabelOf("A"), At("2026-03-01T09:00:00Z")).error()),
      "internal.error");
  MustRecord(LabelOf("A-1"));

  struct Case {
    std::string id;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{{" ", "validation.required"},
                                         {"pl-0", "resource.not_found"},
                                         {"PL-1", "resource.not_found"},
                                         {"pl-01", "resource.not_found"},
                                         {"pl-2", "resource.not_found"},
                                         {"counter", "resource.not_found"}}) {
    SCOPED_TRACE(c.id);
    auto got = repo_->Get(ctx_, Nord(), c.id);
    ASSERT_FALSE(got);
    EXPECT_EQ(Code(got.error()), c.code);
  }
  for (const char* cursor : {"pl-0", "pl-x", "PL-1", "pl-+1", "counter"}) {
    SCOPED_TRACE(cursor);
    auto page = repo_->List(ctx_, Nord(), Query{.after = cursor});
    ASSERT_FALSE(page);
    EXPECT_EQ(Code(page.error()), "request.invalid_parameter");
  }
}

TEST_F(PrintLogTest, The501stRecordLeaves500AndNumbersAreNeverReused) {
  for (int i = 0; i < 501; ++i) MustRecord(LabelOf("A-" + std::to_string(i), i % 2 == 0));
  EXPECT_EQ(Total(), 500);
  EXPECT_EQ(Code(repo_->Get(ctx_, Nord(), "pl-1").error()), "resource.not_found");
  EXPECT_TRUE(repo_->Get(ctx_, Nord(), "pl-2"));
  auto s = repo_->Summary(ctx_, Nord());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ok + s->failed, 500);
  EXPECT_EQ(s->failed, 250);  // pl-2, pl-4, …, pl-500

  // The newest entries deleted by hand: the counter still numbers onwards.
  const auto log = store::ParseCollection("print-log").value();
  ASSERT_TRUE(st_->Documents().Delete(ctx_, Nord(), log, "pl-501"));
  ASSERT_TRUE(st_->Documents().Delete(ctx_, Nord(), log, "pl-500"));
  EXPECT_EQ(MustRecord(LabelOf("B")).id, "pl-502");

  // Limits: 0 gives 100, 1,000 gives 500; only failed ones, newest first.
  EXPECT_EQ(Ids(Query{}).size(), 101u);
  EXPECT_EQ(Ids(Query{.limit = 1000}).size(), 500u);
  const auto failed = Ids(Query{.limit = 2, .only_failed = true});
  EXPECT_EQ(failed, (std::vector<std::string>{"pl-498", "pl-496", "next=pl-496"}));
  // A cursor naming a deleted entry still pages.
  EXPECT_EQ(Ids(Query{.limit = 2, .after = "pl-501"}),
            (std::vector<std::string>{"pl-499", "pl-498", "next=pl-498"}));
}

// A print finds its number and what to trim beside the counter: the log is
// read only to derive them for a counter that does not carry them (a fresh
// log, a counter written without them, an entry deleted behind its back).
TEST_F(PrintLogTest, RecordsReadTheLogOnlyToDeriveWhatTheCounterLacks) {
  std::atomic<int> lists{0};
  auto hooked = store::storetest::Hooked::Over(
      st_,
      [&](std::string_view op, const tenant::ID&, std::string_view collection,
          std::string_view) -> std::optional<errs::Error> {
        if (op == "list" && collection == "print-log") ++lists;
        return std::nullopt;
      });
  Repository repo(*hooked);
  const auto record = [&](std::string order) {
    const int before = lists.load();
    auto e = repo.Record(ctx_, Nord(), LabelOf(std::move(order)), At("2026-03-01T09:15:02.5Z"));
    EXPECT_TRUE(e) << e.error().Message();
    return std::pair{e ? e->id : "", lists.load() - before};
  };
  const auto log = store::ParseCollection("print-log").value();
  using Outcome = std::pair<std::string, int>;
  EXPECT_EQ(record("A"), (Outcome{"pl-1", 1}));  // a fresh log
  EXPECT_EQ(record("A"), (Outcome{"pl-2", 0}));
  PutRaw(Nord(), log, "counter", R"({"seq":7})");
  EXPECT_EQ(record("A"), (Outcome{"pl-8", 1}));
  EXPECT_EQ(record("A"), (Outcome{"pl-9", 0}));
  ASSERT_TRUE(st_->Documents().Delete(ctx_, Nord(), log, "pl-9"));
  EXPECT_EQ(record("A"), (Outcome{"pl-10", 1}));
  EXPECT_EQ(Ids(Query{}), (std::vector<std::string>{"pl-10", "pl-8", "pl-2", "pl-1", "next="}));
}

// Runs that name more entries than the log holds are not trusted to trim:
// the oldest one gone already sends the trimming back to the log itself,
// and no entry within the kept number goes.
TEST_F(PrintLogTest, TrimmingAnEntryAlreadyGoneRereadsTheLog) {
  MustRecord(LabelOf("A"));
  MustRecord(LabelOf("B"));
  const auto log = store::ParseCollection("print-log").value();
  auto second = st_->Documents().Get(ctx_, Nord(), log, "pl-2");
  ASSERT_TRUE(second) << second.error().Message();
  PutRaw(Nord(), log, "pl-600", second->payload);
  ASSERT_TRUE(st_->Documents().Delete(ctx_, Nord(), log, "pl-1"));
  PutRaw(Nord(), log, "counter",
         R"({"seq":600,"kept":[{"from":1,"to":500},{"from":600,"to":600}]})");
  EXPECT_EQ(MustRecord(LabelOf("C")).id, "pl-601");
  EXPECT_EQ(Ids(Query{}), (std::vector<std::string>{"pl-601", "pl-600", "pl-2", "next="}));
}

// Stations print at once: every entry is taken, each under a number of its
// own, without a conflict reaching the caller.
TEST_F(PrintLogTest, ParallelRecordsAreAllTakenUnderNumbersOfTheirOwn) {
  constexpr int kWriters = 8, kEach = 10;
  std::vector<std::string> ids;
  sync::Mutex mu;
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int n = 0; n < kEach; ++n) {
          auto e = repo_->Record(ctx_, Nord(), LabelOf("A-" + std::to_string(w)),
                                 At("2026-03-01T09:15:02.5Z"));
          ASSERT_TRUE(e) << e.error().Message();
          sync::MutexLock lock(mu);
          ids.push_back(e->id);
        }
      });
    }
  }
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters * kEach));
  EXPECT_EQ(Total(), kWriters * kEach);
  EXPECT_TRUE(distinct.contains("pl-1"));
  EXPECT_TRUE(distinct.contains("pl-" + std::to_string(kWriters * kEach)));
}

TEST_F(PrintLogTest, CounterBelowHighestAndPagingToTheEnd) {
  for (int i = 0; i < 3; ++i) MustRecord(LabelOf("A"));
  PutRaw(Nord(), store::ParseCollection("print-log").value(), "counter", R"({"seq":1})");
  EXPECT_EQ(MustRecord(LabelOf("A")).id, "pl-4");
  // Exactly `limit` remaining entries come back without a cursor.
  EXPECT_EQ(Ids(Query{.limit = 2, .after = "pl-3"}),
            (std::vector<std::string>{"pl-2", "pl-1", "next="}));
  EXPECT_EQ(Ids(Query{.limit = 3}),
            (std::vector<std::string>{"pl-4", "pl-3", "pl-2", "next=pl-2"}));
}

TEST_F(PrintLogTest, OriginalLabelDateOnlyMovesEarlier) {
  const clock::Instant t9 = At("2026-03-01T09:00:00Z");
  const clock::Instant t8 = At("2026-03-01T08:00:00Z");
  auto date = [&](std::string_view order) {
    auto d = repo_->OriginalLabelDate(ctx_, Nord(), order);
    EXPECT_TRUE(d) << d.error().Message();
    return d ? *d : clock::Instant{};
  };
  EXPECT_TRUE(clock::IsZero(date("A")));
  MustRecord(LabelOf("A"), t9);  // produced instant zero: the recording instant counts
  EXPECT_EQ(date("A"), t9);

  struct Case {
    std::string name;
    Attempt attempt;
    clock::Instant want;
  };
  Attempt protocol = LabelOf("A", true, At("2026-03-01T07:00:00Z"));
  protocol.doc_type = "protocol";
  Attempt stored_key = LabelOf("A", true, t8);
  stored_key.doc_type = "etikett";
  const std::vector<Case> cases = {
      {"later", LabelOf("A", true, At("2026-03-01T10:00:00Z")), t9},
      {"equal", LabelOf("A", true, t9), t9},
      {"failed", LabelOf("A", false, At("2026-03-01T07:00:00Z")), t9},
      {"another type", protocol, t9},
      {"earlier under the stored key", stored_key, t8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MustRecord(c.attempt, At("2026-03-02T09:00:00Z"));
    EXPECT_EQ(date("A"), c.want);
  }
  MustRecord(LabelOf("  "), t8);
  EXPECT_TRUE(clock::IsZero(date("  ")));

  AppendRow(
      "patient-label-date:B",
      R"({"kind":"patient-label-date","version":1,"orderNumber":"C","producedAt":"2026-03-01T08:00:00Z"})");
  auto wrong = repo_->OriginalLabelDate(ctx_, Nord(), "B");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(Code(wrong.error()), "internal.error");
  EXPECT_TRUE(errs::Is(wrong.error(), kErrInvalidOriginalLabelDate));
}

TEST_F(PrintLogTest, RecordOnceRecordsOneReceiptAndOneEntry) {
  const clock::Instant at = At("2026-03-01T09:15:02.120Z");
  EXPECT_TRUE(
      errs::Is(repo_->ReadReceipt(ctx_, Nord(), Key()).error(), kErrOutcomeReceiptNotFound));
  auto first = repo_->RecordOnce(ctx_, Nord(), Key(), Completion(), at);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(first->entry);
  EXPECT_EQ(first->entry->id, "pl-1");
  EXPECT_EQ(first->entry->at, at);
  EXPECT_EQ(first->entry->attempt, Completion().attempt);
  auto again = repo_->RecordOnce(ctx_, Nord(), Key(), Completion(), At("2026-03-02T00:00:00Z"));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(Total(), 1);
  auto read = repo_->ReadReceipt(ctx_, Nord(), Key());
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, *first);
  // The original label date follows the logged label.
  EXPECT_EQ(*repo_->OriginalLabelDate(ctx_, Nord(), "A-1"), at);

  struct Case {
    std::string name;
    PrintAttemptKey key;
    PrintCompletion completion;
  };
  PrintCompletion digest = Completion();
  digest.document_digest = std::string(64, 'd');
  PrintCompletion attempt = Completion();
  attempt.attempt.copies = 2;
  PrintAttemptKey user = Key();
  user.user_id = "user-2";
  const std::vector<Case> conflicts = {
      {"another state", Key(), Completion(PrintState::kFailed)},
      {"another digest", Key(), digest},
      {"another attempt", Key(), attempt},
      {"another user", user, Completion()},
  };
  for (const Case& c : conflicts) {
    SCOPED_TRACE(c.name);
    auto r = repo_->RecordOnce(ctx_, Nord(), c.key, c.completion, at);
    ASSERT_FALSE(r);
    EXPECT_TRUE(errs::Is(r.error(), kErrOutcomeReceiptConflict)) << r.error().Message();
  }
  PrintAttemptKey device = Key();
  device.device_id = "dev-2";
  EXPECT_TRUE(
      errs::Is(repo_->ReadReceipt(ctx_, Nord(), device).error(), kErrOutcomeReceiptConflict));
  EXPECT_EQ(Total(), 1);
}

TEST_F(PrintLogTest, StatesThatDoNotLogRecordNoEntry) {
  const clock::Instant at = At("2026-03-01T09:00:00Z");
  for (const auto& [id, state, logged] :
       std::vector<std::tuple<char, PrintState, bool>>{{'1', PrintState::kSimulated, false},
                                                       {'2', PrintState::kDeduplicated, false},
                                                       {'3', PrintState::kFailed, true},
                                                       {'4', PrintState::kPending, true},
                                                       {'5', PrintState::kUncertain, true}}) {
    SCOPED_TRACE(kPrintStates.Name(state));
    auto r = repo_->RecordOnce(ctx_, Nord(), Key(id), Completion(state), at);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->entry.has_value(), logged);
  }
  EXPECT_EQ(Total(), 3);
}

TEST_F(PrintLogTest, InvalidKeysAndCompletionsAreRefused) {
  struct Case {
    std::string name;
    PrintAttemptKey key;
    PrintCompletion completion;
    clock::Instant at;
  };
  const clock::Instant at = At("2026-03-01T09:00:00Z");
  auto key = [](auto change) {
    PrintAttemptKey k = Key();
    change(k);
    return k;
  };
  auto completion = [](PrintState state, auto change) {
    PrintCompletion c = Completion(state);
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"upper-case id", key([](auto& k) { k.id = std::string(32, 'A'); }), Completion(), at},
      {"short id", key([](auto& k) { k.id = std::string(31, 'a'); }), Completion(), at},
      {"padded user", key([](auto& k) { k.user_id = " u"; }), Completion(), at},
      {"long device", key([](auto& k) { k.device_id = std::string(129, 'd'); }), Completion(), at},
      {"control in generation", key([](auto& k) { k.generation = "g\x7f"; }), Completion(), at},
      {"zero instant", Key(), Completion(), clock::Instant{}},
      {"printed without ok", Key(),
       completion(PrintState::kPrinted, [](auto& c) { c.attempt.ok = false; }), at},
      {"simulated with ok", Key(),
       completion(PrintState::kSimulated, [](auto& c) { c.attempt.ok = true; }), at},
      {"no state", Key(),
       completion(PrintState::kPrinted, [](auto& c) { c.state = PrintState::kUnset; }), at},
      {"another station", Key(),
       completion(PrintState::kPrinted, [](auto& c) { c.attempt.station_id = "dev-1"; }), at},
      {"digest in capitals", Key(),
       completion(PrintState::kPrinted, [](auto& c) { c.request_digest = std::string(64, 'B'); }),
       at},
      {"negative index", Key(),
       completion(PrintState::kPrinted, [](auto& c) { c.attempt.item_index = -1; }), at},
      {"blank doc type", Key(),
       completion(PrintState::kPrinted, [](auto& c) { c.attempt.doc_type = " "; }), at},
      {"line feed in printer", Key(),
       completion(PrintState::kPrinted, [](auto& c) { c.attempt.printer = "a\nb"; }), at},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = repo_->RecordOnce(ctx_, Nord(), c.key, c.completion, c.at);
    ASSERT_FALSE(r);
    EXPECT_TRUE(errs::Is(r.error(), kErrInvalidOutcomeReceipt)) << r.error().Message();
  }
  // Without a workstation the device is the station.
  PrintAttemptKey bare = Key();
  bare.workstation.clear();
  PrintCompletion on_device = Completion();
  on_device.attempt.station_id = "dev-1";
  EXPECT_TRUE(repo_->RecordOnce(ctx_, Nord(), bare, on_device, at));
  EXPECT_EQ(Total(), 1);
}

TEST_F(PrintLogTest, MalformedStoredReceiptsAreRefused) {
  auto recorded =
      repo_->RecordOnce(ctx_, Nord(), Key('a'), Completion(), At("2026-03-01T09:00:00Z"));
  ASSERT_TRUE(recorded);
  const std::string row = EncodeReceiptRow(*recorded).value();
  std::string shifted = row;
  const std::string at = R"("At":"2026-03-01T09:00:00Z")";
  shifted.replace(shifted.find(at), at.size(), R"("At":"2026-03-01T09:00:01Z")");
  struct Case {
    std::string name;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {"extra member", row.substr(0, row.size() - 1) + R"(,"extra":1})"},
      {"extra member inside", std::string(row).insert(row.find("\"OK\""), "\"Other\":1,")},
      {"second value", row + " {}"},
      {"entry at another instant", shifted},
      {"wrong kind", std::string(row).replace(row.find("print-outcome"), 13, "print-outcomx")},
      {"unknown state", std::string(row).replace(row.find(R"("printed")"), 9, R"("done")")},
      {"no state", std::string(row).replace(row.find(R"("printed")"), 9, R"("")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppendRow("print-attempt:" + Key('a').id, c.payload);
    auto r = repo_->ReadReceipt(ctx_, Nord(), Key('a'));
    ASSERT_FALSE(r);
    EXPECT_TRUE(errs::Is(r.error(), kErrInvalidOutcomeReceipt)) << r.error().Message();
  }
  AppendRow("print-attempt:" + Key('a').id, row + " \n");
  EXPECT_TRUE(repo_->ReadReceipt(ctx_, Nord(), Key('a')));
}

TEST_F(PrintLogTest, ConcurrentRecordOnceOnTwoHandlesAnswerTheSameReceipt) {
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  // Both writers have read that nothing is recorded before either writes
  // the first entry.
  std::latch both(2);
  std::atomic<int> arrivals{0};
  auto hook = [&](std::string_view op, const tenant::ID&, std::string_view collection,
                  std::string_view id) -> std::optional<errs::Error> {
    if (op == "put" && collection == "print-log" && id == "pl-1" && arrivals++ < 2) {
      both.arrive_and_wait();
    }
    return std::nullopt;
  };
  auto hooked_one = store::storetest::Hooked::Over(st_, hook);
  auto hooked_two = store::storetest::Hooked::Over(other->app, hook);
  Repository one(*hooked_one);
  Repository two(*hooked_two);
  const clock::Instant at = At("2026-03-01T09:00:00Z");
  errs::Result<PrintReceipt> a, b;
  {
    std::jthread ta([&] { a = one.RecordOnce(ctx_, Nord(), Key(), Completion(), at); });
    std::jthread tb(
        [&] { b = two.RecordOnce(ctx_, Nord(), Key(), Completion(), At("2026-03-01T09:00:01Z")); });
  }
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(arrivals.load(), 2);
  EXPECT_EQ(Total(), 1);
}

}  // namespace kalvento::repository::printing::log_test
