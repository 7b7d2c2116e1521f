/*
 * Drives Service against MemoryRecords, a versioned store in memory, and FixedLifetime, which
 * stand in for its two ports. MemoryRecords counts changes so that its shared list is renewed only
 * after a write, and runs a hook just before a write so that a test can place another edit between
 * the service's read and its save. The tables then compare the error code, the answer and what the
 * store holds afterwards. MarkedHash keeps the administration cases readable, while the check of a
 * PIN uses a real hash with small parameters.
 */
#include "internal/domain/staff/service.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/pin.h"
#include "internal/kernel/auth/staff_signer.h"

namespace kalvento::domain::staff {
namespace {

using namespace std::chrono_literals;

const tenant::ID kNord = tenant::MustParse("nord");

// An error without an application code gives a text that equals no code, so the comparison fails
// and shows the message.
std::string CodeOf(const errs::Error& err) {
  if (auto fault = apperr::From(err)) return std::string(fault->code().String());
  return "<no fault: " + err.Message() + ">";
}

// The staff records in memory, versioned as the repository versions them,
// with failures to inject and a hook that runs before each write (another
// administrator's edit landing between the read and the write).
class MemoryRecords final : public Records {
 public:
  // The map is sorted by key, which gives the order by account id that the port promises. The
  // tenant is ignored: every pharmacy sees the same records.
  errs::Result<std::vector<staff::Entry>> Entries(const ctx::Context&, const tenant::ID&) override {
    if (read_error) return errs::Fail(read_error);
    std::vector<staff::Entry> out;
    for (const auto& [id, e] : stored) out.push_back(e);
    return out;
  }
  // Replaces the port's default so that the object stays the same between changes, which the
  // service's kept lists depend on. A list is made on the first call and again once changes has
  // moved past shared_at.
  errs::Result<std::shared_ptr<const std::vector<staff::Entry>>> SharedEntries(
      const ctx::Context& c, const tenant::ID& t) override {
    if (!shared || shared_at != changes) {
      KV_ASSIGN_OR_RETURN(std::vector<staff::Entry> all, Entries(c, t));
      shared = std::make_shared<const std::vector<staff::Entry>>(std::move(all));
      shared_at = changes;
    }
    return shared;
  }
  errs::Result<staff::Entry> Entry(const ctx::Context&, const tenant::ID&,
                                   std::string_view id) override {
    if (read_error) return errs::Fail(read_error);
    auto it = stored.find(std::string(id));
    if (it == stored.end()) return errs::Fail(apperr::New("resource.not_found"));
    return it->second;
  }
  errs::Result<void> SaveEntry(const ctx::Context&, const tenant::ID&,
                               const staff::Entry& entry) override {
    // The hook runs before the lookup, so the version check below meets its edit. The exchange
    // empties before_write first, so it runs for one write only.
    if (before_write) std::exchange(before_write, nullptr)();
    // Counts attempts: a save refused with a conflict is included.
    ++saves;
    auto it = stored.find(entry.account_id);
    // A missing record counts as version 0, so an entry read as absent can be created, but
    // conflicts if the record has appeared since.
    const std::int64_t current = it == stored.end() ? 0 : it->second.version;
    if (current != entry.version) return errs::Fail(apperr::New("resource.conflict"));
    Put(entry);
    return {};
  }
  errs::Result<void> DeleteEntry(const ctx::Context&, const tenant::ID&, std::string_view id,
                                 std::int64_t version) override {
    // As in SaveEntry, the hook's edit lands before the lookup: a record it erased gives
    // not_found, one it rewrote gives a conflict.
    if (before_write) std::exchange(before_write, nullptr)();
    ++deletes;
    auto it = stored.find(std::string(id));
    if (it == stored.end()) return errs::Fail(apperr::New("resource.not_found"));
    if (it->second.version != version) return errs::Fail(apperr::New("resource.conflict"));
    stored.erase(it);
    ++changes;
    return {};
  }

  // Stores the entry as the next version of its account.
  void Put(staff::Entry entry) {
    auto it = stored.find(entry.account_id);
    // The version passed in is ignored. The first Put of an account stores version 1, the next one
    // version 2, so a Put from a hook makes the version the service read out of date.
    entry.version = (it == stored.end() ? 0 : it->second.version) + 1;
    stored[entry.account_id] = std::move(entry);
    ++changes;
  }

  // Erasing here directly leaves changes as it is, so a shared list already made would stay; Put
  // and DeleteEntry move the counter.
  std::map<std::string, staff::Entry> stored;
  // Returned by the reads while it is set; the writes do not look at it. An empty error means no
  // failure.
  errs::Error read_error;
  std::function<void()> before_write;
  int saves = 0;
  int deletes = 0;

 private:
  int changes = 0;
  std::shared_ptr<const std::vector<staff::Entry>> shared;
  // Starts at a value that changes does not take, as the counter begins at 0 and only grows.
  int shared_at = -1;
};

// Gives the same answer for every pharmacy. The answer may be an error, which is how an unreadable
// setting is played.
class FixedLifetime final : public CheckInLifetimes {
 public:
  explicit FixedLifetime(errs::Result<std::chrono::nanoseconds> answer)
      : answer_(std::move(answer)) {}
  errs::Result<std::chrono::nanoseconds> StationPINTimeout(const ctx::Context&,
                                                           const tenant::ID&) override {
    return answer_;
  }

 private:
  errs::Result<std::chrono::nanoseconds> answer_;
};

// A hash a test can read: the PIN behind a marker.
errs::Result<std::string> MarkedHash(std::string_view pin) { return "hash:" + std::string(pin); }

// Leaves the version at its default, since Put assigns it.
Entry Member(std::string id, std::string hash, std::vector<Position> positions) {
  return Entry{
      .account_id = std::move(id), .pin_hash = std::move(hash), .positions = std::move(positions)};
}

TEST(StaffServiceTest, AdministerPIN) {
  // The defaults describe the common case, anna in kNord with no PIN given, so a row names only
  // what differs. An unset pin means keep, an empty one means remove.
  struct Case {
    const char* name = "";
    std::vector<Entry> stored{};
    tenant::ID tenant = kNord;
    std::string account = "anna";
    std::optional<std::string> pin{};
    std::vector<std::string> positions{};
    std::function<void(MemoryRecords&)> meanwhile{};  // lands between the read and the write
    std::string code{};                               // empty: administered
    std::optional<Entry> after{};                     // anna as stored afterwards
    bool removed = false;
  };
  // Stored through Put, so the service reads her at version 1.
  const Entry anna = Member("anna", "hash:0000", {Position::kFilling});
  // In the first row "koch" names no position and is dropped, the second "filling" adds nothing,
  // and the result has filling before pharmacist whatever the order given. In the two crossed rows
  // the hook lifts anna from version 1 to 2, so the write at version 1 is refused and the other
  // edit stays.
  const Case cases[] = {
      {.name = "a new member, the account trimmed and the positions in their order",
       .account = " anna ",
       .pin = "1234",
       .positions = {"pharmacist", "koch", "filling", "filling"},
       .after = Member("anna", "hash:1234", {Position::kFilling, Position::kPharmacist})},
      {.name = "no PIN given keeps the stored one",
       .stored = {anna},
       .positions = {"shipping"},
       .after = Member("anna", "hash:0000", {Position::kShipping})},
      {.name = "an empty PIN removes it and keeps the positions",
       .stored = {anna},
       .pin = "",
       .positions = {"filling"},
       .after = Member("anna", "", {Position::kFilling})},
      {.name = "a member left with nothing is deleted",
       .stored = {anna},
       .pin = "",
       .removed = true},
      {.name = "nothing stored is nothing to delete", .pin = "", .removed = true},
      {.name = "a deletion that finds the entry gone",
       .stored = {anna},
       .pin = "",
       .meanwhile = [](MemoryRecords& r) { r.stored.erase("anna"); },
       .removed = true},
      {.name = "a PIN too short",
       .stored = {anna},
       .pin = "123",
       .positions = {"filling"},
       .code = "validation.too_short",
       .after = anna},
      {.name = "the platform scope",
       .tenant = tenant::Platform(),
       .pin = "1234",
       .code = "authz.forbidden"},
      {.name = "no account", .account = "  ", .pin = "1234", .code = "request.missing_parameter"},
      {.name = "an edit that crossed another administrator's",
       .stored = {anna},
       .pin = "9999",
       .positions = {"filling"},
       .meanwhile = [](MemoryRecords& r) { r.Put(Member("anna", "hash:5555", {})); },
       .code = "resource.conflict",
       .after = Member("anna", "hash:5555", {})},
      {.name = "a removal that crossed an edit",
       .stored = {anna},
       .pin = "",
       .meanwhile = [](MemoryRecords& r) { r.Put(Member("anna", "hash:5555", {})); },
       .code = "resource.conflict",
       .after = Member("anna", "hash:5555", {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto records = std::make_shared<MemoryRecords>();
    for (const Entry& e : c.stored) records->Put(e);
    // Set only when the row has a hook: wrapping an empty function would throw when called. The
    // references stay valid, as the write happens within this pass of the loop.
    if (c.meanwhile) records->before_write = [&] { c.meanwhile(*records); };
    // Administration needs neither lifetimes nor a signer.
    Service service(records, nullptr, std::nullopt, MarkedHash);

    auto got = service.AdministerPIN(ctx::Background(), c.tenant, c.account, c.pin, c.positions);
    if (c.code.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->removed, c.removed);
      // Holds for a deletion too, where the answer is a new entry with just the account id, and
      // for " anna ", which is trimmed.
      EXPECT_EQ(got->entry.account_id, "anna");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(CodeOf(got.error()), c.code);
    }
    // Looked up after refusals as well, so that a refused call that still wrote something would be
    // noticed.
    auto stored = records->stored.find("anna");
    if (!c.after) {
      EXPECT_EQ(stored, records->stored.end());
      continue;
    }
    ASSERT_NE(stored, records->stored.end());
    EXPECT_EQ(stored->second.pin_hash, c.after->pin_hash);
    EXPECT_EQ(stored->second.positions, c.after->positions);
    if (c.code.empty()) {
      // The answer has the version read and the store is one further: 0 against 1 for a new
      // member, 1 against 2 for an edited one.
      EXPECT_EQ(got->entry.version, stored->second.version - 1);
    }
  }
}

TEST(StaffServiceTest, AdministrationFailuresOfThePortsAreInternal) {
  auto records = std::make_shared<MemoryRecords>();
  records->read_error = errs::New("store: unreachable");
  Service service(records, nullptr, std::nullopt, MarkedHash);
  auto read = service.AdministerPIN(ctx::Background(), kNord, "anna", "1234", {});
  ASSERT_FALSE(read);
  EXPECT_EQ(CodeOf(read.error()), "internal.error");
  // The internal error still wraps its cause, so the store's own error can be found behind the
  // code.
  EXPECT_TRUE(errs::Is(read.error(), records->read_error));
  EXPECT_EQ(CodeOf(service.AdministrationEntries(ctx::Background(), kNord).error()),
            "internal.error");

  // Reads work again, so the next failure can only come from the hasher.
  records->read_error = errs::Error();
  Service failing_hash(records, nullptr, std::nullopt,
                       [](std::string_view) -> errs::Result<std::string> {
                         return errs::Fail(errs::New("random: exhausted"));
                       });
  auto hashed = failing_hash.AdministerPIN(ctx::Background(), kNord, "anna", "1234", {});
  ASSERT_FALSE(hashed);
  EXPECT_EQ(CodeOf(hashed.error()), "internal.error");
  // The hash is made before the write, so its failure leaves the store untouched.
  EXPECT_EQ(records->saves, 0);
}

TEST(StaffServiceTest, VerifyPIN) {
  auto records = std::make_shared<MemoryRecords>();
  // A cheap hash: the parameters are read back from the text.
  const std::string hash =
      auth::HashPINWith("2468", {.memory_kib = 8, .passes = 1, .lanes = 1}).value();
  records->Put(Member("anna", hash, {Position::kShipping}));
  // No stored hash: an empty PIN must not pass as equal to it, which the last row checks.
  records->Put(Member("bert", "", {Position::kShipping}));
  // No hasher is passed, as verification works from the stored text and does not call it.
  Service service(records, nullptr, std::nullopt);
  struct Case {
    const char* name;
    std::string account;
    std::string pin;
    bool verified;
  } cases[] = {
      {"the right PIN", " anna ", "2468", true},
      {"a wrong PIN", "anna", "2469", false},
      {"an unknown account", "cem", "2468", false},
      {"a member without a PIN", "bert", "", false},
  };
  // The three refusals share one code, so the answer does not tell a wrong PIN from an unknown
  // account or a missing PIN.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = service.VerifyPIN(ctx::Background(), kNord, c.account, c.pin);
    if (c.verified) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->account_id, "anna");
      EXPECT_EQ(got->positions, std::vector<Position>{Position::kShipping});
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(CodeOf(got.error()), "auth.invalid_credentials");
    }
  }
  // A store failure must not look like a wrong PIN: it is reported as internal.
  records->read_error = errs::New("store: unreachable");
  EXPECT_EQ(CodeOf(service.VerifyPIN(ctx::Background(), kNord, "anna", "2468").error()),
            "internal.error");
}

TEST(StaffServiceTest, IssueLastsThePharmacysLifetime) {
  // The clock stands still, so the expiry can be compared exactly.
  const clock::Instant now = clock::ParseRFC3339("2025-03-07T09:00:00Z").value();
  const auth::StaffSigner signer =
      auth::NewStaffSigner(std::string(32, 'k'), {auth::WithStaffClock([now] { return now; })})
          .value();
  const Entry anna = Member("anna", "hash", {Position::kFilling, Position::kPharmacist});
  struct Case {
    const char* name;
    std::shared_ptr<CheckInLifetimes> lifetimes;
    std::optional<auth::StaffSigner> tokens;
    std::chrono::nanoseconds lasts;  // 0: refused with code
    std::string code;
  } cases[] = {
      {"the signer's lifetime without the pharmacy's", nullptr, signer,
       auth::kDefaultStationLifetime, ""},
      {"the pharmacy's lifetime", std::make_shared<FixedLifetime>(2h), signer, 2h, ""},
      {"a lifetime the signer refuses", std::make_shared<FixedLifetime>(30min), signer, 0ns,
       "internal.error"},
      {"the lifetime unreadable",
       std::make_shared<FixedLifetime>(errs::Fail(errs::New("settings: unreadable"))), signer, 0ns,
       "internal.error"},
      {"no signer", nullptr, std::nullopt, 0ns, "internal.unavailable"},
  };
  // A refusal by the signer and an unreadable setting both end as internal.error; only the absence
  // of a signer is internal.unavailable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The records stay empty because Issue works from the entry it is given and does not read
    // them.
    Service service(std::make_shared<MemoryRecords>(), c.lifetimes, c.tokens);
    EXPECT_EQ(service.IssuesTokens(), c.tokens.has_value());
    auto got = service.Issue(ctx::Background(), kNord, anna);
    if (!c.code.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(CodeOf(got.error()), c.code);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->account_id, "anna");
    EXPECT_EQ(got->positions, anna.positions);
    // With the pharmacy's 2h the token from 09:00 ends at 11:00, whatever the signer's own default
    // is.
    EXPECT_EQ(got->expires_at, now + c.lasts);
    // Checks the token itself, not just the fields beside it: the account and the tenant must be
    // bound into it.
    auto session = signer.Verify(got->token);
    ASSERT_TRUE(session) << session.error().Message();
    EXPECT_EQ(session->account_id, "anna");
    EXPECT_TRUE(session->BindsTenant(kNord));
  }
}

TEST(StaffServiceTest, SelectableIsOneListWhileTheRecordsStay) {
  auto records = std::make_shared<MemoryRecords>();
  records->Put(Member("anna", "hash", {Position::kFilling}));
  records->Put(Member("bert", "", {Position::kFilling}));
  records->Put(Member("cem", "hash", {Position::kShipping, Position::kFilling}));
  Service service(records, nullptr, std::nullopt);
  const ctx::Context c = ctx::Background();
  // Goes through Selectable, the copying form, so both ways of asking are covered.
  auto ids = [&](std::optional<Position> position) {
    // Kept in a named variable because a loop directly over the temporary result's value could
    // outlive the list.
    const std::vector<Candidate> listed = service.Selectable(c, kNord, position).value();
    std::vector<std::string> out;
    for (const Candidate& m : listed) out.push_back(m.account_id);
    return out;
  };

  // bert is left out because he has no PIN, although he offers a position.
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"anna", "cem"}));
  EXPECT_EQ(ids(Position::kShipping), std::vector<std::string>{"cem"});
  auto first = service.SharedSelectable(c, kNord, std::nullopt).value();
  // Compares the pointers, so this asks for the same object and not merely an equal list.
  EXPECT_EQ(service.SharedSelectable(c, kNord, std::nullopt).value(), first);
  EXPECT_NE(service.SharedSelectable(c, kNord, Position::kShipping).value(), first);
  // Each pharmacy and each position asked keeps a list of its own, which the
  // others' reads leave in place.
  // (The service holds every list it handed out, so their addresses stay
  // theirs.)
  std::vector<const std::vector<Candidate>*> kept{first.get()};
  // After this loop kept holds no position at 0, then filling, shipping and pharmacist at 1 to 3.
  // Nobody offers pharmacist, yet its empty list is an object of its own.
  for (Position p : {Position::kFilling, Position::kShipping, Position::kPharmacist}) {
    kept.push_back(service.SharedSelectable(c, kNord, p).value().get());
  }
  // MemoryRecords gives this tenant the same records object as kNord, so a separate list here
  // shows that the service keeps its lists by tenant.
  kept.push_back(
      service.SharedSelectable(c, tenant::MustParse("sued"), std::nullopt).value().get());
  // Compares each pair once: five lists make ten pairs.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    for (std::size_t j = i + 1; j < kept.size(); ++j) EXPECT_NE(kept[i], kept[j]) << i << " " << j;
  }
  // Asked again after the other reads, so a single slot shared by all of them would fail here.
  EXPECT_EQ(service.SharedSelectable(c, kNord, std::nullopt).value(), first);
  EXPECT_EQ(service.SharedSelectable(c, kNord, Position::kPharmacist).value().get(), kept[3]);

  // The save goes through Put and moves the change counter, so the next read gets a new records
  // object and the kept list no longer matches.
  ASSERT_TRUE(service.AdministerPIN(c, kNord, "bert", "1357", {"filling"}));
  auto after = service.SharedSelectable(c, kNord, std::nullopt).value();
  // first is still held here, so the new list cannot have been given its address.
  EXPECT_NE(after, first);
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"anna", "bert", "cem"}));

  // The administration sees every entry, with a PIN or not, of a pharmacy only.
  records->Put(Member("dora", "", {Position::kPharmacist}));
  // The four are anna, bert, cem and dora; dora counts although she has no PIN.
  EXPECT_EQ(service.AdministrationEntries(c, kNord).value().size(), 4u);
  EXPECT_EQ(CodeOf(service.AdministrationEntries(c, tenant::Platform()).error()),
            "authz.forbidden");
}

}  // namespace
}  // namespace kalvento::domain::staff
