/*
 * Runs the set-up repository against a layered store and checks what completion writes, what later
 * reads answer and which writes are refused. The fixture holds a repository with a settable clock
 * and reads or plants raw payloads beside it, so a test can compare stored text with the decoded
 * form. The memo is tested alone, through its marks and its trust, and connected to the store's
 * change announcements while a second stack writes. The last tests provoke a version race, a
 * failing outer transaction and two competing completions, and check that no half-finished set-up
 * remains.
 */
#include "internal/services/setup/repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/value.h"
#include "internal/services/setup/setup_test_support.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/listener.h"
#include "internal/store/storetest/counting.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::setup {
namespace {

using fixtures::CodeOf;
using namespace std::chrono_literals;

const tenant::ID kNord = tenant::MustParse("nord");

// The padded printer and dialect show the trimming on completion: " Zebra " is stored as "Zebra".
// The official name is meant for the settings document; the record does not keep it.
Config NordConfig() {
  Config c = fixtures::NordRecord();
  c.devices = {.printer = " Zebra ", .scale = "Waage", .scale_dialect = " sbi "};
  c.discovered.official_name = "Apotheke Nord OHG";
  return c;
}

// The repository over the store layered as the application layers it, on a
// schema of the test's own; a clock with a fraction of a second.
class SetupStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or fatal failure in the base set-up only returns from that function, so control still
    // arrives here. Without this check the next line would use a store that may not have been
    // opened.
    if (IsSkipped() || HasFatalFailure()) return;
    // The clock reads the member at each call, so a test that moves now_ changes the time of later
    // writes by this repository.
    repo_ = std::make_unique<Repository>(*st_, [this] { return now_; });
  }

  store::Collection Settings() const { return store::ParseCollection(kCollection).value(); }

  // The stored payload of a document, "<missing>" when there is none.
  std::string Stored(const tenant::ID& scope, std::string_view id) {
    // Only a missing document may end in "<missing>". Another read error gives the same text but
    // also fails the test, so it cannot pass as absence.
    auto got = st_->Documents().Get(ctx_, scope, Settings(), id);
    if (!got) {
      EXPECT_TRUE(errs::Is(got.error(), store::kErrNotFound)) << got.error().Message();
      return "<missing>";
    }
    return got->payload;
  }

  // Plants a payload without the repository's validation or normalisation, which allows records
  // that Complete would refuse to write.
  void PutRaw(const tenant::ID& scope, std::string_view id, const std::string& payload) {
    LayeredStoreTest::PutRaw(scope, Settings(), id, payload);
  }

  // The fraction lies above one half on purpose of the check: cutting it off gives 09:15:42, while
  // rounding would give 09:15:43.
  clock::Instant now_ = clock::ParseRFC3339("2025-03-07T09:15:42.987654321Z").value();
  std::unique_ptr<Repository> repo_;
};

// Connects a repository's memo to the store's announcements, as the
// composition root does, and waits until it listens.
class Heard {
 public:
  // Shares the repository's own memo, so trust and forgetting set here take effect in that
  // repository and its copies.
  Heard(store::postgres::Store& backend, const Repository& repo) : memo_(repo.memo()) {
    listener_ = std::make_unique<store::postgres::PlatformListener>(
        backend, store::postgres::PlatformEvents{
                     .on_listening =
                         [this] {
                           // Trust comes before the flag: once the constructor sees listening_
                           // set, the memo is already able to keep entries.
                           memo_->Trust(true);
                           listening_ = true;
                         },
                     .on_change =
                         [this](std::string_view announced) {
                           // Changes to other documents leave the memo warm; only an announcement
                           // of the set-up record empties it.
                           if (store::postgres::Announces(announced, kCollection, kRecordID)) {
                             memo_->Forget();
                           }
                         },
                     .on_document = {},
                     .on_lost = [this] { memo_->Trust(false); },
                 });
    // Waits at most 500 times 10 ms, about five seconds. A timeout is recorded as a non-fatal
    // failure, because a constructor cannot use the fatal assertions.
    for (int i = 0; i < 500 && !listening_; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(listening_);
  }

 private:
  std::shared_ptr<RecordMemo> memo_;
  std::atomic<bool> listening_{false};
  // Declared last and therefore destroyed first, while the memo and the flag that its callbacks
  // reach through this still exist.
  std::unique_ptr<store::postgres::PlatformListener> listener_;
};

TEST_F(SetupStoreTest, TheRecordIsReadOnceAndAWriteByAnotherProcessIsSeen) {
  // The counter sits between the repository and the layered store, so an unchanged count proves
  // that an answer came from the memo.
  auto counted = store::storetest::Counting::Over(st_);
  const Repository repo(*counted, [this] { return now_; });
  // Untrusted, every read goes to the store.
  ASSERT_TRUE(repo.Required(ctx_));
  ASSERT_TRUE(repo.Required(ctx_));
  EXPECT_EQ(counted->calls(), 2);

  Heard heard(*stack_.backend, repo);
  ASSERT_TRUE(repo.Complete(ctx_, NordConfig()));
  // The store's announcement of the completion arrives a moment later and
  // makes the memo forget once more; then it stays warm.
  bool stays = false;
  // A round counts as warm only when both loads cost no store call. If the announcement has just
  // emptied the memo, the first load reads the store, the difference is not 0 and another round
  // follows after 10 ms.
  for (int i = 0; i < 500 && !stays; ++i) {
    const std::int64_t before = counted->calls();
    ASSERT_TRUE(repo.Load(ctx_));
    ASSERT_TRUE(repo.Load(ctx_));
    stays = counted->calls() - before == 0;
    if (!stays) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(stays);
  const std::int64_t warm = counted->calls();
  // Nine reads through three different methods leave the count where it was, so they all answer
  // from the one held entry.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(repo.Required(ctx_), false);
    EXPECT_EQ(repo.Demo(ctx_), false);
    auto devices = repo.Devices(ctx_);
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->printer, "Zebra");
  }
  EXPECT_EQ(counted->calls(), warm);

  // A second process (its own pool and layers) changes the record; what a
  // request took before stays whole, the refresh replaces it.
  auto held = repo.Current(ctx_);
  ASSERT_TRUE(held);
  // Compares the two shared pointers, not the configurations: both calls must hand out the same
  // object.
  EXPECT_EQ(*repo.Current(ctx_), *held);
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  // This repository has a memo of its own, so its write can reach the first repository only
  // through the store's announcement.
  auto saved = Repository(*other->app).SaveDevices(ctx_, {.printer = "Brother"});
  ASSERT_TRUE(saved) << saved.error().Message();
  std::string printer;
  // Until the announcement arrives the old selection is a valid answer, so the loop polls. It asks
  // once without a pause and then every 10 ms.
  for (int i = 0; i < 500 && printer != "Brother"; ++i) {
    if (i > 0) std::this_thread::sleep_for(10ms);
    auto devices = repo.Devices(ctx_);
    ASSERT_TRUE(devices);
    printer = devices->printer;
  }
  EXPECT_EQ(printer, "Brother");
  // The pointer taken earlier still owns the old configuration; forgetting replaces the memo's
  // entry and does not alter it.
  EXPECT_EQ((*held)->devices.printer, "Zebra");

  // This process's own write is seen at once.
  ASSERT_TRUE(repo.SaveDevices(ctx_, {.printer = "Epson"}));
  // Read once without polling, since SaveDevices must not leave the old entry in the memo when it
  // returns.
  auto devices = repo.Devices(ctx_);
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->printer, "Epson");
}

// Plays the read protocol by hand: take a mark, read the store, then offer the result with that
// mark. Keep accepts it only if the memo is trusted and nothing was forgotten since the mark.
TEST(RecordMemoTest, AReadThatStartedBeforeAWriteIsNotKept) {
  RecordMemo memo;
  const store::Record record{.id = "setup", .payload = "{}", .version = 1};
  // Untrusted: nothing is kept.
  memo.Keep(memo.Mark(), {.record = record, .missing = {}});
  EXPECT_EQ(memo.Find(), nullptr);

  memo.Trust(true);
  std::uint64_t mark = memo.Mark();
  memo.Forget();  // a write between the read's start and its end
  // The mark predates Forget, so the entry may hold the state before the write. Keeping it would
  // serve the old record until the next change.
  memo.Keep(mark, {.record = record, .missing = {}});
  EXPECT_EQ(memo.Find(), nullptr);

  mark = memo.Mark();
  memo.Keep(mark, {.record = record, .missing = {}});
  ASSERT_NE(memo.Find(), nullptr);
  EXPECT_EQ(memo.Find()->record->version, 1);

  // Losing the trust forgets, and a trust regained starts empty.
  memo.Trust(false);
  EXPECT_EQ(memo.Find(), nullptr);
  memo.Trust(true);
  EXPECT_EQ(memo.Find(), nullptr);
}

// Each thread answers from its own copy of the held entry: a change made on
// one thread is what the next read on any other answers, two memos read in
// turn on one thread answer their own entries, and an answer taken before
// a change stays whole after it.
TEST(RecordMemoTest, EveryThreadReadsTheLatestChange) {
  RecordMemo memo;
  RecordMemo other;
  memo.Trust(true);
  other.Trust(true);
  memo.Keep(memo.Mark(),
            {.record = store::Record{.id = "setup", .payload = "{}", .version = 1}, .missing = {}});
  other.Keep(other.Mark(), {.record = store::Record{.id = "setup", .payload = "{}", .version = 7},
                            .missing = {}});

  const std::shared_ptr<const RecordMemo::Entry> before = memo.Find();
  ASSERT_NE(before, nullptr);
  // Asking one memo directly after the other catches a thread copy that is not tied to its memo:
  // the next line would then answer 7 instead of 1.
  EXPECT_EQ(other.Find()->record->version, 7);
  EXPECT_EQ(memo.Find()->record->version, 1);

  // Passes the turn between the threads and carries the version read: 0 at the start, 1 after the
  // reader's first read, 0 again once the main thread has changed the entry, then 2 from the
  // second read.
  std::atomic<int> seen{0};
  std::thread reader([&] {
    // Warms this thread's copy, then reads again after the main thread's
    // change below.
    seen.store(static_cast<int>(memo.Find()->record->version));
    seen.notify_one();
    // Blocks while the value is 1, so the second read cannot begin before the main thread has
    // finished its change and stored 0.
    seen.wait(1);
    const std::shared_ptr<const RecordMemo::Entry> now = memo.Find();
    // An empty memo is reported as -1 and not as 0, because the main thread waits for as long as
    // it sees 0.
    seen.store(now == nullptr ? -1 : static_cast<int>(now->record->version));
    seen.notify_one();
  });
  while (seen.load() != 1) seen.wait(0);
  memo.Forget();
  // The mark is taken after Forget; one taken before it would make Keep refuse version 2.
  memo.Keep(memo.Mark(),
            {.record = store::Record{.id = "setup", .payload = "{}", .version = 2}, .missing = {}});
  seen.store(0);
  seen.notify_one();
  while (seen.load() == 0) seen.wait(0);
  reader.join();
  EXPECT_EQ(seen.load(), 2);
  EXPECT_EQ(memo.Find()->record->version, 2);
  EXPECT_EQ(before->record->version, 1);

  memo.Forget();
  EXPECT_EQ(memo.Find(), nullptr);
  EXPECT_EQ(other.Find()->record->version, 7);
}

// Without a record, Required and Demo still succeed with an answer, while the calls that need its
// content fail. SaveDevices does not create a record either.
TEST_F(SetupStoreTest, EmptyStoreNeedsSetUp) {
  EXPECT_TRUE(repo_->Required(ctx_).value());
  EXPECT_FALSE(repo_->Demo(ctx_).value());
  EXPECT_EQ(CodeOf(repo_->Load(ctx_).error()), "setup.incomplete");
  EXPECT_EQ(CodeOf(repo_->Devices(ctx_).error()), "setup.incomplete");
  EXPECT_EQ(CodeOf(repo_->SaveDevices(ctx_, {}).error()), "setup.incomplete");
}

TEST_F(SetupStoreTest, CompleteWritesRecordAndSettingsOnce) {
  ASSERT_TRUE(repo_->Complete(ctx_, NordConfig()));
  EXPECT_FALSE(repo_->Required(ctx_).value());
  EXPECT_FALSE(repo_->Demo(ctx_).value());

  auto loaded = repo_->Load(ctx_);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->identity, (PharmacyIdentity{kNord, "Apotheke Nord"}));
  EXPECT_EQ(loaded->devices,
            (Devices{.printer = "Zebra", .scale = "Waage", .scale_dialect = "sbi"}));
  // What the partner platform reported is absent from the record; the official name is found in
  // the settings document below.
  EXPECT_EQ(loaded->discovered, DiscoveredPharmacy{});
  EXPECT_EQ(loaded->account.instance_secret.view(), "c2VjcmV0");
  // Whole seconds in UTC, whatever the clock's fraction.
  EXPECT_EQ(clock::FormatRFC3339Nano(loaded->completed_at), "2025-03-07T09:15:42Z");
  // The raw text is compared to fix the order of the members as well: the final brace closes the
  // document, so boundPharmacy must come last, directly after completedAt.
  const std::string record = Stored(tenant::Platform(), kRecordID);
  EXPECT_NE(record.find(R"("completedAt":"2025-03-07T09:15:42Z","boundPharmacy":{"id":"nord",)"
                        R"("name":"Apotheke Nord"}})"),
            std::string::npos)
      << record;

  // The settings document lies in the pharmacy's own scope, whereas the record lies in the
  // platform scope.
  const jsonx::Value settings = jsonx::Parse(Stored(kNord, kSettingsID)).value();
  EXPECT_EQ(settings.Find("pharmacy")->Find("name")->text(), "Apotheke Nord");
  EXPECT_EQ(settings.Find("pharmacy")->Find("officialName")->text(), "Apotheke Nord OHG");

  // A second completion fails and changes nothing.
  Config other = NordConfig();
  // Another tenant has no settings document yet, so here only the existing record can cause the
  // refusal.
  other.identity = {tenant::MustParse("sued"), "Apotheke Süd"};
  // With the clock an hour on, a rewritten record would carry 10:15:42 and differ from the text
  // saved above.
  now_ += 1h;
  EXPECT_EQ(CodeOf(repo_->Complete(ctx_, other).error()), "setup.already_completed");
  EXPECT_EQ(Stored(tenant::Platform(), kRecordID), record);
  EXPECT_EQ(Stored(tenant::MustParse("sued"), kSettingsID), "<missing>");
}

TEST_F(SetupStoreTest, ExistingSettingsDocumentBlocksCompletion) {
  // The reverse case: there is no record, but the pharmacy already has settings. Completion must
  // neither overwrite them nor leave a record behind.
  PutRaw(kNord, kSettingsID, R"({"theme":"rose"})");
  EXPECT_EQ(CodeOf(repo_->Complete(ctx_, NordConfig()).error()), "setup.already_completed");
  EXPECT_EQ(Stored(tenant::Platform(), kRecordID), "<missing>");
  EXPECT_EQ(Stored(kNord, kSettingsID), R"({"theme":"rose"})");
}

TEST_F(SetupStoreTest, RefusalsBeforeWriting) {
  Config invalid = NordConfig();
  // An invalid configuration value is reported as validation.failed; a blank name or the platform
  // as tenant is reported as setup.incomplete.
  invalid.language = "";
  EXPECT_EQ(CodeOf(repo_->Complete(ctx_, invalid).error()), "validation.failed");
  Config nameless = NordConfig();
  nameless.identity.name = "  ";
  EXPECT_EQ(CodeOf(repo_->Complete(ctx_, nameless).error()), "setup.incomplete");
  Config platform = NordConfig();
  platform.identity.tenant = tenant::Platform();
  EXPECT_EQ(CodeOf(repo_->Complete(ctx_, platform).error()), "setup.incomplete");
  EXPECT_TRUE(repo_->Required(ctx_).value());
}

TEST_F(SetupStoreTest, DemonstrationStoresOnlyTheDemonstrationValues) {
  Config sent = NordConfig();
  sent.demo = true;
  sent.language = "en";
  ASSERT_TRUE(repo_->Complete(ctx_, sent));
  EXPECT_TRUE(repo_->Demo(ctx_).value());
  auto loaded = repo_->Load(ctx_);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  // Of the configuration sent, only the language is expected to survive. Comparing whole values
  // also catches an address, account or device of the real pharmacy left in the record.
  Config want = DemoConfig();
  want.language = "en";
  want.completed_at = std::chrono::floor<std::chrono::seconds>(now_);
  EXPECT_EQ(*loaded, want);

  const jsonx::Value settings = jsonx::Parse(Stored(tenant::Demo(), kSettingsID)).value();
  EXPECT_EQ(settings.Find("vododedi")->Find("source")->text(), "demo");
  EXPECT_EQ(settings.Find("pharmacy")->Find("name")->text(), "Demo-Apotheke");
  EXPECT_EQ(settings.Find("pharmacy")->Find("officialName")->text(), "");
  EXPECT_EQ(Stored(kNord, kSettingsID), "<missing>");
}

TEST_F(SetupStoreTest, DemonstrationKeepsManagedStorage) {
  Config sent;
  sent.demo = true;
  sent.language = "de";
  // The managed database is kept in a demonstration, unlike the pharmacy's own values in the test
  // before.
  ASSERT_TRUE(repo_->Complete(ctx_, sent.WithManagedStorage({"postgres", ""})));
  EXPECT_EQ(repo_->Load(ctx_).value().database, (Database{"postgres", ""}));
}

TEST_F(SetupStoreTest, LoadRebuildsOrRefusesTheBoundPharmacy) {
  struct Case {
    const char* name;
    std::string record;
    std::string code;  // empty: loads
    PharmacyIdentity want;
  };
  const Case cases[] = {
      {"demonstration name is fixed",
       R"({"boundPharmacy":{"id":"demo","name":"Anders"}})",
       "",
       {tenant::Demo(), "Demo-Apotheke"}},
      {"empty identity", R"({"language":"de","boundPharmacy":{"id":"","name":""}})", "", {}},
      {"blank name", R"({"boundPharmacy":{"id":"nord","name":"  "}})", "internal.error", {}},
      {"not JSON", "{", "internal.error", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the record of the one before. This repository's memo was never trusted,
    // so the next load reads the new payload.
    PutRaw(tenant::Platform(), kRecordID, c.record);
    auto loaded = repo_->Load(ctx_);
    if (c.code.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().Message();
      EXPECT_EQ(loaded->identity, c.want);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(CodeOf(loaded.error()), c.code);
      // A record that cannot be read is never taken for a demonstration.
      EXPECT_EQ(CodeOf(repo_->Demo(ctx_).error()), c.code);
    }
  }
}

TEST_F(SetupStoreTest, SaveDevicesReplacesOnlyTheSelection) {
  ASSERT_TRUE(repo_->Complete(ctx_, NordConfig()));
  PutRaw(tenant::Platform(), kRecordID,
         R"({"language":"de","unknown":1,"devices":{"printer":"P"},)"
         R"("boundPharmacy":{"id":"nord","name":"Apotheke Nord"}})");
  // No printer is given, so the stored "P" must disappear: the selection is replaced as a whole
  // and not merged.
  auto saved =
      repo_->SaveDevices(ctx_, {.scale = " Waage ", .scale_dialect = " sbi ", .scale_baud = 9600});
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(*saved, (Devices{.scale = "Waage", .scale_dialect = "sbi", .scale_baud = 9600}));
  EXPECT_EQ(repo_->Devices(ctx_).value(), *saved);
  const std::string record = Stored(tenant::Platform(), kRecordID);
  // The record is written anew from its decoded form, which has no place for a member it does not
  // know.
  EXPECT_EQ(record.find("unknown"), std::string::npos) << record;
  EXPECT_NE(record.find(R"("boundPharmacy":{"id":"nord","name":"Apotheke Nord"})"),
            std::string::npos);

  // A dialect without a scale is refused, and the fault names the missing scale.
  auto refused = repo_->SaveDevices(ctx_, {.scale_dialect = "kcp"});
  EXPECT_EQ(fixtures::FieldFaultsOf(refused),
            std::vector<std::string>{"devices.scale validation.required"});
  // The selection is read back exactly as stored.
  PutRaw(tenant::Platform(), kRecordID, R"({"devices":{"printer":" P "}})");
  EXPECT_EQ(repo_->Devices(ctx_).value().printer, " P ");
}

// A store whose record changes between SaveDevices' read and its write.
class RacingStore final : public store::Store, public store::Documents {
 public:
  RacingStore(store::Store& inner, std::function<void()> race) : inner_(inner), race_(race) {}
  errs::Result<void> Close() override { return {}; }
  // Returns this object, so that reads pass through the Get below and trigger the race.
  store::Documents& Documents() override { return *this; }
  errs::Result<void> InTx(const ctx::Context& c, const store::TxFunc& fn) override {
    return inner_.InTx(c, fn);
  }
  store::Journal& Journal() override { return inner_.Journal(); }
  errs::Result<void> Migrate(const ctx::Context& c) override { return inner_.Migrate(c); }

  errs::Result<void> Delete(const ctx::Context& c, const tenant::ID& t,
                            const store::Collection& col, std::string_view id) override {
    return inner_.Documents().Delete(c, t, col, id);
  }
  errs::Result<std::vector<store::Record>> FindByIndex(const ctx::Context& c, const tenant::ID& t,
                                                       const store::Collection& col,
                                                       std::string_view f,
                                                       std::string_view v) override {
    return inner_.Documents().FindByIndex(c, t, col, f, v);
  }
  errs::Result<store::Record> Get(const ctx::Context& c, const tenant::ID& t,
                                  const store::Collection& col, std::string_view id) override {
    // The order makes the race: the record is fetched first and changed afterwards, so the caller
    // receives a version that is already outdated.
    auto got = inner_.Documents().Get(c, t, col, id);
    race_();
    return got;
  }
  errs::Result<store::Page> List(const ctx::Context& c, const tenant::ID& t,
                                 const store::Collection& col, const store::ListQuery& q) override {
    return inner_.Documents().List(c, t, col, q);
  }
  errs::Result<store::Record> Put(const ctx::Context& c, const tenant::ID& t,
                                  const store::Collection& col,
                                  const store::PutRequest& r) override {
    return inner_.Documents().Put(c, t, col, r);
  }

 private:
  store::Store& inner_;
  std::function<void()> race_;
};

TEST_F(SetupStoreTest, SaveDevicesAfterAConcurrentWriteConflicts) {
  ASSERT_TRUE(repo_->Complete(ctx_, NordConfig()));
  RacingStore store(
      *st_, [this] { ASSERT_TRUE(repo_->SaveDevices(ctx_, {.printer = "Zwischendurch"})); });
  const Repository racing(store);
  auto saved = racing.SaveDevices(ctx_, {.printer = "Später"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(CodeOf(saved.error()), "resource.conflict");
  // The store's own error stays in the chain beneath the code shown to the caller.
  EXPECT_TRUE(errs::Is(saved.error(), store::kErrVersionConflict));
  EXPECT_EQ(repo_->Devices(ctx_).value().printer, "Zwischendurch");
}

TEST_F(SetupStoreTest, CompleteJoinsAnOuterTransaction) {
  auto outer = st_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    Config demo;
    demo.demo = true;
    demo.language = "de";
    KV_TRY(Repository::Over(tx).Complete(ctx_, demo));
    // Complete has succeeded at this point; the failure returned here makes the outer transaction
    // discard both of its documents.
    return errs::Fail(errs::New("the caller's own step failed"));
  });
  ASSERT_FALSE(outer);
  // Rolled back with the outer transaction.
  EXPECT_TRUE(repo_->Required(ctx_).value());
  EXPECT_EQ(Stored(tenant::Demo(), kSettingsID), "<missing>");
}

TEST_F(SetupStoreTest, OfTwoConcurrentCompletionsExactlyOneWins) {
  // A second stack has its own layers over the same database, so the two completions can meet only
  // in the store.
  auto second = store::storetest::integration::OpenStack(ctx_, URL(), cipher_);
  ASSERT_TRUE(second) << second.error().Message();
  const Repository a(*st_), b(*second->app);
  errs::Result<void> ra, rb;
  std::thread ta([&] { ra = a.Complete(ctx_, NordConfig()); });
  std::thread tb([&] { rb = b.Complete(ctx_, NordConfig()); });
  ta.join();
  tb.join();
  // Closed before the assertions, since a failing ASSERT returns from the test at once.
  errs::Discard(second->app->Close());
  ASSERT_NE(ra.has_value(), rb.has_value());
  EXPECT_EQ(CodeOf(ra ? rb.error() : ra.error()), "setup.already_completed");
  EXPECT_FALSE(repo_->Required(ctx_).value());
}

}  // namespace
}  // namespace kalvento::setup
