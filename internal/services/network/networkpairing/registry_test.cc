// The device registry over the store as the application layers it: the
// challenge's window and attempt count, enrolment and its repetition,
// replacement, authentication against contradicting records, listing
// limits, and a redemption raced from a second store handle.

#include "internal/services/network/networkpairing/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/services/network/networkpairing/networkpairing_test_support.h"
#include "internal/store/storetest/hooked.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::networkpairing {
namespace registry_fixtures {

const clock::Instant kStart = clock::Instant{std::chrono::seconds(1772366400)};

using fixtures::CountingEntropy;
using fixtures::Secret;

Device Workstation(std::string id) {
  return Device{.id = id, .instance_id = "inst-" + id, .name = "Kasse " + id};
}

class RegistryTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    registry_ = Over(st_.get());
  }

  std::unique_ptr<Registry> Over(store::Store* st) {
    return *Registry::New(
        st, [this] { return now_.load(); }, CountingEntropy());
  }

  store::Collection Pairing() const { return *store::ParseCollection(kCollection); }
  std::string Raw(std::string_view key) {
    auto got = st_->Documents().Get(ctx_, tenant_, Pairing(), key);
    return got ? got->payload : "<" + got.error().Message() + ">";
  }

  // Issues and redeems a challenge for the device under the token.
  errs::Result<Device> Enrol(const Device& device, const std::string& token) {
    KV_ASSIGN_OR_RETURN(const Challenge ch, registry_->Issue(ctx_, tenant_));
    return registry_->Redeem(ctx_, tenant_, ch.id, ch.code, device, token);
  }

  const tenant::ID tenant_ = *tenant::Parse("apotheke-1");
  std::atomic<clock::Instant> now_{kStart};
  std::unique_ptr<Registry> registry_;
};

}  // namespace registry_fixtures

namespace {

using registry_fixtures::CountingEntropy;
using registry_fixtures::kStart;
using registry_fixtures::RegistryTest;
using registry_fixtures::Secret;
using registry_fixtures::Workstation;

TEST(SecretHashes, ArePinnedPerLabelAndRefuseNonCanonicalText) {
  const std::string zero = Secret('\0');
  EXPECT_EQ(TokenHash(zero).value_or(""),
            "3092c9f988f88df9aac635c81d3971c60e062d362d57c6a2abfc8f5325224894");
  EXPECT_EQ(CodeHash(zero).value_or(""),
            "e89d17b90f47e0a115bd4787e94f50899ab5bb83228124bbce298fdb9481c126");
  for (const std::string& bad :
       {zero + "=", zero.substr(1), zero.substr(0, 42) + "B",
        encoding::kRawURLBase64.Encode(std::string(31, 'a')), std::string("+") + zero.substr(1)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TokenHash(bad).has_value());
  }
}

TEST(ClientVersions, KeepValidTextsAndBlankTheRest) {
  struct Case {
    std::string header;
    std::string stored;
  };
  const Case cases[] = {
      {"1.4.2+build.7", "1.4.2+build.7"},
      {std::string(64, '9'), std::string(64, '9')},
      {"+1.4", ""},
      {std::string(65, '9'), ""},
      {"1.4 beta", ""},
      {"1.4-\xc3\xa4", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const ctx::Context marked = WithClientVersion(ctx::Background(), c.header);
    EXPECT_EQ(ClientVersion(marked), c.stored);
  }
  EXPECT_EQ(ClientVersion(ctx::Background()), "");
}

TEST(RegistryNew, RefusesMissingParts) {
  EXPECT_EQ(Registry::New(
                nullptr, [] { return kStart; }, CountingEntropy())
                .error(),
            kErrInvalidInput);
}

TEST_F(RegistryTest, ChallengeLivesFromIssueUntilExpiry) {
  auto at_expiry = registry_->Issue(ctx_, tenant_);
  ASSERT_TRUE(at_expiry) << at_expiry.error().Message();
  EXPECT_EQ(at_expiry->expires_at, kStart + kChallengeLifetime);
  EXPECT_EQ(at_expiry->code.size(), 43u);
  auto at_issue = registry_->Issue(ctx_, tenant_);
  ASSERT_TRUE(at_issue);

  auto enrolled = registry_->Redeem(ctx_, tenant_, at_issue->id, at_issue->code,
                                    Workstation("kasse-1"), Secret('a'));
  ASSERT_TRUE(enrolled) << enrolled.error().Message();
  EXPECT_EQ(enrolled->enrollment_generation, at_issue->id);
  EXPECT_EQ(enrolled->paired_at, kStart);

  now_ = at_expiry->expires_at;
  auto late = registry_->Redeem(ctx_, tenant_, at_expiry->id, at_expiry->code,
                                Workstation("kasse-2"), Secret('b'));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kErrPairingDenied);
}

TEST_F(RegistryTest, WrongCodesAreCountedUntilTheChallengeIsSpent) {
  for (const int wrong : {4, 5}) {
    SCOPED_TRACE(wrong);
    auto ch = registry_->Issue(ctx_, tenant_);
    ASSERT_TRUE(ch);
    for (int i = 0; i < wrong; ++i) {
      // Every other wrong code is malformed: it counts the same.
      const std::string code = i % 2 == 0 ? Secret('w') : "kein-code";
      auto refused =
          registry_->Redeem(ctx_, tenant_, ch->id, code, Workstation("kasse-1"), Secret('a'));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), kErrPairingDenied);
      EXPECT_NE(Raw("challenge:" + ch->id).find("\"attempts\":" + std::to_string(i + 1)),
                std::string::npos);
    }
    auto right =
        registry_->Redeem(ctx_, tenant_, ch->id, ch->code, Workstation("kasse-1"), Secret('a'));
    EXPECT_EQ(right.has_value(), wrong == 4);
    if (!right) {
      EXPECT_EQ(right.error(), kErrPairingDenied);
    }
  }
}

TEST_F(RegistryTest, ArgumentsAreCheckedBeforeTheStore) {
  auto ch = registry_->Issue(ctx_, tenant_);
  ASSERT_TRUE(ch);
  const Device good = Workstation("kasse-1");
  Device unnamed = good;
  unnamed.name = "\t";
  EXPECT_EQ(registry_->Redeem(ctx_, tenant_, ch->id, ch->code, good, "kein-token").error(),
            kErrInvalidInput);
  EXPECT_EQ(registry_->Redeem(ctx_, tenant_, ch->id, ch->code, unnamed, Secret('a')).error(),
            kErrInvalidInput);
  EXPECT_EQ(registry_->Redeem(ctx_, tenant_, "ABC", ch->code, good, Secret('a')).error(),
            kErrInvalidInput);
  EXPECT_EQ(registry_->Authenticate(ctx_, tenant_, "kein-token").error(), kErrInvalidInput);
  EXPECT_EQ(registry_->Authenticate(ctx_, tenant::ID(), Secret('a')).error(), kErrInvalidInput);
  EXPECT_EQ(registry_->Revoke(ctx_, tenant_, "a/b").error(), kErrInvalidInput);
  now_ = clock::kZeroInstant;
  EXPECT_EQ(registry_->Issue(ctx_, tenant_).error(), kErrInvalidInput);
  // Nothing was counted for the malformed arguments.
  EXPECT_NE(Raw("challenge:" + ch->id).find("\"attempts\":0"), std::string::npos);
}

TEST_F(RegistryTest, RepeatedRedemptionReturnsTheSameDeviceOnly) {
  auto ch = registry_->Issue(ctx_, tenant_);
  ASSERT_TRUE(ch);
  const Device device = Workstation("kasse-1");
  auto first = registry_->Redeem(ctx_, tenant_, ch->id, ch->code, device, Secret('a'));
  ASSERT_TRUE(first) << first.error().Message();
  const std::string stored = Raw("device:kasse-1");
  now_ = kStart + std::chrono::minutes(1);
  auto again = registry_->Redeem(ctx_, tenant_, ch->id, ch->code, device, Secret('a'));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(Raw("device:kasse-1"), stored);
  EXPECT_EQ(registry_->Redeem(ctx_, tenant_, ch->id, ch->code, device, Secret('b')).error(),
            kErrPairingDenied);
  // A token already registered cannot enrol another device.
  EXPECT_EQ(Enrol(Workstation("kasse-2"), Secret('a')).error(), kErrPairingDenied);
  // Nor can the id of an enrolled device be taken.
  EXPECT_EQ(Enrol(device, Secret('c')).error(), kErrPairingDenied);
}

TEST_F(RegistryTest, ReplacementReenrolsARevokedDeviceOnly) {
  const Device device = Workstation("kasse-1");
  auto first = Enrol(device, Secret('a'));
  ASSERT_TRUE(first);
  EXPECT_EQ(registry_->IssueReplacement(ctx_, tenant_, "kasse-1").error(), kErrPairingDenied);
  EXPECT_EQ(registry_->IssueReplacement(ctx_, tenant_, "unbekannt").error(), kErrPairingDenied);

  ASSERT_TRUE(registry_->Revoke(ctx_, tenant_, "kasse-1"));
  ASSERT_TRUE(registry_->Revoke(ctx_, tenant_, "kasse-1"));  // no change
  EXPECT_EQ(registry_->Authenticate(ctx_, tenant_, Secret('a')).error(), kErrPairingDenied);
  auto revoked = registry_->Lookup(ctx_, tenant_, "kasse-1");
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->revoked_at, kStart);

  now_ = kStart + std::chrono::minutes(2);
  auto ch = registry_->IssueReplacement(ctx_, tenant_, "kasse-1");
  ASSERT_TRUE(ch) << ch.error().Message();
  Device other_instance = device;
  other_instance.instance_id = "anders";
  EXPECT_EQ(registry_->Redeem(ctx_, tenant_, ch->id, ch->code, other_instance, Secret('b')).error(),
            kErrPairingDenied);
  auto again = registry_->Redeem(ctx_, tenant_, ch->id, ch->code, device, Secret('b'));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->enrollment_generation, ch->id);
  EXPECT_EQ(again->paired_at, now_.load());
  EXPECT_FALSE(again->revoked_at.has_value());

  EXPECT_EQ(registry_->Authenticate(ctx_, tenant_, Secret('a')).error(), kErrPairingDenied);
  auto current = registry_->Authenticate(ctx_, tenant_, Secret('b'));
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, *again);
}

TEST_F(RegistryTest, ContradictingOrBrokenRecordsAreStorageFaults) {
  ASSERT_TRUE(Enrol(Workstation("kasse-1"), Secret('a')));
  const std::string record = Raw("device:kasse-1");
  const std::string hash = *TokenHash(Secret('a'));
  std::string tampered = record;
  tampered.replace(tampered.find(hash), hash.size(), *TokenHash(Secret('z')));
  PutRaw(tenant_, Pairing(), "device:kasse-1", tampered);
  EXPECT_EQ(registry_->Authenticate(ctx_, tenant_, Secret('a')).error(), kErrStorageUnavailable);

  for (const std::string& broken :
       {record + "{}", record.substr(0, record.size() - 1) + R"(,"extra":1})",
        std::string(R"({"schema":2})")}) {
    SCOPED_TRACE(broken);
    PutRaw(tenant_, Pairing(), "device:kasse-1", broken);
    EXPECT_EQ(registry_->Lookup(ctx_, tenant_, "kasse-1").error(), kErrStorageUnavailable);
  }
}

TEST_F(RegistryTest, ListingShowsDevicesOnlyAndNeverCutsShort) {
  for (const char* id : {"c", "a", "b"}) ASSERT_TRUE(Enrol(Workstation(id), Secret(id[0])));
  PutRaw(tenant_, Pairing(), "devices-x", "nicht json");
  auto all = registry_->List(ctx_, tenant_);
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "a");
  EXPECT_EQ((*all)[2].id, "c");
  EXPECT_TRUE(registry_->ListLimit(ctx_, tenant_, 3));
  EXPECT_EQ(registry_->ListLimit(ctx_, tenant_, 2).error(), kErrStorageUnavailable);
  EXPECT_EQ(registry_->ListLimit(ctx_, tenant_, 0).error(), kErrInvalidInput);
  EXPECT_EQ(registry_->ListLimit(ctx_, tenant_, 10001).error(), kErrInvalidInput);
}

TEST_F(RegistryTest, TwoHandlesRedeemingOneChallengeEnrolOnce) {
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  auto second = Over(other->app.get());
  auto ch = registry_->Issue(ctx_, tenant_);
  ASSERT_TRUE(ch);

  // The first redemption has read the challenge when the second one, on the
  // other handle, enrols the same device with another token.
  std::atomic<bool> raced = false;
  errs::Result<Device> rival = errs::Fail(kErrInvalidInput);
  auto hooked = store::storetest::Hooked::Over(
      st_,
      [&](std::string_view op, const tenant::ID&, std::string_view,
          std::string_view id) -> std::optional<errs::Error> {
        if (op == "get" && id == "device:kasse-1" && !raced.exchange(true)) {
          rival =
              second->Redeem(ctx_, tenant_, ch->id, ch->code, Workstation("kasse-1"), Secret('b'));
        }
        return std::nullopt;
      });
  auto first = Over(hooked.get());
  auto mine = first->Redeem(ctx_, tenant_, ch->id, ch->code, Workstation("kasse-1"), Secret('a'));
  ASSERT_TRUE(raced);
  ASSERT_TRUE(rival) << rival.error().Message();
  ASSERT_FALSE(mine);
  EXPECT_TRUE(errs::Is(mine.error(), kErrPairingDenied) ||
              errs::Is(mine.error(), kErrStorageUnavailable))
      << mine.error().Message();
  EXPECT_TRUE(registry_->Authenticate(ctx_, tenant_, Secret('b')));
  EXPECT_EQ(registry_->Authenticate(ctx_, tenant_, Secret('a')).error(), kErrPairingDenied);
  auto got = st_->Documents().Get(ctx_, tenant_, Pairing(), "device:kasse-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->version, 1);
}

}  // namespace
}  // namespace kalvento::networkpairing
