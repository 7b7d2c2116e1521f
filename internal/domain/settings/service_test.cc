/*
 * Exercises the settings service against an in-memory store that checks versions, then the roster
 * and merge functions directly. Tests seed a document with Put, call the service, and look at the
 * returned settings, the stored bytes and the count of save attempts. The fixture gives every test
 * its own store and service, so neither documents nor remembered merges carry over.
 */
#include "internal/domain/settings/service.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/domain/settings/settings_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::settings {
namespace {

// A document store in memory with the versions of the real one; it can be
// told to lose every race.
class MemoryStore final : public Store {
 public:
  errs::Result<StoredDocument> Load(const ctx::Context&, const tenant::ID& tenant) override {
    sync::MutexLock lock(mu_);
    ++loads;
    // An unknown tenant gets a default entry here, null bytes with version 0, which is how
    // StoredDocument describes a missing document.
    return docs_[tenant.String()];
  }
  errs::Result<void> Save(const ctx::Context&, const tenant::ID& tenant, std::string_view raw,
                          std::int64_t version) override {
    sync::MutexLock lock(mu_);
    // Counted before the conflict check, so refused attempts count too: a test can see the number
    // of retries, and a count of 0 proves that Save was never called.
    ++saves;
    StoredDocument& doc = docs_[tenant.String()];
    if (always_conflict || doc.version != version) {
      return errs::Fail(apperr::New("resource.conflict"));
    }
    // Stores a new string, so its pointer differs from the one the service remembered and the next
    // read has to match by content.
    doc = StoredDocument{std::make_shared<const std::string>(raw), version + 1};
    return {};
  }
  // Replaces the document without a version check but still raises the version, like a write from
  // elsewhere.
  void Put(const tenant::ID& tenant, std::string raw) {
    StoredDocument& doc = docs_[tenant.String()];
    doc = StoredDocument{std::make_shared<const std::string>(std::move(raw)), doc.version + 1};
  }
  StoredDocument Get(const tenant::ID& tenant) { return docs_[tenant.String()]; }

  int loads = 0;
  int saves = 0;
  // Makes Save fail even when the version matches, which drives the retry loop to its end.
  bool always_conflict = false;

 private:
  sync::Mutex mu_;
  std::map<std::string, StoredDocument> docs_ KV_GUARDED_BY(mu_);
};

class ServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  // Declared after store_ because members are initialized in order of declaration and the service
  // takes a copy of that pointer.
  Service service_{store_};
  const ctx::Context ctx_ = ctx::Background();
  const tenant::ID pharmacy_ = tenant::MustParse("nord");
};

// Covers members that merge, a list that is replaced, and members a patch cannot reach.
TEST_F(ServiceTest, PatchLaysMembersOneLevelDeep) {
  store_->Put(pharmacy_,
              R"({"pharmacy":{"name":"Alt","city":"Kiel"},"hub":{"key":"k","url":"https://h"},)"
              R"("printAgents":[{"id":"a"},{"id":"b"}],"users":[{"id":"u1"}],"extra":1})");
  auto s = service_.Patch(ctx_, pharmacy_,
                          R"({"pharmacy":{"name":"Neu"},"printAgents":[{"id":"c"}],)"
                          R"("hub":{"url":"https://h","autoPush":true},)"
                          R"("users":[],"testMode":true})");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->pharmacy.name, "Neu");
  EXPECT_EQ(s->pharmacy.city, "Kiel");
  // Lists do not merge: agents a and b are gone. The empty token appears although the patch did
  // not send one.
  EXPECT_EQ(s->print_agents.text, R"([{"id":"c","token":""}])");
  EXPECT_EQ(s->hub.key, "k");
  EXPECT_TRUE(s->hub.auto_push);
  // "users" and "testMode" are absent from PatchableMembers; the patch succeeds and leaves both as
  // they were.
  EXPECT_EQ(s->users.text, R"([{"id":"u1"}])");
  EXPECT_FALSE(s->test_mode);
  EXPECT_EQ(store_->Get(pharmacy_).Raw(), Encode(*s).value());
  // The save writes the encoded Settings, so a member that Settings has no field for disappears
  // from the document.
  EXPECT_EQ(store_->Get(pharmacy_).Raw().find("\"extra\""), std::string::npos);
}

// No document is stored, so the patches are judged against the defaults. They cover a wrong member
// type, a body that is no object, and a text of 1001 characters.
TEST_F(ServiceTest, RefusedPatchesWriteNothing) {
  struct Case {
    std::string patch;
    const char* code;
  };
  const std::string long_subject =
      R"({"cannabis":{"autoRezeptannahmeMailSubject":")" + std::string(1001, 'a') + "\"}}";
  for (const Case& c : std::vector<Case>{{R"({"pharmacy":"x"})", "validation.malformed"},
                                         {"[1]", "request.body_not_object"},
                                         {long_subject, "validation.out_of_range"}}) {
    SCOPED_TRACE(c.patch);
    auto s = service_.Patch(ctx_, pharmacy_, c.patch);
    ASSERT_FALSE(s);
    EXPECT_TRUE(fixtures::FaultIs(s.error(), c.code)) << s.error().Message();
  }
  EXPECT_EQ(store_->saves, 0);
}

// The stored false for "protokollEnabled" must flip, while "haNumber" and "theme", which the
// switch does not touch, must survive the rewrite.
TEST_F(ServiceTest, ShowcaseSwitchesOnlyItsMembers) {
  store_->Put(pharmacy_,
              R"({"cannabis":{"protokollEnabled":false,"haNumber":"HA-9"},"theme":"x"})");
  auto s = service_.EnableShowcase(ctx_, pharmacy_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->vododedi.source, "demo");
  EXPECT_TRUE(s->test_mode);
  EXPECT_TRUE(s->cannabis.protocol_enabled);
  EXPECT_EQ(s->cannabis.ha_number, "HA-9");
  EXPECT_EQ(s->theme, "x");
}

TEST_F(ServiceTest, RosterRecording) {
  store_->Put(
      pharmacy_,
      R"({"users":[{"id":"u1","name":"Anna","username":"anna","role":"admin","active":true,"x":1}]})");
  // Equal to the stored entry in each RosterEntry field; the extra "x" does not count as a
  // difference, so nothing is saved.
  const RosterEntry same{"u1", "Anna", "anna", "admin", true};
  ASSERT_TRUE(service_.RecordAccount(ctx_, pharmacy_, same));
  EXPECT_EQ(store_->saves, 0);
  ASSERT_TRUE(service_.RecordAccount(ctx_, pharmacy_, {"u1", "Anna B", "anna", "admin", true}));
  // Ids are compared exactly, without trimming: " u1 " does not match "u1" and becomes a second
  // entry.
  ASSERT_TRUE(service_.RecordAccount(ctx_, pharmacy_, {" u1 ", "Z", "z", "staff", false}));
  auto roster = service_.Roster(ctx_, pharmacy_);
  ASSERT_TRUE(roster);
  ASSERT_EQ(roster->size(), 2u);
  EXPECT_EQ((*roster)[0].name, "Anna B");
  EXPECT_EQ((*roster)[1].id, " u1 ");
  // The rename of u1 changed the entry in place and kept the member that RosterEntry does not
  // know.
  EXPECT_NE(store_->Get(pharmacy_).Raw().find(R"("x":1)"), std::string::npos);

  auto blank = service_.RecordAccount(ctx_, pharmacy_, {" ", "", "", "", true});
  ASSERT_FALSE(blank);
  EXPECT_TRUE(fixtures::FaultIs(blank.error(), "internal.error"));

  store_->always_conflict = true;
  const int before = store_->saves;
  auto lost = service_.RecordAccount(ctx_, pharmacy_, {"u9", "N", "n", "staff", true});
  ASSERT_FALSE(lost);
  EXPECT_TRUE(fixtures::FaultIs(lost.error(), "resource.conflict"));
  EXPECT_NE(lost.error().Message().find("roster could not be written"), std::string::npos);
  // One first attempt and two retries, each reaching Save.
  EXPECT_EQ(store_->saves - before, 3);
}

TEST_F(ServiceTest, RosterReconciling) {
  store_->Put(pharmacy_, R"({"users":[{"id":"u1","name":"A","active":true},{"id":" ","name":"B"},)"
                         R"({"id":"u2","name":"C","active":false}]})");
  auto roster = service_.Roster(ctx_, pharmacy_);
  ASSERT_TRUE(roster);
  // Three entries are stored, but the one whose id is a single space is left out.
  ASSERT_EQ(roster->size(), 2u);

  // The same id twice in the directory is refused, even though the two entries differ in their
  // other fields.
  auto twice = service_.ReconcileAccounts(
      ctx_, pharmacy_, *roster, {{"u3", "D", "d", "staff", true}, {"u3", "E", "", "", true}});
  ASSERT_FALSE(twice);
  EXPECT_TRUE(fixtures::FaultIs(twice.error(), "internal.error"));

  // An empty expected roster does not match the two stored accounts, so the call ends before any
  // save.
  auto stale = service_.ReconcileAccounts(ctx_, pharmacy_, {}, {});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(fixtures::FaultIs(stale.error(), "resource.conflict"));
  EXPECT_EQ(store_->saves, 0);

  ASSERT_TRUE(
      service_.ReconcileAccounts(ctx_, pharmacy_, *roster, {{"u3", "D", "d", "staff", true}}));
  roster = service_.Roster(ctx_, pharmacy_);
  ASSERT_EQ(roster->size(), 3u);
  // u1 is not in the directory and turns inactive but keeps its place; u3 is appended at index 2,
  // after u2.
  EXPECT_FALSE((*roster)[0].active);
  EXPECT_EQ((*roster)[2], (RosterEntry{"u3", "D", "d", "staff", true}));

  // Nothing to change writes nothing.
  const int saves = store_->saves;
  ASSERT_TRUE(
      service_.ReconcileAccounts(ctx_, pharmacy_, *roster, {{"u3", "D", "d", "staff", true}}));
  // An unknown id and an unchanged name both succeed without a save.
  ASSERT_TRUE(service_.UpdateAccountName(ctx_, pharmacy_, "u9", "X"));
  ASSERT_TRUE(service_.UpdateAccountName(ctx_, pharmacy_, "u3", "D"));
  EXPECT_EQ(store_->saves, saves);
  ASSERT_TRUE(service_.UpdateAccountName(ctx_, pharmacy_, "u3", "Dora"));
  EXPECT_EQ(service_.Roster(ctx_, pharmacy_).value()[2].name, "Dora");
  EXPECT_FALSE(service_.UpdateAccountName(ctx_, pharmacy_, "u3", " "));
}

TEST(RosterTest, ReconcileRefusesANullStoredEntry) {
  auto r = ReconciledRoster(R"([null])", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(fixtures::FaultIs(r.error(), "internal.error"));
  // A number in place of an entry is refused like null, but a roster that is itself null counts as
  // an empty list and takes the new entry.
  EXPECT_FALSE(RosterWith(R"([1])", {"a", "", "", "", true}));
  EXPECT_EQ(RosterWith("null", {"a", "", "", "", true})->roster,
            R"([{"active":true,"id":"a","name":"","role":"","username":""}])");
}

TEST(MergeOneLevelTest, ObjectsMergeOneLevelOtherValuesReplace) {
  EXPECT_EQ(MergeOneLevel(R"({"a":{"x":1},"b":2})", R"({"a":{"y":2}})"), R"({"a":{"y":2},"b":2})");
  // The spaces go because the replacing value is encoded again rather than copied through.
  EXPECT_EQ(MergeOneLevel(R"({"a":1})", "[1, 2]"), "[1,2]");
  EXPECT_EQ(MergeOneLevel("", R"({"a":1})"), R"({"a":1})");
  EXPECT_EQ(MergeOneLevel(R"({"a":1})", "null"), "null");
}

}  // namespace
}  // namespace kalvento::domain::settings
