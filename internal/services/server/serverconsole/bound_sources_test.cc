// The console's order locks and staff over the real services, on a server
// bound to the pharmacy "nord": locks held by two stations, staff PINs with
// real argon2id hashes.

#include "internal/services/server/serverconsole/bound_sources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/staff/service.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/ossl/random.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/settings/staff_records.h"
#include "internal/repository/stations/order_locks.h"
#include "internal/services/server/servermanagement/shared_test_support.h"

namespace kalvento::serverconsole {
namespace {

using servermanagement::shared_fixtures::FaultText;

// Sixteen random bytes give 32 hex characters, a fresh value on each call.
errs::Result<std::string> MintHolder() {
  KV_ASSIGN_OR_RETURN(const std::string random, ossl::RandomBytes(16));
  return encoding::EncodeHex(random);
}

using BoundSourcesTest = servermanagement::shared_fixtures::SharedTest;

// Bind is not called here. The two sources fail at different points: staff stops at its missing
// service before the binding is looked up, the locks get as far as the binding.
TEST_F(BoundSourcesTest, NothingBeforeTheBinding) {
  auto staff = BoundStaff(*records_, gate_, nullptr);
  EXPECT_EQ(FaultText(staff->Staff(ctx_).error()), "internal.unavailable");
  // The empty braces are the clock, which takes the factory's fallback to the system clock.
  auto locks = BoundOrderLocks(
      *records_,
      domain::stations::NewLockRegistry(repository::stations::NewOrderLocks(*st_), MintHolder), {},
      logx::Default());
  EXPECT_EQ(FaultText(locks->List(ctx_).error()), "setup.incomplete");
}

TEST_F(BoundSourcesTest, AForcedReleaseIsLoggedOnlyWhenALockWasHeld) {
  Bind();
  std::shared_ptr<domain::stations::LockRegistry> registry =
      domain::stations::NewLockRegistry(repository::stations::NewOrderLocks(*st_), MintHolder);
  // Claims and the lock source share this fixed instant, so no time passes between claim and
  // release and the logged since can be compared exactly.
  const clock::Instant now = clock::Now();
  // Two orders at two stations, so that releasing one can be seen to leave the other alone.
  for (const auto& [order, station] :
       {std::pair{"A-100", "kasse-1"}, std::pair{"A-200", "kasse-2"}}) {
    auto claimed = registry->Claim(
        ctx_, Nord(), order,
        domain::stations::Holder{.station = *domain::stations::ParseStationID(station),
                                 .label = std::string("Kasse ") + station,
                                 .reason = "filling",
                                 .user_id = "acct-1",
                                 .user_name = "Anna"},
        now);
    ASSERT_TRUE(claimed) << claimed.error().Message();
  }
  auto log = std::make_shared<logx::CaptureHandler>();
  auto locks = BoundOrderLocks(
      *records_, registry, [now] { return now; }, logx::Logger(log));
  auto listed = locks->List(ctx_);
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 2u);

  auto released = locks->Release(ctx_, "A-100");
  ASSERT_TRUE(released) << released.error().Message();
  EXPECT_TRUE(*released);
  ASSERT_EQ(log->Lines().size(), 1u);
  // The whole line is compared, so the names and the order of the fields logged by Release are
  // part of what this test holds fixed.
  EXPECT_EQ(log->Lines()[0],
            "level=INFO msg=\"order lock released by the Server administration\" order=A-100 "
            "station=kasse-1 stationLabel=\"Kasse kasse-1\" user=acct-1 step=filling since=" +
                clock::FormatRFC3339Nano(now));
  // Releasing an order that is no longer held is a plain false, not an error, and adds no second
  // log line.
  auto again = locks->Release(ctx_, "A-100");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_FALSE(*again);
  EXPECT_EQ(log->Lines().size(), 1u);
  // A-200 is still held by kasse-2.
  EXPECT_EQ(locks->List(ctx_)->size(), 1u);
}

TEST_F(BoundSourcesTest, StaffPINsAndPositions) {
  Bind();
  auto settings = std::make_shared<repository::settings::Repository>(*st_);
  auto records = std::make_shared<repository::settings::StaffRecords>(settings);
  // The same records object fills both of the service's first two parameters, so what an update
  // writes is what the later listing reads.
  auto service = std::make_shared<domain::staff::Service>(records, records, std::nullopt);
  auto staff = BoundStaff(*records_, gate_, service);
  // Keeps the optional as it is passed: std::nullopt and an empty string mean different things to
  // UpdatePIN.
  const auto update = [&](std::string_view account, std::optional<std::string> pin,
                          std::vector<std::string> positions) {
    return staff->UpdatePIN(ctx_, account, pin, positions);
  };
  struct Case {
    std::string name;
    std::optional<std::string> pin;
    std::string outcome;
  };
  // The cases sit on both sides of the limits: 3 characters are refused and 4 accepted, 32
  // accepted and 33 refused.
  const Case pins[] = {
      {"three characters", "123", "validation.too_short with parameters"},
      {"thirty-three characters", std::string(33, '1'), "validation.too_long with parameters"},
      {"thirty-two characters", std::string(32, '1'), "ok"},
      {"four characters of two bytes", "ääää", "ok"},
  };
  // All cases edit acct-1 and the order matters: the last one is accepted, so the account has a
  // stored PIN when the loop ends, and the update without a PIN below relies on that.
  for (const Case& c : pins) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(servermanagement::shared_fixtures::ResultText(update("acct-1", c.pin, {})),
              c.outcome);
  }
  // Positions: known ones once each, in their order; no PIN keeps the hash.
  auto kept = update("acct-1", std::nullopt, {"pharmacist", "filling", "filling", "courier"});
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_FALSE(kept->removed);
  // Of the four names passed, the second "filling" and the unknown "courier" drop out without an
  // error, and filling comes before pharmacist although it was passed after it.
  EXPECT_EQ(kept->entry.positions,
            (std::vector<domain::staff::Position>{domain::staff::Position::kFilling,
                                                  domain::staff::Position::kPharmacist}));
  // This PIN comes from the last case of the loop, as the update itself passed none.
  EXPECT_TRUE(kept->entry.HasPIN());
  auto listed = staff->Staff(ctx_);
  ASSERT_TRUE(listed) << listed.error().Message();
  // One entry after several updates: each accepted edit of acct-1 replaced the one before instead
  // of adding another.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].pin_hash, kept->entry.pin_hash);
  EXPECT_EQ((*listed)[0].positions, kept->entry.positions);
  // An empty PIN without positions removes the entry, also when none was.
  for (const char* account : {"acct-1", "acct-2"}) {
    SCOPED_TRACE(account);
    // The empty string is a present value that asks for removal; std::nullopt here would keep the
    // PIN. acct-2 never had an entry and still reports removed.
    auto removed = update(account, "", {});
    ASSERT_TRUE(removed) << removed.error().Message();
    EXPECT_TRUE(removed->removed);
  }
  EXPECT_TRUE(staff->Staff(ctx_)->empty());
  // The PIN has a valid length, so the refusal is down to the blank account alone.
  EXPECT_EQ(FaultText(update("   ", "1234", {}).error()),
            "request.missing_parameter with parameters");
}

}  // namespace
}  // namespace kalvento::serverconsole
