/*
 * Exercises the settings repository, the settings and staff services over it, and the read cache
 * beneath it against a real PostgreSQL schema. Most tests put a payload in place, either through
 * the repository or directly through the store, and then check what the typed readers, versions or
 * change topics say. Races are made repeatable with small wrappers that hold or interleave calls
 * at a chosen point. Other wrappers count store calls or listed pages, which shows whether an
 * answer came from the cache and how the staff list was read. Apart from the cache tests at the
 * end, the fixture's repository has no cache named, so its reads decode afresh.
 */
#include "internal/repository/settings/repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/domain/settings/service.h"
#include "internal/domain/staff/service.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/pin.h"
#include "internal/repository/readcache/cached_store.h"
#include "internal/repository/settings/staff_records.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/storetest/counting.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::settings {
namespace {

namespace ds = domain::settings;
using domain::staff::Position;
using std::chrono::hours;
using std::chrono::minutes;

// An error that carries no application fault gives false, so a bare store error cannot pass for an
// expected code.
bool FaultIs(const errs::Error& err, std::string_view code) {
  auto fault = apperr::From(err);
  return fault && fault->code().String() == code;
}

// The repository over the store layered as the application layers it, on a
// PostgreSQL schema of the test's own.
class SettingsStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  // The base fixture may skip or fail the test; st_ is dereferenced only after both have been
  // ruled out. GoogleTest still runs the rest of a derived SetUp after the base one skips, hence
  // the explicit return.
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<Repository>(*st_);
  }

  // Writes past the repository and its document check, which is how the tests get payloads in
  // place that Save would not accept.
  void PutRaw(const std::string& payload) {
    LayeredStoreTest::PutRaw(pharmacy_, settings_, "settings", payload);
  }
  // The stored bytes as they are, for exact comparison. A failed read gives a text that is not
  // JSON, so it cannot equal an expected document.
  std::string Stored() {
    auto got = st_->Documents().Get(ctx_, pharmacy_, settings_, "settings");
    return got ? got->payload : "<missing>";
  }

  const tenant::ID pharmacy_ = tenant::MustParse("nord");
  const store::Collection settings_ = store::ParseCollection("settings").value();
  std::shared_ptr<Repository> repo_;
};

// With nothing stored, Load answers with a fault, Find with nullopt, and the typed readers with
// their defaults.
TEST_F(SettingsStoreTest, ReadersWithoutADocumentGiveTheirDefaults) {
  auto loaded = repo_->Load(ctx_, pharmacy_);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(FaultIs(loaded.error(), "resource.not_found"));
  EXPECT_FALSE(repo_->Find(ctx_, pharmacy_).value().has_value());
  // The settings service reads no document as an empty one at version 0.
  const auto none = ServiceStore(repo_).Load(ctx_, pharmacy_);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(none->raw, nullptr);
  EXPECT_EQ(none->version, 0);
  EXPECT_EQ(repo_->DocumentSwitches(ctx_, pharmacy_).value(),
            (DocumentSwitches{true, true, true, false}));
  EXPECT_EQ(repo_->StationPINTimeout(ctx_, pharmacy_).value(), hours(4));
  EXPECT_EQ(repo_->DataRefreshInterval(ctx_, pharmacy_).value(), minutes(10));
  // The retention defaults are 7 days for the payload and 180 days for the marker, held as hours:
  // 168 and 4320.
  const auto retention = repo_->LabelRetention(ctx_, pharmacy_).value();
  EXPECT_EQ(retention.payload, hours(7 * 24));
  EXPECT_EQ(retention.marker, hours(180 * 24));
  EXPECT_EQ(repo_->WeighingTolerance(ctx_, pharmacy_).value(),
            domain::weighing::DefaultPercentTolerance());
  EXPECT_EQ(repo_->ProtocolTemplates(ctx_, pharmacy_).value(),
            config::protocoltemplates::Defaults());
  EXPECT_TRUE(repo_->BlockStatusOnToleranceDeviation(ctx_, pharmacy_).value());
  EXPECT_TRUE(repo_->RequireReleasedProductTypes(ctx_, pharmacy_).value());
  EXPECT_FALSE(repo_->TestMode(ctx_, pharmacy_).value());
  EXPECT_FALSE(repo_->StockWritesEnabled(ctx_, pharmacy_).value());
  EXPECT_FALSE(repo_->StaffOperatorAnalytics(ctx_, pharmacy_).value());
  EXPECT_EQ(repo_->PrescriptionWatermark(ctx_, pharmacy_).value(), "");
  EXPECT_EQ(repo_->ProtocolPaper(ctx_, pharmacy_).value(), domain::stations::PaperSize{});
  EXPECT_EQ(repo_->Letterhead(ctx_, pharmacy_).value(), Letterhead{});
  EXPECT_EQ(repo_->AnalyticsAdminHash(ctx_, pharmacy_).value(), "");
}

// All three payloads are valid JSON but not objects. Falling back to the defaults here would hide
// a damaged document, so the readers have to fail instead.
TEST_F(SettingsStoreTest, AStoredNonObjectFailsEveryReader) {
  for (const char* payload : {"[1]", "null", "\"x\""}) {
    SCOPED_TRACE(payload);
    PutRaw(payload);
    std::vector<errs::Error> faults;
    // Generic because the readers return results of different types. A success adds nothing, so a
    // reader that quietly gave its default shows up as a missing fault in the count below.
    const auto keep = [&](const auto& r) {
      if (!r) faults.push_back(r.error());
    };
    keep(repo_->Load(ctx_, pharmacy_));
    keep(repo_->WeighingTolerance(ctx_, pharmacy_));
    keep(repo_->BlockStatusOnToleranceDeviation(ctx_, pharmacy_));
    keep(repo_->RequireReleasedProductTypes(ctx_, pharmacy_));
    keep(repo_->TestMode(ctx_, pharmacy_));
    keep(repo_->StockWritesEnabled(ctx_, pharmacy_));
    keep(repo_->StaffOperatorAnalytics(ctx_, pharmacy_));
    keep(repo_->LabelRetention(ctx_, pharmacy_));
    keep(repo_->StationPINTimeout(ctx_, pharmacy_));
    keep(repo_->DataRefreshInterval(ctx_, pharmacy_));
    keep(repo_->PrescriptionWatermark(ctx_, pharmacy_));
    keep(repo_->DocumentSwitches(ctx_, pharmacy_));
    keep(repo_->ProtocolDetails(ctx_, pharmacy_));
    keep(repo_->ProtocolPaper(ctx_, pharmacy_));
    keep(repo_->ProtocolTemplates(ctx_, pharmacy_));
    keep(repo_->Letterhead(ctx_, pharmacy_));
    keep(repo_->LogoURL(ctx_, pharmacy_));
    keep(repo_->AnalyticsAdminHash(ctx_, pharmacy_));
    // Load and the 17 typed readers called above; a call added to the list has to raise this
    // number.
    ASSERT_EQ(faults.size(), 18u);
    for (const errs::Error& f : faults) EXPECT_TRUE(FaultIs(f, "internal.error")) << f.Message();
  }
}

TEST_F(SettingsStoreTest, ReaderRules) {
  // A document full of values the readers must not take as they stand: out of range, of the wrong
  // type, blank, or contradicting one another. A few good values among them show that one bad
  // member does not spoil its neighbours.
  PutRaw(R"({"cannabis":{"staffPinTimeoutHours":0.5,"weighTolerancePercent":20,
    "weighToleranceGrams":0.1,"defaultPackmittel":"  Bitte wählen ","bovedaOnProtocol":null,
    "haNumber":" HA-3 ","produkttypPflicht":"true","protokollPageSize":"A4"},
    "dataRefresh":{"intervalMinutes":7.5},
    "privacy":{"labelPayloadRetentionDays":10,"labelMarkerRetentionDays":9},
    "watermark":{"enabled":true,"text":"  "},"pharmacy":"Apotheke","testMode":true})");
  // Half an hour is not accepted as a timeout and gives the default of 4 hours; it is not raised
  // to some smallest value.
  EXPECT_EQ(repo_->StationPINTimeout(ctx_, pharmacy_).value(), hours(4));
  // The percentage of 20 is refused, and the grams beside it are not used in its place: the result
  // is the default.
  EXPECT_EQ(repo_->WeighingTolerance(ctx_, pharmacy_).value(),
            domain::weighing::DefaultPercentTolerance());
  EXPECT_EQ(repo_->DataRefreshInterval(ctx_, pharmacy_).value(), minutes(10));
  // A marker kept for 9 days beside a payload kept for 10 is not accepted; the marker goes back to
  // its 180 days.
  EXPECT_EQ(repo_->LabelRetention(ctx_, pharmacy_).value().marker, hours(180 * 24));
  // An enabled watermark with a blank text still prints, with the standard wording.
  EXPECT_EQ(repo_->PrescriptionWatermark(ctx_, pharmacy_).value(), "Rezept entwertet");
  // The number is trimmed, the "Bitte wählen" entry counts as no packaging chosen, and a null
  // switch keeps its default of true.
  EXPECT_EQ(repo_->ProtocolDetails(ctx_, pharmacy_).value(),
            (ProtocolDetails{"", "HA-3", "", true}));
  EXPECT_TRUE(repo_->RequireReleasedProductTypes(ctx_, pharmacy_).value());
  EXPECT_EQ(repo_->ProtocolPaper(ctx_, pharmacy_).value(), domain::stations::PaperSize::kA4);
  EXPECT_EQ(repo_->Letterhead(ctx_, pharmacy_).value(), Letterhead{});
  EXPECT_TRUE(repo_->TestMode(ctx_, pharmacy_).value());

  // The second document holds values that are accepted, some in older or looser forms: numbers
  // written as strings, and a tolerance given only in grams.
  PutRaw(R"({"cannabis":{"staffPinTimeoutHours":"6","weighToleranceGrams":0.1,
    "blockStatusOnToleranceDeviation":false},"dataRefresh":{"intervalMinutes":60},
    "privacy":{"labelPayloadRetentionDays":3,"labelMarkerRetentionDays":"40"},
    "watermark":{"enabled":"true"},"auswertungAdminHash":" h ",
    "pharmacy":{"name":" N ","zip":"24103","city":"24103 Kiel","logoUrl":" https://l "}})");
  EXPECT_EQ(repo_->StationPINTimeout(ctx_, pharmacy_).value(), hours(6));
  // Without a percentage the grams do count, converted to a percentage first.
  EXPECT_EQ(repo_->WeighingTolerance(ctx_, pharmacy_).value(),
            domain::weighing::ParseTolerancePercent(domain::weighing::PercentFromLegacyGrams(0.1))
                .value());
  EXPECT_FALSE(repo_->BlockStatusOnToleranceDeviation(ctx_, pharmacy_).value());
  EXPECT_EQ(repo_->DataRefreshInterval(ctx_, pharmacy_).value(), minutes(60));
  EXPECT_EQ(repo_->LabelRetention(ctx_, pharmacy_).value().payload, hours(3 * 24));
  EXPECT_EQ(repo_->LabelRetention(ctx_, pharmacy_).value().marker, hours(40 * 24));
  // Numbers may come as strings, but this switch may not: "true" in quotes does not turn the
  // watermark on.
  EXPECT_EQ(repo_->PrescriptionWatermark(ctx_, pharmacy_).value(), "");
  // The hash comes back with its spaces, while the logo address and the name below are trimmed.
  EXPECT_EQ(repo_->AnalyticsAdminHash(ctx_, pharmacy_).value(), " h ");
  EXPECT_EQ(repo_->LogoURL(ctx_, pharmacy_).value(), "https://l");
  const Letterhead head = repo_->Letterhead(ctx_, pharmacy_).value();
  EXPECT_EQ(head.name, "N");
  // The city already begins with the ZIP, so the ZIP is not put in front a second time.
  EXPECT_EQ(head.Place(), "24103 Kiel");

  PutRaw(R"({"cannabis":{"staffPinTimeoutHours":30},"auswertungAdminHash":5})");
  // Too long a timeout is cut to 24 hours, unlike the too short one above, which fell back to 4.
  EXPECT_EQ(repo_->StationPINTimeout(ctx_, pharmacy_).value(), hours(24));
  // A hash that is not a string is a fault, not the empty default.
  EXPECT_FALSE(repo_->AnalyticsAdminHash(ctx_, pharmacy_));
}

// Covers both parts set, with the city trimmed before joining, and either part alone, which leaves
// no stray space.
TEST(LetterheadTest, Place) {
  EXPECT_EQ((Letterhead{.zip = "24103", .city = " Kiel "}).Place(), "24103 Kiel");
  EXPECT_EQ((Letterhead{.zip = "24103", .city = ""}).Place(), "24103");
  EXPECT_EQ((Letterhead{.zip = "", .city = "Kiel"}).Place(), "Kiel");
}

// The list mixes valid JSON of other kinds with text that does not parse; both end in the same
// code. With makes the same check on the replacement and carries the version over, so an edit of
// version 3 is still saved against 3.
TEST(DocumentTest, OnlyObjects) {
  for (const char* json : {"null", "[]", "", "{", "1"}) {
    auto d = NewDocument(json);
    ASSERT_FALSE(d) << json;
    EXPECT_TRUE(FaultIs(d.error(), "validation.malformed"));
  }
  auto d = NewDocumentAt(R"({"a":1})", 3);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->With(R"({"b":2})")->Version(), 3);
  EXPECT_FALSE(d->With("[]"));
}

TEST_F(SettingsStoreTest, SaveChecksTheVersion) {
  auto first = repo_->Save(ctx_, pharmacy_, NewDocument(R"({"theme":"a"})").value());
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Version(), 1);
  // A fresh document has version 0 and asks for a create, which is refused because the record
  // exists by now.
  auto again = repo_->Save(ctx_, pharmacy_, NewDocument(R"({"theme":"b"})").value());
  ASSERT_FALSE(again);
  EXPECT_TRUE(FaultIs(again.error(), "resource.conflict"));
  auto second = repo_->Save(ctx_, pharmacy_, first->With(R"({"theme":"c"})").value());
  ASSERT_TRUE(second);
  // The first result still stands at version 1 while the save above moved the record to 2, so this
  // edit is stale. The last check shows that "c" stayed.
  auto stale = repo_->Save(ctx_, pharmacy_, first->With(R"({"theme":"d"})").value());
  ASSERT_FALSE(stale);
  EXPECT_TRUE(FaultIs(stale.error(), "resource.conflict"));
  EXPECT_EQ(repo_->Load(ctx_, pharmacy_)->JSON(), R"({"theme":"c"})");
}

// The first call has to create the document, the second to update it at the version it loads. The
// exact bytes show that nothing besides the hash is written for a new tenant.
TEST_F(SettingsStoreTest, AnalyticsAdminHashOnANewTenant) {
  ASSERT_TRUE(repo_->SetAnalyticsAdminHash(ctx_, pharmacy_, "argon-hash"));
  EXPECT_EQ(Stored(), R"({"auswertungAdminHash":"argon-hash"})");
  ASSERT_TRUE(repo_->SetAnalyticsAdminHash(ctx_, pharmacy_, "other"));
  EXPECT_EQ(repo_->AnalyticsAdminHash(ctx_, pharmacy_).value(), "other");
}

// Writes to the settings document announce three topics, whichever path they take; a staff record
// announces two of them and a logo only "settings".
TEST_F(SettingsStoreTest, EveryDocumentWriteIsAnnounced) {
  auto tracker = store::changefeed::FromStore(*st_);
  ASSERT_TRUE(tracker);
  // Reading once up front gives a starting point, so that only writes made after it are reported.
  std::string cursor = tracker->Read(ctx_, pharmacy_, "")->cursor;
  const auto changed = [&] {
    auto read = tracker->Read(ctx_, pharmacy_, cursor);
    EXPECT_TRUE(read);
    // Moving the cursor on makes each call answer for the writes since the previous one; without
    // it, earlier topics would show up again in the later checks.
    cursor = read->cursor;
    std::vector<std::string> topics = read->changed;
    std::sort(topics.begin(), topics.end());
    return topics;
  };
  const std::vector<std::string> all = {"accounts", "settings", "staff"};
  ASSERT_TRUE(repo_->Save(ctx_, pharmacy_, NewDocument(R"({"theme":"a"})").value()));
  EXPECT_EQ(changed(), all);
  ds::Service service(std::make_shared<ServiceStore>(repo_));
  ASSERT_TRUE(service.Patch(ctx_, pharmacy_, R"({"theme":"b"})"));
  EXPECT_EQ(changed(), all);
  // Accounts are recorded through the same service store, so this is one more write of the
  // settings document and announces the same topics.
  ASSERT_TRUE(service.RecordAccount(ctx_, pharmacy_, {"u1", "A", "a", "admin", true}));
  EXPECT_EQ(changed(), all);
  ASSERT_TRUE(repo_->SetAnalyticsAdminHash(ctx_, pharmacy_, "h"));
  EXPECT_EQ(changed(), all);
  ASSERT_TRUE(repo_->SaveEmployee(ctx_, pharmacy_, {"u1", "pin", {Position::kShipping}}));
  EXPECT_EQ(changed(), (std::vector<std::string>{"accounts", "staff"}));
  ASSERT_TRUE(repo_->SaveLogo(ctx_, pharmacy_, {"image/png", "x", "https://l", {}}));
  EXPECT_EQ(changed(), (std::vector<std::string>{"settings"}));
}

// The service's store with both first loads held until two callers have
// read, so that they decide on one version.
class RacingStore final : public ds::Store {
 public:
  explicit RacingStore(std::shared_ptr<ds::Store> inner) : inner_(std::move(inner)) {}
  errs::Result<ds::StoredDocument> Load(const ctx::Context& ctx, const tenant::ID& t) override {
    auto loaded = inner_->Load(ctx, t);
    // fetch_add gives the count before the addition, so the loads numbered 0 and 1 wait for each
    // other and later ones pass. A load made for a second attempt would otherwise wait at the
    // barrier for a partner that does not come.
    if (loads_.fetch_add(1) < 2) sync_.arrive_and_wait();
    return loaded;
  }
  errs::Result<void> Save(const ctx::Context& ctx, const tenant::ID& t, std::string_view raw,
                          std::int64_t version) override {
    return inner_->Save(ctx, t, raw, version);
  }

 private:
  std::shared_ptr<ds::Store> inner_;
  std::atomic<int> loads_{0};
  std::barrier<> sync_{2};
};

// Goes through a patch that creates the document, one that is refused, and two that race on the
// same version.
TEST_F(SettingsStoreTest, ServicePatchesOnPostgreSQL) {
  ds::Service service(std::make_shared<ServiceStore>(repo_));
  auto created = service.Patch(ctx_, pharmacy_, R"({"pharmacy":{"name":"Nord"}})");
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(repo_->Load(ctx_, pharmacy_)->Version(), 1);
  EXPECT_EQ(service.Load(ctx_, pharmacy_)->pharmacy.name, "Nord");

  // The raw bytes are compared, so a refused patch that rewrote the document with equal meaning
  // would be noticed too.
  const std::string before = Stored();
  auto refused = service.Patch(ctx_, pharmacy_, R"({"pharmacy":"Nord"})");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(FaultIs(refused.error(), "validation.malformed"));
  EXPECT_EQ(Stored(), before);

  ds::Service racing(std::make_shared<RacingStore>(std::make_shared<ServiceStore>(repo_)));
  std::vector<std::string> faults(2);
  {
    // The threads are joined when this block ends, so the faults are complete before they are
    // read. Each thread writes only its own element, which needs no lock.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        auto s = racing.Patch(ctx_, pharmacy_, i == 0 ? R"({"theme":"a"})" : R"({"theme":"b"})");
        if (!s) faults[i] = std::string(apperr::From(s.error())->code().String());
      });
    }
  }
  // Either patch may win. Sorting puts the winner's empty entry first, so the check does not
  // depend on the order.
  std::sort(faults.begin(), faults.end());
  EXPECT_EQ(faults, (std::vector<std::string>{"", "resource.conflict"}));
  const ds::Settings after = service.Load(ctx_, pharmacy_).value();
  // The winning patch was merged over the stored document, so the name written earlier is still
  // there.
  EXPECT_EQ(after.pharmacy.name, "Nord");
  EXPECT_TRUE(after.theme == "a" || after.theme == "b");
}

// Both callers load "no document" at version 0, so only one create can succeed. Unlike the racing
// patches above, neither caller may see a conflict: the loser has to load again and add its
// account to the winner's document.
TEST_F(SettingsStoreTest, ConcurrentRecordingsBothLand) {
  ds::Service racing(std::make_shared<RacingStore>(std::make_shared<ServiceStore>(repo_)));
  std::vector<std::string> faults(2);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        const std::string id = "u" + std::to_string(i);
        auto done = racing.RecordAccount(ctx_, pharmacy_, {id, "N", id, "staff", true});
        // The message is kept instead of the code, so a failure shows its reason in the comparison
        // below.
        if (!done) faults[i] = done.error().Message();
      });
    }
  }
  EXPECT_EQ(faults, (std::vector<std::string>{"", ""}));
  auto roster = racing.Roster(ctx_, pharmacy_);
  ASSERT_TRUE(roster);
  ASSERT_EQ(roster->size(), 2u);
}

// Ids are trimmed on writing and on reading, so " a1 " and "a1 " name the same record.
TEST_F(SettingsStoreTest, StaffRecords) {
  ASSERT_TRUE(repo_->SaveEmployee(
      ctx_, pharmacy_, {" a1 ", "pin-hash", {Position::kPharmacist, Position::kShipping}}));
  auto e = repo_->Employee(ctx_, pharmacy_, "a1 ");
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(e->account_id, "a1");
  EXPECT_EQ(e->pin_hash, "pin-hash");
  EXPECT_EQ(e->positions, (std::vector<Position>{Position::kPharmacist, Position::kShipping}));
  EXPECT_EQ(e->version, 1);

  // The cast makes a position outside the enumeration. The lookup after it shows that the refused
  // save left no record behind.
  auto bad = repo_->SaveEmployee(ctx_, pharmacy_, {"a2", "", {static_cast<Position>(3)}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(FaultIs(bad.error(), "validation.malformed"));
  EXPECT_TRUE(FaultIs(repo_->Employee(ctx_, pharmacy_, "a2").error(), "resource.not_found"));
  EXPECT_TRUE(FaultIs(repo_->Employee(ctx_, pharmacy_, " ").error(), "validation.required"));
  // One byte over the limit of 128.
  auto long_id = repo_->Employee(ctx_, pharmacy_, std::string(129, 'x'));
  ASSERT_FALSE(long_id);
  EXPECT_TRUE(FaultIs(long_id.error(), "validation.too_long"));

  // Written directly to the store, because SaveEmployee would refuse an unknown position. On
  // reading, "koch" is left out and the two known positions keep their order.
  auto stored = st_->Documents().Put(
      ctx_, pharmacy_, store::ParseCollection("staff").value(),
      store::PutRequest{.id = "a3",
                        .payload = R"({"pinHash":"","positions":["apotheker","koch","versand"]})",
                        .indexes = {},
                        .expected_version = store::kAnyVersion});
  ASSERT_TRUE(stored);
  EXPECT_EQ(repo_->Employee(ctx_, pharmacy_, "a3")->positions,
            (std::vector<Position>{Position::kPharmacist, Position::kShipping}));

  // The record is at version 1, so a delete that names 2 is refused and the record stays for the
  // next line to remove.
  EXPECT_TRUE(
      FaultIs(repo_->DeleteEmployee(ctx_, pharmacy_, "a3", 2).error(), "resource.conflict"));
  ASSERT_TRUE(repo_->DeleteEmployee(ctx_, pharmacy_, "a3", 1));
  EXPECT_TRUE(
      FaultIs(repo_->DeleteEmployee(ctx_, pharmacy_, "a3", 1).error(), "resource.not_found"));
}

// The staff records with one hook: after the first read of an entry, the
// other administrator's whole edit runs before the reader goes on.
class InterleavedRecords final : public domain::staff::Records {
 public:
  InterleavedRecords(std::shared_ptr<domain::staff::Records> inner, std::function<void()> between)
      : inner_(std::move(inner)), between_(std::move(between)) {}
  errs::Result<std::vector<domain::staff::Entry>> Entries(const ctx::Context& c,
                                                          const tenant::ID& t) override {
    return inner_->Entries(c, t);
  }
  errs::Result<domain::staff::Entry> Entry(const ctx::Context& c, const tenant::ID& t,
                                           std::string_view id) override {
    auto read = inner_->Entry(c, t, id);
    // The hook is emptied before it runs, so it runs once even if it should lead back here. The
    // entry was read beforehand, so the caller goes on with the old version although the record
    // has changed by then.
    if (between_) std::exchange(between_, nullptr)();
    return read;
  }
  errs::Result<void> SaveEntry(const ctx::Context& c, const tenant::ID& t,
                               const domain::staff::Entry& entry) override {
    return inner_->SaveEntry(c, t, entry);
  }
  errs::Result<void> DeleteEntry(const ctx::Context& c, const tenant::ID& t, std::string_view id,
                                 std::int64_t version) override {
    return inner_->DeleteEntry(c, t, id, version);
  }

 private:
  std::shared_ptr<domain::staff::Records> inner_;
  std::function<void()> between_;
};

// Two administrators edit one member's PIN at once: the second writer to
// finish read before the first wrote, so its edit is refused and the first
// stays stored.
TEST_F(SettingsStoreTest, CrossingStaffEditsAreAConflict) {
  // No pin leaves the stored one alone, while an empty pin asks for its removal.
  struct Edit {
    std::optional<std::string> pin;
    std::vector<std::string> positions;
  };
  // With stored_before both edits start from the same stored version; without it both read "no
  // record", and the second loses as a create.
  struct Case {
    const char* name;
    bool stored_before;
    Edit first;  // lands between the second's read and write
    Edit second;
  } cases[] = {
      {"both set a PIN", true, {"2222", {"shipping"}}, {"1111", {"filling"}}},
      {"a removal over a change", true, {std::nullopt, {"pharmacist"}}, {"", {}}},
      {"both create", false, {"2222", {"shipping"}}, {"1111", {"filling"}}},
  };
  auto records = std::make_shared<StaffRecords>(repo_);
  domain::staff::Service plain(records, records, std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on a member of its own, so a record left by one case does not change the
    // version the next one starts from.
    const std::string id = std::string("m-") + c.name;
    if (c.stored_before) {
      ASSERT_TRUE(plain.AdministerPIN(ctx_, pharmacy_, id, "0000", {"filling"}));
    }
    // Set from inside the hook below. An empty value after the crossed call would mean that the
    // hook did not run and nothing had crossed.
    std::optional<errs::Result<domain::staff::Administered>> first;
    domain::staff::Service crossed(std::make_shared<InterleavedRecords>(
                                       records,
                                       [&] {
                                         // Goes through the plain service, so this edit reads and
                                         // writes completely while the second one is held between
                                         // its read and its write.
                                         first = plain.AdministerPIN(
                                             ctx_, pharmacy_, id, c.first.pin, c.first.positions);
                                       }),
                                   records, std::nullopt);
    auto second = crossed.AdministerPIN(ctx_, pharmacy_, id, c.second.pin, c.second.positions);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->has_value()) << first->error().Message();
    ASSERT_FALSE(second);
    EXPECT_TRUE(FaultIs(second.error(), "resource.conflict")) << second.error().Message();

    auto stored = repo_->Employee(ctx_, pharmacy_, id);
    ASSERT_TRUE(stored) << stored.error().Message();
    EXPECT_EQ(stored->positions, domain::staff::ParsePositions(c.first.positions));
    // The removal case leaves the PIN unnamed in its first edit, so the "0000" from the setup must
    // still verify; the refused second edit would have cleared it.
    const std::string pin = c.first.pin.value_or("0000");
    EXPECT_TRUE(auth::VerifyPIN(pin, stored->pin_hash)) << "the first edit's PIN is kept";
  }
}

// Notes the size of every page the store lists.
class PageSizes final : public store::ForwardingDocuments {
 public:
  using ForwardingDocuments::ForwardingDocuments;
  errs::Result<store::Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const store::Collection& collection,
                                 const store::ListQuery& query) override {
    auto page = inner().List(ctx, tenant, collection, query);
    // A failed listing has no page and adds no size.
    if (page) sizes.push_back(page->records.size());
    return page;
  }
  std::vector<std::size_t> sizes;
};

// Puts the size-noting documents in front of another store and passes the journal through
// unchanged. The sizes belong to one wrapper: pages listed in a transaction are noted by the
// wrapper made for it, not by the outer one.
class ListingStore final : public store::ForwardingStore {
 public:
  explicit ListingStore(std::shared_ptr<store::Store> inner)
      : ForwardingStore(inner, *inner), documents_(inner->Documents()) {}
  store::Documents& Documents() override { return documents_; }
  store::Journal& Journal() override { return inner().Journal(); }
  const std::vector<std::size_t>& sizes() const { return documents_.sizes; }

 private:
  std::unique_ptr<store::Store> WrapTx(store::Store& tx) override {
    // The transaction is only borrowed, so the shared pointer gets a deleter that does nothing;
    // the default one would delete a store this wrapper does not own.
    return std::make_unique<ListingStore>(std::shared_ptr<store::Store>(&tx, [](auto*) {}));
  }
  PageSizes documents_;
};

TEST_F(SettingsStoreTest, EmployeesArePagedAfterAFullRead) {
  for (int i = 0; i < 450; ++i) {
    char id[8];
    // Ids are saved from e449 down to e000, so an ascending page cannot come from the order of
    // insertion. The zero padding makes text order equal number order.
    std::snprintf(id, sizeof id, "e%03d", 449 - i);
    ASSERT_TRUE(repo_->SaveEmployee(ctx_, pharmacy_, {id, "", {Position::kFilling}}));
  }
  auto first = repo_->Employees(ctx_, pharmacy_, {.limit = 2, .after = ""});
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->employees.size(), 2u);
  EXPECT_EQ(first->employees[0].account_id, "e000");
  // The cursor is the last id on the page, not the first of the next one.
  EXPECT_EQ(first->next_after, "e001");
  // The page is full, with e448 and e449, but nothing follows, so there is no cursor: a full page
  // alone does not mean that there is more.
  auto tail = repo_->Employees(ctx_, pharmacy_, {.limit = 2, .after = "e447"});
  ASSERT_EQ(tail->employees.size(), 2u);
  EXPECT_EQ(tail->next_after, "");
  auto one = repo_->Employees(ctx_, pharmacy_, {.limit = 2, .after = "e448"});
  ASSERT_EQ(one->employees.size(), 1u);
  EXPECT_EQ(one->employees[0].account_id, "e449");
  EXPECT_EQ(one->next_after, "");
  auto none = repo_->Employees(ctx_, pharmacy_, {.limit = 2, .after = "e449"});
  EXPECT_TRUE(none->employees.empty());
  EXPECT_EQ(none->next_after, "");
  auto defaults = repo_->Employees(ctx_, pharmacy_, {.limit = 0, .after = ""});
  // A limit of 0 stands for 100, which gives e000 to e099.
  EXPECT_EQ(defaults->employees.size(), 100u);
  EXPECT_EQ(defaults->next_after, "e099");
  auto listing = std::make_shared<ListingStore>(st_);
  auto all = Repository(*listing).Employees(ctx_, pharmacy_, {.limit = 1000, .after = ""});
  EXPECT_EQ(all->employees.size(), 450u);
  // The 450 records are listed as 200, 200 and 50, so the store's pages do not follow the caller's
  // limit of 1000.
  EXPECT_EQ(listing->sizes(), (std::vector<std::size_t>{200, 200, 50}));
}

TEST_F(SettingsStoreTest, LogoRoundTrip) {
  // Deleting before anything is stored must succeed as well.
  ASSERT_TRUE(repo_->DeleteLogo(ctx_, pharmacy_));
  EXPECT_EQ(repo_->Logo(ctx_, pharmacy_).value(), std::nullopt);
  // All 256 byte values, zero bytes and invalid UTF-8 among them, have to survive being stored.
  std::string body;
  for (int i = 0; i < 256; ++i) body.push_back(static_cast<char>(i));
  const Logo logo{"image/png", body, "https://logo.example/a.png",
                  clock::ParseRFC3339("2026-03-02T10:11:12.123456789+01:00").value()};
  ASSERT_TRUE(repo_->SaveLogo(ctx_, pharmacy_, logo));
  EXPECT_EQ(repo_->Logo(ctx_, pharmacy_).value(), logo);
  ASSERT_TRUE(repo_->DeleteLogo(ctx_, pharmacy_));
  EXPECT_EQ(repo_->Logo(ctx_, pharmacy_).value(), std::nullopt);
  auto unknown = repo_->Logo(ctx_, tenant::ID());
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(FaultIs(unknown.error(), "tenant.unknown"));
}

}  // namespace
}  // namespace kalvento::repository::settings

namespace kalvento::repository::settings {
namespace {

// Over the read cache the checked document (or that there is none) and the
// decoded staff records are kept: a second read reaches no store, and a
// write through another path (beneath the cache, told by the change feed)
// is seen by the next.
TEST_F(SettingsStoreTest, KeptDecodedFormsAreForgottenWithTheCache) {
  // The counter sits beneath the cache, so it counts only the calls the cache layer passes on. An
  // unchanged count means that a read was answered above it.
  auto counted = store::storetest::Counting::Over(st_);
  auto cache = std::make_shared<readcache::Cache>(readcache::CachedCollections());
  readcache::Cache::Listen(cache, *store::changefeed::FromStore(*st_));
  cache->Trust(true);
  auto cached = readcache::CachedStore::Over(counted, cache);
  // The repository gets the layered store and the same cache object; without the second argument
  // it would keep nothing there.
  Repository repo(*cached, cache.get());

  const auto none = [&] {
    auto found = repo.Find(ctx_, pharmacy_);
    return found && !found->has_value();
  };
  EXPECT_TRUE(none());
  // Taken after the first miss, which had to ask the store; the second miss must not.
  const std::int64_t before = counted->calls();
  EXPECT_TRUE(none());
  EXPECT_EQ(counted->calls(), before);

  // Goes to the store beneath the cache, so the kept "no document" has to be forgotten through the
  // change feed before the reads below can see this one.
  PutRaw(R"({"testMode":true})");
  ASSERT_TRUE(repo.SaveEmployee(ctx_, pharmacy_, {"anna", "", {Position::kFilling}}));
  auto names = [&] {
    std::vector<std::string> out;
    auto page = repo.Employees(ctx_, pharmacy_, {.limit = 10, .after = ""});
    if (page) {
      // The version stands beside the id, so a record that was rewritten with the same id would
      // show as well.
      for (const auto& e : page->employees)
        out.push_back(e.account_id + "@" + std::to_string(e.version));
    }
    return out;
  };
  auto document = [&] {
    auto loaded = repo.Load(ctx_, pharmacy_);
    return loaded ? loaded->JSON() + "@" + std::to_string(loaded->Version()) : "<failed>";
  };
  EXPECT_EQ(names(), std::vector<std::string>{"anna@1"});
  // The "@1" is inside the raw string literal: it is the version the lambda appends to the JSON,
  // not part of the document.
  EXPECT_EQ(document(), R"({"testMode":true}@1)");
  const std::int64_t calls = counted->calls();
  EXPECT_EQ(names(), std::vector<std::string>{"anna@1"});
  EXPECT_EQ(document(), R"({"testMode":true}@1)");
  EXPECT_EQ(counted->calls(), calls);

  // Both writes pass beneath the cache: the document goes to version 2, and a second staff record
  // appears at version 1.
  PutRaw(R"({"testMode":false})");
  ASSERT_TRUE(st_->Documents().Put(
      ctx_, pharmacy_, store::ParseCollection("staff").value(),
      {.id = "bert", .payload = R"({"positions":["versand"]})", .expected_version = 0}));
  EXPECT_EQ(names(), (std::vector<std::string>{"anna@1", "bert@1"}));
  EXPECT_EQ(document(), R"({"testMode":false}@2)");
  // A write through the repository itself is seen as well.
  ASSERT_TRUE(repo.DeleteEmployee(ctx_, pharmacy_, "anna", 1));
  EXPECT_EQ(names(), std::vector<std::string>{"bert@1"});
  auto loaded = repo.Load(ctx_, pharmacy_);
  ASSERT_TRUE(loaded);
  // Saved at the loaded version 2, giving 3. The next read must not answer with the document kept
  // before this write.
  ASSERT_TRUE(repo.Save(ctx_, pharmacy_, loaded->With(R"({"testMode":true})").value()));
  EXPECT_EQ(document(), R"({"testMode":true}@3)");

  // A repository over the same layer that was not named the cache keeps
  // nothing there, whatever it reads.
  Repository unnamed(*cached);
  ASSERT_TRUE(unnamed.Load(ctx_, pharmacy_));
  ASSERT_TRUE(unnamed.AllEmployees(ctx_, pharmacy_));
  EXPECT_FALSE(unnamed.DocumentHeld(pharmacy_));
  EXPECT_FALSE(unnamed.EmployeesHeld(pharmacy_));
  // Compares the pointers, not the contents: without a cache each call builds a list of its own.
  // Both lists are alive during the comparison, so their addresses cannot coincide.
  EXPECT_NE(unnamed.AllEmployees(ctx_, pharmacy_).value(),
            unnamed.AllEmployees(ctx_, pharmacy_).value());
  EXPECT_TRUE(repo.DocumentHeld(pharmacy_));
}

// The staff list offered at the stations is one shared object while the
// records stay the same (callers keep what they encode of it by its
// identity), and a new one as soon as a record changes, here or in another
// process.
TEST_F(SettingsStoreTest, TheSelectableStaffStayOneListUntilARecordChanges) {
  auto cache = std::make_shared<readcache::Cache>(readcache::CachedCollections());
  readcache::Cache::Listen(cache, *store::changefeed::FromStore(*st_));
  cache->Trust(true);
  auto cached = readcache::CachedStore::Over(st_, cache);
  auto repo = std::make_shared<Repository>(*cached, cache.get());
  domain::staff::Service service(std::make_shared<StaffRecords>(repo), nullptr, std::nullopt);
  ASSERT_TRUE(repo->SaveEmployee(ctx_, pharmacy_, {"anna", "hash", {Position::kFilling}}));
  ASSERT_TRUE(repo->SaveEmployee(ctx_, pharmacy_, {"cem", "hash", {Position::kShipping}}));
  auto ids = [&](std::optional<Position> position) {
    auto list = service.SharedSelectable(ctx_, pharmacy_, position);
    std::vector<std::string> out;
    // A failed call gives an empty list of ids, which matches none of the expectations below. The
    // first star opens the result, the second the shared pointer.
    if (list) {
      for (const auto& c : **list) out.push_back(c.account_id);
    }
    return out;
  };

  // Held to the end of the test, so the old list stays alive and a new one cannot be given its
  // address, which would defeat the identity check further down.
  auto first = service.SharedSelectable(ctx_, pharmacy_, std::nullopt);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->get(), service.SharedSelectable(ctx_, pharmacy_, std::nullopt)->get());
  // Each position asked keeps a list of its own.
  EXPECT_EQ(ids(Position::kShipping), std::vector<std::string>{"cem"});
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"anna", "cem"}));

  // Another process's write, beneath this process's cache.
  Repository other(*st_);
  // The other repository writes to the store directly, so the list can only change here because
  // the feed reports the write to this cache.
  ASSERT_TRUE(other.SaveEmployee(ctx_, pharmacy_, {"bert", "hash", {Position::kShipping}}));
  auto after = service.SharedSelectable(ctx_, pharmacy_, std::nullopt);
  ASSERT_TRUE(after);
  EXPECT_NE(after->get(), first->get());
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"anna", "bert", "cem"}));
  EXPECT_EQ(ids(Position::kShipping), (std::vector<std::string>{"bert", "cem"}));
  // And this process's own: a PIN removed takes the entry off the list.
  ASSERT_TRUE(repo->SaveEmployee(ctx_, pharmacy_, {"anna", "", {Position::kFilling}, 1}));
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"bert", "cem"}));
}

}  // namespace
}  // namespace kalvento::repository::settings
