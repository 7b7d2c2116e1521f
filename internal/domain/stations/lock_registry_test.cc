/*
 * Drives the lock registry through its public calls against an in-memory record store and compares
 * both the returned results and what the store recorded. Time is passed in as an offset from T0,
 * so lifetimes are crossed by handing over a later instant and nothing waits. Most cases first put
 * records in place with Claim, Acquire or ClaimLease, then call the operation under test, and
 * finally look through Held, the stored record or the read and write counters. The process step
 * parser is checked at the end without a store.
 */
#include "internal/domain/stations/lock_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/stations/errors.h"
#include "internal/domain/stations/lock_test_support.h"
#include "internal/domain/stations/stations_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::stations {
namespace {

using fixtures::HolderAt;
using fixtures::LeaseAccess;
using fixtures::T0;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// GoogleTest builds a new object for each TEST_F, so stored records and the read and write counts
// start fresh and absolute counts such as two writes can be expected. Stations a and b stand for
// the holder and its rival.
class LockRegistryTest : public ::testing::Test {
 protected:
  // The refusal in err, or a test failure.
  static std::shared_ptr<const LockError> Refusal(const errs::Error& err) {
    // The fatal ASSERT macros need a function returning void, so a wrong error type is recorded
    // with EXPECT and null is still returned. Callers that read fields of the result need it to be
    // non-null.
    auto refusal = errs::As<LockError>(err);
    EXPECT_NE(refusal, nullptr) << err.Message();
    return refusal;
  }
  bool IsHeld(std::string_view order, clock::Instant at) {
    // A fault from Held is recorded as a failure before it turns into false, so an expectation
    // that an order is free cannot pass merely because the lookup failed.
    auto held = locks_.Held(bg_, pharmacy_, order, at);
    EXPECT_TRUE(held) << held.error().Message();
    return held && held->first;
  }

  const ctx::Context bg_ = ctx::Background();
  const tenant::ID pharmacy_ = fixtures::Pharmacy();
  const Holder a_ = HolderAt("a");
  const Holder b_ = HolderAt("b");
  // Declared ahead of locks_ because members are initialised in declaration order and the registry
  // is built from this pointer. The test keeps its own share to read counters and records behind
  // the registry's back.
  std::shared_ptr<fixtures::MemoryLocks> store_ = std::make_shared<fixtures::MemoryLocks>();
  LockRegistry locks_{store_, fixtures::CountingMint()};
};

TEST_F(LockRegistryTest, ClaimsLapseOneNanosecondAfterTheirLifetime) {
  // One record of each kind, claimed at the same instant, so the loop below differs only in the
  // lifetime it applies.
  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "A1", a_, T0()));
  ASSERT_TRUE(locks_.Acquire(bg_, pharmacy_, "P1", a_, T0()));
  ASSERT_TRUE(locks_.ClaimLease(bg_, pharmacy_, "L1", a_, T0()));
  struct Case {
    const char* order;
    nanoseconds ttl;
  };
  // The last instant still counts: an order lock taken at T0 is live at T0 plus 5 minutes and gone
  // one nanosecond later. Process locks follow the same rule with 2 minutes, print leases with 5.
  for (const Case& c : {Case{"A1", minutes(5)}, Case{"P1", minutes(2)}, Case{"L1", minutes(5)}}) {
    SCOPED_TRACE(c.order);
    EXPECT_TRUE(IsHeld(c.order, T0() + c.ttl));
    EXPECT_FALSE(IsHeld(c.order, T0() + c.ttl + nanoseconds(1)));
    // A claim dated after the caller's now does not count either.
    EXPECT_FALSE(IsHeld(c.order, T0() - nanoseconds(1)));
  }
  // A claim dated at the start of the range has long lapsed at its end,
  // though the two lie further apart than a duration counts.
  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "A2", a_, clock::Instant::min()));
  // Subtracting the claim's instant from now would overflow here, so liveness must be decided
  // without relying on that difference. A wrapped negative age could otherwise make an ancient
  // claim look current.
  EXPECT_FALSE(IsHeld("A2", clock::Instant::max()));
  EXPECT_FALSE(IsHeld("A2", T0()));
  auto held = locks_.Held(bg_, pharmacy_, "P1", T0());
  // The expiry in the view is derived from the claim's instant and the lifetime of the record's
  // kind, hence 2 minutes for a process lock rather than 5.
  EXPECT_EQ(held->second.expires_at, T0() + minutes(2));
  EXPECT_TRUE(held->second.process);
  EXPECT_TRUE(locks_.Held(bg_, pharmacy_, "L1", T0())->second.leased);
}

TEST_F(LockRegistryTest, ClaimRefreshesTheOwnLockAndRefusesOthersNamingTheHolder) {
  auto first = locks_.Claim(bg_, pharmacy_, "A1", a_, T0());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->refreshed);
  EXPECT_EQ(first->lock.since, T0());
  EXPECT_EQ(first->lock.expires_at, T0() + minutes(5));

  // Same station, but another step and user. Ownership of an order lock goes by the station alone,
  // so this claim refreshes instead of being refused.
  const Holder a_other = HolderAt("a", "cancel", "u2");
  auto again = locks_.Claim(bg_, pharmacy_, "A1", a_other, T0() + minutes(1));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->refreshed);
  // A refresh keeps the start of the holding and moves only the claim's instant, from which the
  // lifetime is counted. The lock now runs until T0 plus 6 minutes.
  EXPECT_EQ(again->lock.since, T0());
  EXPECT_EQ(again->lock.claimed_at, T0() + minutes(1));
  EXPECT_EQ(store_->Stored("A1").holder, a_other);

  auto refused = locks_.Claim(bg_, pharmacy_, "A1", b_, T0() + minutes(2));
  ASSERT_FALSE(refused);
  auto refusal = Refusal(refused.error());
  ASSERT_NE(refusal, nullptr);
  // The refresh replaced the stored holder, so the rival is told of the latest user and step,
  // while since still gives the first claim.
  EXPECT_EQ(refusal->held_by, a_other);
  EXPECT_EQ(refusal->since, T0());
  EXPECT_EQ(refused.error().Message(), R"(order "A1" is locked by station "a")");
  // Callers can recognise the refusal by its error code and need not compare the message.
  EXPECT_TRUE(errs::Is(refused.error(), apperr::New("resource.locked")));

  // Lapsed: a new claim by anyone starts afresh.
  auto after = locks_.Claim(bg_, pharmacy_, "A1", b_, T0() + minutes(7));
  // At T0 plus 7 minutes the refreshed lock, good until minute 6, has lapsed. Station b therefore
  // gets a new holding with its own since, not a refresh.
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->refreshed);
  EXPECT_EQ(after->lock.since, T0() + minutes(7));
}

TEST_F(LockRegistryTest, ClaimUnderTheStationsOwnProcessLockWritesNothing) {
  ASSERT_TRUE(locks_.Acquire(bg_, pharmacy_, "A1", HolderAt("a", "filling", "u1"), T0()));
  // Acquire has already written once, so the count is taken here and compared after Claim.
  const int writes = store_->writes;
  auto claim = locks_.Claim(bg_, pharmacy_, "A1", HolderAt("a", "status", "u2"), T0() + minutes(1));
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim->refreshed);
  EXPECT_TRUE(claim->lock.process);
  // The process lock is handed back as it stands. Its expiry stays at minute 2; a renewal at
  // minute 1 would have given minute 3, and replacing it with an order lock minute 6.
  EXPECT_EQ(claim->lock.expires_at, T0() + minutes(2));
  EXPECT_EQ(store_->writes, writes);
  // Release is for order locks only; the console's ForceRelease takes anything.
  EXPECT_EQ(locks_.Release(bg_, pharmacy_, "A1", a_.station, T0()), false);
  // The false from Release also means the record was left alone, even though the station is the
  // holder.
  EXPECT_TRUE(IsHeld("A1", T0()));
  EXPECT_EQ(locks_.ForceRelease(bg_, pharmacy_, "A1", T0()), true);
  EXPECT_FALSE(IsHeld("A1", T0()));
  // After a release the store shows a record with nothing but its order key. Such a blank record
  // counts as free, which is why code reading the store must test for liveness and not for
  // presence.
  EXPECT_EQ(store_->Stored("A1"), LockRecord{.order = "A1"});
}

TEST_F(LockRegistryTest, PrintLeasesAreRefusedWithoutNamingAnybody) {
  auto lease = locks_.ClaimLease(bg_, pharmacy_, "A1", a_, T0());
  ASSERT_TRUE(lease);
  // The station that took the lease is tried as well as the rival: a print lease cannot be entered
  // a second time, not even by its own station.
  for (const Holder& h : {a_, b_}) {
    auto claim = locks_.Claim(bg_, pharmacy_, "A1", h, T0());
    ASSERT_FALSE(claim);
    auto refusal = Refusal(claim.error());
    // Without a holder the message also drops its "by station" part, unlike the refusal over an
    // order lock.
    EXPECT_FALSE(refusal->held_by.has_value());
    EXPECT_EQ(claim.error().Message(), R"(order "A1" is locked)");
    EXPECT_FALSE(locks_.ClaimLease(bg_, pharmacy_, "A1", h, T0()));
  }
  // Check follows the same rule, so station a is blocked by its own print lease, whereas its own
  // order or process lock would let it pass.
  auto check = locks_.Check(bg_, pharmacy_, "A1", a_.station, T0());
  ASSERT_FALSE(check);
  EXPECT_FALSE(Refusal(check.error())->held_by.has_value());
}

TEST_F(LockRegistryTest, LeaseChecksRefuseAWrongByteAnotherStationAndALapsedLease) {
  auto lease = locks_.ClaimLease(bg_, pharmacy_, "A1", a_, T0());
  ASSERT_TRUE(lease);
  std::string wrong = LeaseAccess::ID(*lease);
  // Flipping the lowest bit of the last byte keeps the length and all earlier bytes equal, so a
  // comparison that stopped early would accept it.
  wrong.back() ^= 1;
  // A genuine id from the same minter, but belonging to B1. It shows that an id has to match the
  // record of the order it is presented for.
  Lease foreign = *locks_.ClaimLease(bg_, pharmacy_, "B1", b_, T0());
  struct Case {
    const char* name;
    Lease lease;
    clock::Instant at;
  };
  const Case cases[] = {
      {"one byte off", LeaseAccess::WithID(*lease, wrong), T0()},
      {"shorter", LeaseAccess::WithID(*lease, LeaseAccess::ID(*lease).substr(1)), T0()},
      {"another station's id", LeaseAccess::WithID(*lease, LeaseAccess::ID(foreign)), T0()},
      {"lapsed", *lease, T0() + minutes(5) + nanoseconds(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both methods must keep the same signature, since the list deduces a single member pointer
    // type from them.
    for (auto op : {&LockRegistry::RenewLease, &LockRegistry::ReleaseLease}) {
      auto result = (locks_.*op)(bg_, pharmacy_, c.at, c.lease);
      ASSERT_FALSE(result);
      EXPECT_FALSE(Refusal(result.error())->held_by.has_value());
    }
  }
  // Succeeds only because the refused attempts above left the lease intact. Renewing at minute 4
  // gives another 5 minutes, so the order is still held at minute 9, while since stays at T0.
  ASSERT_TRUE(locks_.RenewLease(bg_, pharmacy_, T0() + minutes(4), *lease));
  EXPECT_EQ(store_->Stored("A1").since, T0());
  EXPECT_TRUE(IsHeld("A1", T0() + minutes(9)));
  ASSERT_TRUE(locks_.ReleaseLease(bg_, pharmacy_, T0() + minutes(5), *lease));
  EXPECT_FALSE(IsHeld("A1", T0() + minutes(5)));
}

TEST_F(LockRegistryTest, CheckPassesOnlyTheHoldingStationsOwnLocks) {
  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "O1", a_, T0()));
  ASSERT_TRUE(locks_.Acquire(bg_, pharmacy_, "P1", a_, T0()));
  struct Case {
    const char* order;
    std::string station;
    bool passes;
  };
  // An empty station owns nothing: it is refused on a live record of either kind and passes only
  // on the order nobody holds.
  const Case cases[] = {
      {"O1", "a", true}, {"P1", "a", true}, {"O1", "b", false}, {"P1", "b", false},
      {"O1", "", false}, {"P1", "", false}, {"free", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.order) + " by '" + c.station + "'");
    const StationID station = c.station.empty() ? StationID() : MustStationID(c.station);
    auto check = locks_.Check(bg_, pharmacy_, c.order, station, T0());
    EXPECT_EQ(check.has_value(), c.passes);
    if (!check) {
      // Order and process locks both name their holder when Check refuses, also to a caller
      // without a station.
      EXPECT_EQ(Refusal(check.error())->held_by, a_);
    }
  }
  // The two writes come from Claim and Acquire above; the seven checks added none.
  EXPECT_EQ(store_->writes, 2);
}

TEST_F(LockRegistryTest, RequestsAreCheckedBeforeTheStoreInOrder) {
  // One byte over the limit of 128. Dropping a single character further down gives the longest key
  // that is accepted.
  const std::string long_key(129, '7');
  struct Case {
    const char* name;
    std::string station;
    tenant::ID tenant;
    std::string order;
    std::string want;  // code field, or the text of a tenant fault
  };
  // The early rows are wrong in several ways at once, which pins the order of the checks. The
  // first has no station, no valid tenant and no order, yet only the station is reported; the
  // second then reports the tenant before the order.
  const Case cases[] = {
      {"no station first", "", tenant::ID(), "", "validation.required stationId"},
      {"tenant", "a", tenant::ID(), "", "stations: lock: tenant: invalid identifier"},
      {"empty order", "a", fixtures::Pharmacy(), "", "validation.required orderNumber"},
      {"129 bytes", "a", fixtures::Pharmacy(), long_key, "validation.too_long orderNumber"},
      {"tab", "a", fixtures::Pharmacy(), "A\t1", "validation.malformed orderNumber"},
      {"DEL", "a", fixtures::Pharmacy(), "A\x7f", "validation.malformed orderNumber"},
      {"U+2028", "a", fixtures::Pharmacy(), "A\u2028", "validation.malformed orderNumber"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Holder holder{.station = c.station.empty() ? StationID() : MustStationID(c.station)};
    auto claim = locks_.Claim(bg_, c.tenant, c.order, holder, T0());
    ASSERT_FALSE(claim);
    // Station and order faults are validation errors with a code and field. The tenant fault is
    // not, so it is matched by the start of its text.
    if (auto v = errs::As<ValidationError>(claim.error())) {
      EXPECT_EQ(std::string(v->code.String()) + " " + v->field, c.want);
      if (v->code == "validation.too_long") {
        EXPECT_EQ(v->limit, 128);
      }
    } else {
      EXPECT_TRUE(claim.error().Message().starts_with(c.want)) << claim.error().Message();
    }
  }
  // No row reached the store, so a malformed request costs no read.
  EXPECT_EQ(store_->reads, 0);
  // 128 bytes and invalid UTF-8 pass.
  EXPECT_TRUE(locks_.Claim(bg_, pharmacy_, long_key.substr(1), a_, T0()));
  EXPECT_TRUE(locks_.Claim(bg_, pharmacy_, "A\xff", a_, T0()));
  // A bad tenant is a fault of List too, not an empty answer.
  auto listed = locks_.List(bg_, tenant::ID(), T0());
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().Message().starts_with("stations: lock: ")) << listed.error().Message();
}

TEST_F(LockRegistryTest, AWriterThatLosesThreePassesIsRefusedWithoutHolder) {
  int lost = 0;
  // Runs just before the registry's write and changes the record in between, so the revision it
  // read is stale and the write is rejected. Once three losses are counted it steps aside.
  store_->before_put = [&](const LockRecord& r) {
    if (lost >= 3) return;
    ++lost;
    store_->Set({.order = r.order});  // another writer moves the revision on
  };
  auto claim = locks_.Claim(bg_, pharmacy_, "A1", a_, T0());
  ASSERT_FALSE(claim);
  EXPECT_FALSE(Refusal(claim.error())->held_by.has_value());
  // Each pass reads the record again, so three lost writes mean three reads. The write count stays
  // at zero although the hook called Set three times, so it counts only writes made through the
  // registry that were accepted.
  EXPECT_EQ(store_->reads, 3);
  EXPECT_EQ(store_->writes, 0);

  // Starting at 1, the hook interferes while the count goes to 2 and then 3, and lets the third
  // write through. This is the last pass that can still succeed.
  lost = 1;  // two losses: the third pass succeeds
  EXPECT_TRUE(locks_.Claim(bg_, pharmacy_, "A2", a_, T0()));

  store_->before_put = nullptr;
  const errs::Error down = errs::New("connection reset");
  store_->fail = down;
  auto failed = locks_.Claim(bg_, pharmacy_, "A3", a_, T0());
  ASSERT_FALSE(failed);
  // A store fault comes back as the very same error, neither wrapped nor turned into a refusal,
  // and so stays distinguishable from a locked order.
  EXPECT_EQ(failed.error(), down);
}

TEST_F(LockRegistryTest, ListShowsLiveRecordsInByteOrder) {
  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "A9", a_, T0()));
  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "A10", b_, T0()));
  // Dated 6 minutes back, this lock ran out a minute before T0 but is still in the store, so List
  // has to filter it out. The released order below tests the same for a blank record.
  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "lapsed", a_, T0() - minutes(6)));
  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "released", a_, T0()));
  ASSERT_EQ(locks_.Release(bg_, pharmacy_, "released", a_.station, T0()), true);
  auto listed = locks_.List(bg_, pharmacy_, T0());
  ASSERT_TRUE(listed);
  std::vector<std::string> orders;
  for (const Lock& l : *listed) orders.push_back(l.order);
  // Keys compare byte by byte, not as numbers: "A10" comes before "A9" because '1' sorts below
  // '9'. The claims were made in the opposite order, so insertion order would fail here.
  EXPECT_EQ(orders, (std::vector<std::string>{"A10", "A9"}));
}

TEST_F(LockRegistryTest, ClaimManyCollectsRejectionsAndReleaseManyCounts) {
  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "B", b_, T0()));
  const std::vector<std::string> orders = {"A", "B", "C"};
  // The refusal of B in the middle does not stop the run, so C is still claimed.
  auto bulk = locks_.ClaimMany(bg_, pharmacy_, orders, a_, T0());
  ASSERT_TRUE(bulk);
  EXPECT_EQ(bulk->claimed, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(bulk->rejected, (std::vector<Rejection>{{.order = "B", .held_by = b_}}));
  // B belongs to the other station and simply is not counted; it is no fault. That leaves A and C.
  EXPECT_EQ(locks_.ReleaseMany(bg_, pharmacy_, orders, a_.station, T0()), 2);

  // Starts at a value no count can have, so the final check proves that the call filled it in.
  int before = -1;
  // Station b releases its own B, then the empty key fails validation and ends the call. The count
  // of 1 reports the release that already took effect and is not undone.
  const std::vector<std::string> with_bad = {"B", "", "C"};
  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "C", a_, T0()));
  auto released = locks_.ReleaseMany(bg_, pharmacy_, with_bad, b_.station, T0(), &before);
  ASSERT_FALSE(released);
  EXPECT_EQ(before, 1);
}

TEST_F(LockRegistryTest, MintFailuresWriteNothing) {
  const errs::Error empty = errs::New("entropy gone");
  // Shares store_ with the fixture, so the write count at the end covers this registry too.
  LockRegistry broken(store_, [&]() -> errs::Result<std::string> { return errs::Fail(empty); });
  auto lease = broken.ClaimLease(bg_, pharmacy_, "A1", a_, T0());
  ASSERT_FALSE(lease);
  EXPECT_EQ(lease.error().Message(), "stations: mint lease: entropy gone");
  // The added prefix wraps the minter's error without hiding it: the cause can still be found by
  // identity.
  EXPECT_TRUE(errs::Is(lease.error(), empty));
  auto process = broken.Acquire(bg_, pharmacy_, "A1", a_, T0());
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error().Message(), "stations: mint process lease: entropy gone");
  // The identifier has to be obtained before anything is written; otherwise a failed mint would
  // leave an order locked with no lease or token to release it.
  EXPECT_EQ(store_->writes, 0);
}

// Process locks.

TEST_F(LockRegistryTest, AcquireRenewsForTheSameUserAndConvertsTheOwnOrderLock) {
  const Holder filler = HolderAt("a", "filling", "u1");
  auto first = locks_.Acquire(bg_, pharmacy_, "A1", filler, T0());
  ASSERT_TRUE(first);
  // The same station and user get their existing token back, so a repeated call does not
  // invalidate the first one. The lifetime restarts at minute 1 and ends at minute 3.
  auto again = locks_.Acquire(bg_, pharmacy_, "A1", filler, T0() + minutes(1));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token, first->token);
  EXPECT_EQ(again->lock.since, T0());
  EXPECT_EQ(again->lock.expires_at, T0() + minutes(3));

  // Another user at the same station is refused, which is stricter than Claim, where the station
  // alone decides.
  auto other_user =
      locks_.Acquire(bg_, pharmacy_, "A1", HolderAt("a", "filling", "u2"), T0() + minutes(1));
  ASSERT_FALSE(other_user);
  EXPECT_EQ(Refusal(other_user.error())->held_by, filler);

  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "B1", a_, T0()));
  // The station's order lock becomes a process lock in place: since carries over from the claim,
  // while a new token is issued because an order lock has none.
  auto converted = locks_.Acquire(bg_, pharmacy_, "B1", filler, T0() + minutes(1));
  ASSERT_TRUE(converted);
  EXPECT_FALSE(converted->token.empty());
  EXPECT_NE(converted->token, first->token);
  EXPECT_EQ(converted->lock.since, T0());
  EXPECT_TRUE(converted->lock.process);
}

TEST_F(LockRegistryTest, TokenChecksRefuseAWrongByteAndLapsedLocksReleaseAsFalse) {
  auto lease = locks_.Acquire(bg_, pharmacy_, "A1", a_, T0());
  ASSERT_TRUE(lease);
  std::string wrong = lease->token;
  wrong[0] ^= 1;
  // Covers an empty token, one of equal length with a changed first byte, and one that merely
  // begins with the right token. A prefix comparison would let the last one through.
  for (const std::string& token : {std::string(), wrong, lease->token + "0"}) {
    SCOPED_TRACE(token);
    auto renewed = locks_.RenewProcess(bg_, pharmacy_, "A1", a_.station, token, T0());
    ASSERT_FALSE(renewed);
    EXPECT_FALSE(Refusal(renewed.error())->held_by.has_value());
    EXPECT_EQ(locks_.ReleaseProcess(bg_, pharmacy_, "A1", a_.station, token, T0()), false);
  }
  // The right token is not enough; it must come from the station that holds the lock.
  auto other = locks_.RenewProcess(bg_, pharmacy_, "A1", b_.station, lease->token, T0());
  EXPECT_FALSE(other);

  auto renewed =
      locks_.RenewProcess(bg_, pharmacy_, "A1", a_.station, lease->token, T0() + minutes(1));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->expires_at, T0() + minutes(3));
  EXPECT_EQ(renewed->since, T0());
  const clock::Instant lapsed = T0() + minutes(3) + nanoseconds(1);
  // The renewal at minute 1 moved the end to minute 3, so one nanosecond later the lock is lost
  // even with the right token. The attempt changes nothing, which is why the release dated at
  // minute 1 below still succeeds.
  EXPECT_EQ(locks_.ReleaseProcess(bg_, pharmacy_, "A1", a_.station, lease->token, lapsed), false);
  EXPECT_EQ(
      locks_.ReleaseProcess(bg_, pharmacy_, "A1", a_.station, lease->token, T0() + minutes(1)),
      true);
  EXPECT_FALSE(IsHeld("A1", T0() + minutes(1)));

  // Validation faults are faults, not a lost lock.
  EXPECT_FALSE(locks_.ReleaseProcess(bg_, pharmacy_, "A1", StationID(), lease->token, T0()));
}

TEST_F(LockRegistryTest, AcquireAllRollsBackOnlyWhatItTook) {
  const Holder filler = HolderAt("a", "filling");
  auto earlier = locks_.Acquire(bg_, pharmacy_, "P", filler, T0());
  ASSERT_TRUE(earlier);
  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "O", a_, T0()));
  ASSERT_TRUE(locks_.Claim(bg_, pharmacy_, "X", b_, T0()));

  // The order matters: N is newly taken, O converted from an order lock and P renewed before X
  // fails, so the rollback meets all three situations.
  const std::vector<std::string> orders = {"N", "O", "P", "X"};
  auto all = locks_.AcquireAll(bg_, pharmacy_, orders, filler, T0() + minutes(1));
  ASSERT_FALSE(all);
  EXPECT_EQ(Refusal(all.error())->held_by, b_);
  EXPECT_FALSE(IsHeld("N", T0() + minutes(1)));
  EXPECT_FALSE(IsHeld("O", T0() + minutes(1)));  // the converted order lock went too
  // P was already a process lock before the call, so it must survive the rollback; releasing it
  // would take away work still going on under the earlier token.
  auto kept = locks_.Held(bg_, pharmacy_, "P", T0() + minutes(1));
  ASSERT_TRUE(kept && kept->first);
  EXPECT_TRUE(kept->second.process);

  const std::vector<std::string> fine = {"N", "P"};
  auto ok = locks_.AcquireAll(bg_, pharmacy_, fine, filler, T0() + minutes(1));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  // Results follow the order of the request, so index 1 is P. Its token is still the one from the
  // first Acquire, after both a rolled-back and a successful renewal.
  EXPECT_EQ((*ok)[1].token, earlier->token);
}

TEST(ProcessStepTest, OnlyTheExactWordsParse) {
  for (const char* word : {"filling", "shipping", "pickup", "status", "bulk-status", "cancel",
                           "fulfillment", "assignment"}) {
    auto step = ParseProcessStep(word);
    ASSERT_TRUE(step) << word;
    EXPECT_EQ(step->String(), word);
  }
  // Neither case nor surrounding blanks are normalised, and printing is no process step because it
  // has its own kind of lease.
  for (const char* word : {"Filling", " filling", "filling ", "", "print"}) {
    auto step = ParseProcessStep(word);
    ASSERT_FALSE(step) << word;
    // The refused word is reported unchanged, including its blanks; for the empty word the text
    // ends right after the field and a space.
    EXPECT_EQ(fixtures::Describe(step.error()), std::string("validation.malformed step ") + word);
  }
}

}  // namespace
}  // namespace kalvento::domain::stations
