/*
 * Runs the repository against a real PostgreSQL schema and checks both its answers and the exact
 * JSON it stores. The fixture writes raw documents past the codec and reads payload and version
 * back, so a test can plant broken records and prove that a refused or read-only call wrote
 * nothing. Races are made in two ways: threads that call at once, and a wrapper that slips another
 * save between a read and its write. The cache test stacks a call counter beneath the read cache
 * to tell answers from memory from store reads.
 */
#include "internal/repository/stations/repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/orders/order_error.h"
#include "internal/domain/stations/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/readcache/cached_store.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/counting.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::stations {
namespace {

namespace ds = domain::stations;
using ds::MustStationID;

// The repository over the store layered as the application layers it, on a
// PostgreSQL schema of the test's own.
class StationsStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  // The base set-up may skip or fail before the store is usable, so the repository is built only
  // after that check. GoogleTest does not run the test body in either case, so a null repo_ is not
  // reached.
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<Repository>(*st_);
  }

  // Takes the payload as text, which lets a test store what the repository's own encoder would
  // refuse.
  void PutRaw(const std::string& id, const std::string& payload) {
    LayeredStoreTest::PutRaw(pharmacy_, collection_, id, payload);
  }
  // The payload and version of a stored document; "<missing>" and 0 when
  // there is none.
  std::pair<std::string, std::int64_t> Stored(const std::string& id) {
    // The version is returned with the payload so that comparing two results also shows a rewrite
    // with the same content.
    auto got = st_->Documents().Get(ctx_, pharmacy_, collection_, id);
    return got ? std::pair(got->payload, got->version) : std::pair(std::string("<missing>"), 0L);
  }
  // A failed list is recorded as a test failure and gives an empty vector. The message is
  // evaluated only when the check fails, so error() is not asked of a successful result.
  std::vector<std::string> ListedIDs() {
    auto listed = repo_->List(ctx_, pharmacy_);
    EXPECT_TRUE(listed) << listed.error().Message();
    std::vector<std::string> ids;
    if (listed) {
      for (const ds::Station& s : *listed) ids.push_back(s.id.String());
    }
    return ids;
  }

  const tenant::ID pharmacy_ = tenant::MustParse("nord");
  const store::Collection collection_ = store::ParseCollection("stations").value();
  std::shared_ptr<Repository> repo_;
};

TEST_F(StationsStoreTest, ReplaceWritesPositionsAndKeepsEverythingElse) {
  // The print profile and the room configuration are stored first, as witnesses: they must still
  // be there after the station list has been replaced and then emptied.
  ASSERT_TRUE(repo_->SavePrintProfile(ctx_, pharmacy_, MustStationID("b"), {}));
  ASSERT_TRUE(repo_->SaveRoomConfigVersion(ctx_, pharmacy_, ds::Room::kOffice, {}, 0));
  // The order c, a, b differs from the alphabetical one, so the list below can match only if
  // positions are stored and sorted by.
  const std::vector<ds::Station> table = {{MustStationID("c"), "C", ds::Room::kOffice},
                                          {MustStationID("a"), "A", ds::Room::kNone},
                                          {MustStationID("b"), "B", ds::Room::kPickup}};
  ASSERT_TRUE(repo_->Replace(ctx_, pharmacy_, table));
  // A position is the index in the given list: c gets 0, a gets 1, b gets 2. A station without a
  // room is stored with an empty room word.
  EXPECT_EQ(Stored("station:c").first, R"({"label":"C","room":"office","position":0})");
  EXPECT_EQ(Stored("station:a").first, R"({"label":"A","room":"","position":1})");
  EXPECT_EQ(Stored("station:b").first, R"({"label":"B","room":"pickup","position":2})");
  EXPECT_EQ(repo_->List(ctx_, pharmacy_).value(), table);

  // A refused list writes nothing.
  auto twice = repo_->Replace(ctx_, pharmacy_,
                              std::vector<ds::Station>{{MustStationID("x"), "X", ds::Room::kNone},
                                                       {MustStationID("x"), "Y", ds::Room::kNone}});
  // The second "x" is found while the list is encoded, before a transaction starts, so not even
  // the first "x" is written.
  ASSERT_FALSE(twice);
  EXPECT_EQ(errs::As<ds::ValidationError>(twice.error())->field, "id");
  EXPECT_EQ(Stored("station:x").first, "<missing>");

  // An empty list is valid and removes all three station records; the two documents under other
  // prefixes stay.
  ASSERT_TRUE(repo_->Replace(ctx_, pharmacy_, {}));
  EXPECT_TRUE(ListedIDs().empty());
  EXPECT_NE(Stored("print-profile:b").first, "<missing>");
  EXPECT_NE(Stored("room-config:office").first, "<missing>");

  // Equal positions list by identifier; a bad stored room fails the list.
  PutRaw("station:zz", R"({"label":"Z","room":"","position":1})");
  // "zz" was written before "yy" at the same position 1, so insertion order would give the wrong
  // answer. "aa" at position 2 comes last, which shows that position outranks the identifier.
  PutRaw("station:yy", R"({"label":"Y","room":"","position":1})");
  PutRaw("station:aa", R"({"label":"A","room":"","position":2})");
  EXPECT_EQ(ListedIDs(), (std::vector<std::string>{"yy", "zz", "aa"}));
  PutRaw("station:bad", R"({"label":"B","room":"cellar"})");
  auto listed = repo_->List(ctx_, pharmacy_);
  ASSERT_FALSE(listed);
  // The message has to name the broken document, since one such record blocks the whole list; the
  // decoder's own wording after it is not pinned.
  EXPECT_TRUE(listed.error().Message().starts_with("stations: record \"station:bad\": "));
}

TEST_F(StationsStoreTest, RegisterKeepsPlacesAndMakesIdentifiersUnique) {
  ASSERT_TRUE(repo_->Replace(ctx_, pharmacy_,
                             std::vector<ds::Station>{{MustStationID("a"), "A", ds::Room::kNone},
                                                      {MustStationID("b"), "B", ds::Room::kNone}}));
  // The draft names an existing identifier, so this is an update: label and room change while
  // position 0 stays.
  auto updated = repo_->Register(ctx_, pharmacy_, {"a", "Neu", ds::Room::kFilling});
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(Stored("station:a").first, R"({"label":"Neu","room":"filling","position":0})");
  // With no identifier given, one is made from the label: "Büro Süd 1" is lowercased, each "ü"
  // becomes "ue" and the spaces become hyphens, giving "buero-sued-1".
  auto added = repo_->Register(ctx_, pharmacy_, {"", "Büro Süd 1", ds::Room::kOffice});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->id.String(), "buero-sued-1");
  EXPECT_EQ(ListedIDs(), (std::vector<std::string>{"a", "b", "buero-sued-1"}));
  EXPECT_EQ(Stored("station:buero-sued-1").first,
            R"({"label":"Büro Süd 1","room":"office","position":2})");

  // Two registrations of one label at once end as two stations.
  std::vector<std::string> ids(2);
  // Each thread writes only to the slots of its own index, so the vectors need no lock.
  std::vector<std::string> faults(2);
  {
    // The jthreads join when the vector is destroyed at the end of this block, so both slots are
    // filled before they are read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        // Both drafts lead to "kasse". Whichever registration commits second has to resolve
        // against a list that already holds it, and so ends as "kasse-2".
        auto s = repo_->Register(ctx_, pharmacy_, {"", "Kasse", ds::Room::kNone});
        if (s) {
          ids[t] = s->id.String();
        } else {
          faults[t] = s.error().Message();
        }
      });
    }
  }
  EXPECT_EQ(faults, (std::vector<std::string>{"", ""}));
  // Either thread may win, so the identifiers are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"kasse", "kasse-2"}));

  // A label of spaces alone counts as missing.
  auto refused = repo_->Register(ctx_, pharmacy_, {"", " ", ds::Room::kNone});
  ASSERT_FALSE(refused);
  EXPECT_EQ(errs::As<ds::ValidationError>(refused.error())->field, "label");
}

TEST_F(StationsStoreTest, RoomConfigurationsRoundTrip) {
  // Nothing is stored yet: that reads as an empty configuration at version 0, the value that a
  // first save must expect.
  EXPECT_EQ(repo_->RoomConfig(ctx_, pharmacy_, ds::Room::kFilling).value(), ds::SavedRoomConfig{});
  EXPECT_EQ(repo_->RoomConfigVersion(ctx_, pharmacy_, ds::Room::kFilling).value(), 0);

  ds::SavedRoomConfig config;
  // This sets the optional to an empty list, which is not the same as leaving it unset: below,
  // statuses is stored as [] and documents, left alone, as null. The round trip must keep the two
  // apart.
  config.statuses.emplace();
  config.completion_statuses = {{{"finish", domain::orders::kStatusNone}}};
  ASSERT_TRUE(repo_->SaveRoomConfigVersion(ctx_, pharmacy_, ds::Room::kFilling, config, 0));
  EXPECT_EQ(
      Stored("room-config:filling").first,
      R"({"documents":null,"statuses":[],"completionStatuses":{"finish":""},"mailDefaults":null})");
  EXPECT_EQ(repo_->RoomConfig(ctx_, pharmacy_, ds::Room::kFilling).value(), config);

  const std::int64_t version =
      repo_->RoomConfigVersion(ctx_, pharmacy_, ds::Room::kFilling).value();
  // The first write creates version 1, and each later save adds one.
  EXPECT_EQ(version, 1);
  config.require_intake_approval = true;
  ASSERT_TRUE(repo_->SaveRoomConfigVersion(ctx_, pharmacy_, ds::Room::kFilling, config, version));
  EXPECT_EQ(repo_->RoomConfigVersion(ctx_, pharmacy_, ds::Room::kFilling).value(), 2);
  // Version 1 is expected while 2 is stored, so the save is refused. The cause stays recognisable
  // through the wrapping text, which names the document.
  auto stale = repo_->SaveRoomConfigVersion(ctx_, pharmacy_, ds::Room::kFilling, {}, version);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(errs::Is(stale.error(), store::kErrVersionConflict)) << stale.error().Message();
  EXPECT_TRUE(stale.error().Message().starts_with("stations: write room-config:filling: "));
  // Expecting 0 means create only, so an existing document gives a different error from a stale
  // version.
  auto exists = repo_->SaveRoomConfigVersion(ctx_, pharmacy_, ds::Room::kFilling, {}, 0);
  ASSERT_FALSE(exists);
  EXPECT_TRUE(errs::Is(exists.error(), store::kErrAlreadyExists));
  // Neither refused save may have changed the stored configuration.
  EXPECT_EQ(repo_->RoomConfig(ctx_, pharmacy_, ds::Room::kFilling).value(), config);

  // A stored status word in another case is no status.
  PutRaw("room-config:pickup", R"({"statuses":["New"],"documents":null})");
  auto unknown = repo_->RoomConfig(ctx_, pharmacy_, ds::Room::kPickup);
  ASSERT_FALSE(unknown);
  // The domain error has to be found inside the repository's wrapping, with its code and the
  // offending word intact.
  auto fault = domain::orders::FindError(unknown.error());
  ASSERT_TRUE(fault) << unknown.error().Message();
  EXPECT_TRUE(fault->code == "order.status_unknown");
  EXPECT_EQ(fault->value, "New");

  // Both a station's "no room" and a number outside the known rooms are refused. The error carries
  // the number as text, so the cast value is reported as "7".
  for (ds::Room room : {ds::Room::kNone, static_cast<ds::Room>(7)}) {
    auto refused = repo_->RoomConfig(ctx_, pharmacy_, room);
    ASSERT_FALSE(refused);
    auto v = errs::As<ds::ValidationError>(refused.error());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->field, "room");
    EXPECT_EQ(v->value, std::to_string(static_cast<int>(room)));
  }
}

// The repository with another editor's save run between a read for update
// and the write that follows it.
class EditorBetween final : public ds::RoomConfigRepository {
 public:
  // The callback runs on each read for update, after the read and before its result is handed
  // back.
  EditorBetween(std::shared_ptr<Repository> repo, std::function<void()> between)
      : repo_(std::move(repo)), between_(std::move(between)) {}
  errs::Result<ds::SavedRoomConfig> RoomConfig(const ctx::Context& ctx, const tenant::ID& tenant,
                                               ds::Room room) override {
    return repo_->RoomConfig(ctx, tenant, room);
  }
  errs::Result<ds::VersionedRoomConfig> RoomConfigAndVersion(const ctx::Context& ctx,
                                                             const tenant::ID& tenant,
                                                             ds::Room room) override {
    auto read = repo_->RoomConfigAndVersion(ctx, tenant, room);
    // The result was taken before the callback, so the caller goes on with a version that the
    // callback's save has already made stale.
    between_();
    return read;
  }
  errs::Result<void> SaveRoomConfigVersion(const ctx::Context& ctx, const tenant::ID& tenant,
                                           ds::Room room, const ds::SavedRoomConfig& config,
                                           std::int64_t expected_version) override {
    return repo_->SaveRoomConfigVersion(ctx, tenant, room, config, expected_version);
  }

 private:
  std::shared_ptr<Repository> repo_;
  std::function<void()> between_;
};

TEST_F(StationsStoreTest, RoomSaveOverAnotherEditorsSaveIsAConflict) {
  // Another editor switches the pickup mail off while this save, which
  // leaves the mail defaults to the stored ones, is between read and write.
  ds::SavedRoomConfig theirs;
  theirs.mail_defaults = {{{"prepare", ds::MailDefault{false, false}}}};
  // This editor works on the plain repository, so its own saves do not set off the callback.
  ds::RoomSettings other(repo_);
  // The two passes lose in different ways. With nothing stored, the save expects 0 and meets a new
  // document; with version 1 stored, it expects 1 and meets 2. Both must surface as the same
  // conflict code.
  for (const bool stored_before : {false, true}) {
    SCOPED_TRACE(stored_before ? "over a stored configuration" : "over none stored");
    // Each pass has a room of its own, so the configuration left by the first does not turn the
    // second into another case.
    const ds::Room room = stored_before ? ds::Room::kPickup : ds::Room::kShipping;
    if (stored_before) {
      ASSERT_TRUE(other.Save(ctx_, pharmacy_, room, {}));
    }
    ds::SavedRoomConfig their_save = theirs;
    if (!stored_before) their_save.mail_defaults = {{{"dispatch", ds::MailDefault{}}}};
    // The assertion sits in a lambda that returns void, so a failure leaves only the lambda; the
    // outer test goes on and still reports it.
    ds::RoomSettings settings(std::make_shared<EditorBetween>(repo_, [&] {
      auto saved = other.Save(ctx_, pharmacy_, room, their_save);
      ASSERT_TRUE(saved) << saved.error().Message();
    }));
    ds::SavedRoomConfig mine;
    mine.documents.emplace();

    auto lost = settings.Save(ctx_, pharmacy_, room, mine);
    ASSERT_FALSE(lost);
    EXPECT_TRUE(apperr::HasCode(lost.error(), "resource.conflict")) << lost.error().Message();
    // Nothing written: the other editor's mail defaults stand.
    EXPECT_EQ(repo_->RoomConfig(ctx_, pharmacy_, room).value().mail_defaults,
              their_save.mail_defaults);
  }
}

// Over the read cache a room configuration is read from the store once and
// then answered from memory; a save through the cache, or beneath it in
// this process (the change feed tells the cache), is seen by the next read.
TEST_F(StationsStoreTest, OverTheReadCacheRoomConfigurationsLastUntilAWriteOfTheStations) {
  auto copies = std::make_shared<readcache::Cache>(readcache::CachedCollections());
  // The cache listens to the feed of the store beneath it. Without that, the saves made through
  // repo_, which go past the cache, would leave old copies in use.
  readcache::Cache::Listen(copies, *store::changefeed::FromStore(*st_));
  copies->Trust(true);
  // The counter sits between cache and store, so it sees only the calls that the cache passes on.
  auto counted = store::storetest::Counting::Over(st_);
  auto cached = readcache::CachedStore::Over(counted, copies);
  // The cache is named a second time so that decoded configurations are kept along with the
  // document copies.
  Repository over_cache(*cached, copies.get());
  const auto read = [&] {
    return over_cache.RoomConfigAndVersion(ctx_, pharmacy_, ds::Room::kPickup).value();
  };

  // An absent configuration is read first on purpose: the save that follows must replace that
  // answer too.
  EXPECT_EQ(read().version, 0);
  ds::SavedRoomConfig config;
  config.statuses.emplace();
  ASSERT_TRUE(over_cache.SaveRoomConfigVersion(ctx_, pharmacy_, ds::Room::kPickup, config, 0));
  EXPECT_EQ(read().config, config);
  EXPECT_EQ(read().version, 1);
  // The count is taken after reads that have filled the cache; the next read must leave it
  // unchanged.
  const std::int64_t before = counted->calls();
  EXPECT_EQ(read().config, config);
  EXPECT_EQ(counted->calls(), before);

  config.require_intake_approval = true;
  // This save goes beneath the cache. It expects version 1, written through the cache above, and
  // makes version 2.
  ASSERT_TRUE(repo_->SaveRoomConfigVersion(ctx_, pharmacy_, ds::Room::kPickup, config, 1));
  EXPECT_EQ(read().config, config);
  EXPECT_EQ(read().version, 2);
  // The other rooms' configurations are their own documents.
  EXPECT_EQ(over_cache.RoomConfig(ctx_, pharmacy_, ds::Room::kShipping).value(),
            ds::SavedRoomConfig{});

  // Read together, they are kept together, and a save of any one is seen.
  const ds::Room rooms[] = {ds::Room::kPickup, ds::Room::kShipping};
  const auto together = [&] {
    return over_cache.SharedRoomConfigs(ctx_, pharmacy_, rooms).value();
  };
  const auto kept = together();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]->config, config);
  const std::int64_t calls = counted->calls();
  // Comparing the vectors compares shared pointers, so this demands the very same objects and not
  // just equal configurations.
  EXPECT_EQ(together(), kept);
  EXPECT_EQ(counted->calls(), calls);
  ds::SavedRoomConfig shipping;
  shipping.statuses.emplace();
  // Only the shipping configuration is saved, yet the kept pair must be renewed as a whole: the
  // pickup entry stays equal and the shipping entry appears at version 1.
  ASSERT_TRUE(repo_->SaveRoomConfigVersion(ctx_, pharmacy_, ds::Room::kShipping, shipping, 0));
  const auto saved = together();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0]->config, config);
  EXPECT_EQ(saved[1]->config, shipping);
  EXPECT_EQ(saved[1]->version, 1);

  // A repository over the same layer that was not named the cache keeps
  // nothing there: each read decodes a configuration of its own.
  Repository unnamed(*cached);
  const auto shared = [&](Repository& repo) {
    return repo.SharedRoomConfig(ctx_, pharmacy_, ds::Room::kPickup).value();
  };
  EXPECT_EQ(shared(over_cache), shared(over_cache));
  // Both pointers live until the comparison ends, so two separate decodes cannot end up at one
  // address.
  EXPECT_NE(shared(unnamed), shared(unnamed));
  EXPECT_EQ(shared(unnamed)->config, config);
}

TEST_F(StationsStoreTest, PrintAndFillingProfiles) {
  ds::PrintProfile profile;
  profile.default_config = {.printer = "laser", .paper = ds::PaperSize::kA4};
  profile.documents[ds::Document::kLabel] = {.printer = "zebra",
                                             .paper = ds::PaperSize::kLabel36x89};
  // The profiles are saved before the station is listed, which is allowed; the Replace that
  // follows must keep them.
  ASSERT_TRUE(repo_->SavePrintProfile(ctx_, pharmacy_, MustStationID("kasse"), profile));
  ASSERT_TRUE(repo_->SaveFillingProfile(ctx_, pharmacy_, MustStationID("kasse"), {true}));
  ASSERT_TRUE(repo_->Replace(
      ctx_, pharmacy_, std::vector<ds::Station>{{MustStationID("kasse"), "K", ds::Room::kNone}}));
  auto profiles = repo_->PrintProfiles(ctx_, pharmacy_);
  ASSERT_TRUE(profiles) << profiles.error().Message();
  // The collection now also holds a filling profile and a station record for "kasse"; neither may
  // show up among the print profiles.
  ASSERT_EQ(profiles->size(), 1u);
  EXPECT_EQ(profiles->at(MustStationID("kasse")), profile);

  EXPECT_TRUE(repo_->FillingProfile(ctx_, pharmacy_, MustStationID("kasse"))->propose_batch);
  // A station with nothing stored gets the default, not an error.
  EXPECT_FALSE(repo_->FillingProfile(ctx_, pharmacy_, MustStationID("other"))->propose_batch);
  // Reading and saving both refuse a zero identifier, and both name the same field.
  for (auto failed : {repo_->FillingProfile(ctx_, pharmacy_, ds::StationID()).error(),
                      repo_->SaveFillingProfile(ctx_, pharmacy_, ds::StationID(), {}).error()}) {
    EXPECT_EQ(errs::As<ds::ValidationError>(failed)->field, "station");
  }

  PutRaw("print-profile:waage", R"({"default":{"paper":"A4","scale":"Fit","orientation":"auto"}})");
  // The good profile of "kasse" is still stored, but one record that does not decode fails the
  // whole read.
  auto broken = repo_->PrintProfiles(ctx_, pharmacy_);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Message().starts_with("stations: record \"print-profile:waage\": "));
}

TEST_F(StationsStoreTest, WorkstationIsBoundOnce) {
  // The empty label makes the first call fall back to the default label, seen below as
  // "Kalvento/ws-1".
  const ds::WorkstationIdentity identity{MustStationID("ws-1"), ""};
  std::vector<std::string> got(2);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        // Both threads find nothing stored and try to create the same three documents. The one
        // that loses must try again and return what the winner stored; an error text in its slot
        // would fail the comparison below.
        auto state = repo_->CurrentWorkstation(ctx_, pharmacy_, identity);
        got[t] = state ? state->station.label + "/" + state->station.id.String()
                       : state.error().Message();
      });
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Kalvento/ws-1", "Kalvento/ws-1"}));
  EXPECT_EQ(ListedIDs(), std::vector<std::string>{"ws-1"});
  EXPECT_EQ(Stored("workstation-binding:ws-1").first, R"({"station":"ws-1"})");
  EXPECT_EQ(Stored("workstation-claim:ws-1").first, R"({"client":"ws-1"})");

  // Later calls only read; changes through the station list show.
  ASSERT_TRUE(repo_->Register(ctx_, pharmacy_, {"ws-1", "Theke", ds::Room::kPickup}));
  // Payload and version are both kept, so the later comparison would notice even a rewrite with
  // unchanged content.
  const auto before = Stored("station:ws-1");
  // The label in the identity matters only when the station record is created; here "Theke" from
  // the list stands and "Anders" is ignored.
  auto again = repo_->CurrentWorkstation(ctx_, pharmacy_, {MustStationID("ws-1"), "Anders"});
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->station, (ds::Station{MustStationID("ws-1"), "Theke", ds::Room::kPickup}));
  EXPECT_EQ(Stored("station:ws-1"), before);

  // Removed from the list, the bound workstation has no profile until it is
  // listed again.
  ASSERT_TRUE(repo_->Replace(ctx_, pharmacy_, {}));
  // The binding outlives the removed station record, so the call reports the missing profile and
  // does not create the station again. The store's not-found error stays recognisable inside it.
  auto missing = repo_->CurrentWorkstation(ctx_, pharmacy_, identity);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("workstation: missing bound profile: "));
  EXPECT_TRUE(errs::Is(missing.error(), store::kErrNotFound));
}

TEST_F(StationsStoreTest, WorkstationAdoptsAndRefuses) {
  // A station made through the list with the workstation's id is adopted.
  ASSERT_TRUE(repo_->Replace(
      ctx_, pharmacy_,
      std::vector<ds::Station>{{MustStationID("other"), "O", ds::Room::kNone},
                               {MustStationID("ws-2"), "Labor", ds::Room::kFilling}}));
  // The station exists without a binding, so its label, room and position 1 are taken over and
  // "Neu" is dropped. Binding it also writes the claim checked below.
  auto adopted = repo_->CurrentWorkstation(ctx_, pharmacy_, {MustStationID("ws-2"), "Neu"});
  ASSERT_TRUE(adopted) << adopted.error().Message();
  EXPECT_EQ(adopted->station, (ds::Station{MustStationID("ws-2"), "Labor", ds::Room::kFilling}));
  EXPECT_EQ(Stored("station:ws-2").first, R"({"label":"Labor","room":"filling","position":1})");
  EXPECT_EQ(Stored("workstation-claim:ws-2").first, R"({"client":"ws-2"})");

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> docs;
    const char* want;
  };
  // The cases build on one another, so their order matters. The second adds only a binding and
  // relies on the claim of "ws-9" from the first. The third still has that foreign claim, yet
  // reports the binding, which shows that the binding is checked first. The fourth restores the
  // binding and stores an owner that is no valid identifier.
  const Case cases[] = {
      {"foreign claim without binding",
       {{"station:ws-3", R"({"label":"L"})"}, {"workstation-claim:ws-3", R"({"client":"ws-9"})"}},
       "workstation: claim belongs to another client"},
      {"foreign claim with binding",
       {{"workstation-binding:ws-3", R"({"station":"ws-3"})"}},
       "workstation: claim belongs to another client"},
      {"mismatched binding",
       {{"workstation-binding:ws-3", R"({"station":"ws-4"})"}},
       "workstation: binding does not match this client"},
      {"invalid claim owner",
       {{"workstation-binding:ws-3", R"({"station":"ws-3"})"},
        {"workstation-claim:ws-3", R"({"client":"WS"})"}},
       "workstation: invalid stored claim owner: id is malformed: \"WS\""},
  };
  const ds::WorkstationIdentity three{MustStationID("ws-3"), "Drei"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing replaces a document of the same name and leaves the others, which is how state
    // passes from one case to the next.
    for (const auto& [id, payload] : c.docs) PutRaw(id, payload);
    auto refused = repo_->CurrentWorkstation(ctx_, pharmacy_, three);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), c.want);
  }
  // With the claim gone and a matching binding in place, the call must fail: a bound workstation
  // does not get a missing claim made anew.
  ASSERT_TRUE(st_->Documents().Delete(ctx_, pharmacy_, collection_, "workstation-claim:ws-3"));
  PutRaw("workstation-binding:ws-3", R"({"station":"ws-3"})");
  auto no_claim = repo_->CurrentWorkstation(ctx_, pharmacy_, three);
  ASSERT_FALSE(no_claim);
  EXPECT_EQ(no_claim.error().Message(), "workstation: missing client claim");
}

}  // namespace
}  // namespace kalvento::repository::stations
