// The card station routes over TLS with the simulated health-professional
// card of the device layer behind a station, and the sign route's
// refusals of every payload this pharmacy's prepare did not hand out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "devices/smartcard/card.h"
#include "devices/smartcard/errors.h"
#include "devices/smartcard/simulator.h"
#include "internal/httpapi/qes_station_test_support.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/httpapi/rooms_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::httpapi {
namespace qesstationtest {

sc::SimulatorOptions NoCard() {
  sc::SimulatorOptions opts;
  opts.no_card = true;
  return opts;
}

// A station whose every operation fails with a plain error.
class BrokenStation final : public domain::qes::CardStation {
 public:
  domain::qes::StationDescriptor Descriptor() const override {
    return {.simulated = false, .dry_run = false};
  }
  errs::Result<void> Probe(const ctx::Context&) override { return errs::Fail(Broken()); }
  errs::Result<domain::qes::StationCard> Identify(const ctx::Context&) override {
    return errs::Fail(Broken());
  }
  errs::Result<domain::qes::StationSignature> Sign(const ctx::Context&, std::string_view) override {
    return errs::Fail(Broken());
  }
  static errs::Error Broken() { return errs::New("pcsc: reader daemon gone (secret detail)"); }
};

class ApiReleaseStationTest : public ApiRoomsTest {
 protected:
  void SetUp() override {
    ApiRoomsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    issued_ =
        std::make_shared<releases::QESIssuedPayloads>(std::chrono::minutes(10), f_.clock.Func());
    f_.options.qes_station.issued = issued_;
  }

  void UseStation(std::shared_ptr<domain::qes::CardStation> station) {
    Rebuild();
    f_.options.qes_station.station = std::move(station);
  }

  static std::string SignBody(std::string_view payload) {
    return R"({"payload":")" + std::string(payload) + R"("})";
  }

  std::shared_ptr<releases::QESIssuedPayloads> issued_;
};

TEST_F(ApiReleaseStationTest, WithoutAStationEveryRouteSaysSoAndBodiesAreStillChecked) {
  issued_->Record(Nord(), std::string(1, '\0'));
  constexpr std::string_view kNotConfigured =
      R"({"ok":false,"ready":false,"simulated":false,"dryRun":true,)"
      R"("code":"signature.station_not_configured"})"
      "\n";
  EXPECT_EQ(Call("GET", "/api/v1/qes-station").body, kNotConfigured);
  EXPECT_EQ(Call("GET", "/api/v1/qes-station/identify").body, kNotConfigured);
  EXPECT_EQ(Call("POST", "/api/v1/qes-station/sign", SignBody("AA==")).body, kNotConfigured);

  struct Case {
    const char* name;
    std::string body;
    const char* field_code;
  };
  const Case refused[] = {
      {"missing payload", "{}", R"("payload","code":"validation.required")"},
      {"empty payload", SignBody(""), R"("payload","code":"validation.required")"},
      {"not base64", SignBody("****"), R"("payload","code":"validation.malformed")"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Call("POST", "/api/v1/qes-station/sign", c.body);
    EXPECT_EQ(fixtures::FaultOf(s.status, s.body), "422 validation.failed") << s.body;
    EXPECT_THAT(s.body, ::testing::HasSubstr(c.field_code));
  }
}

TEST_F(ApiReleaseStationTest, TheSimulatedCardIsProbedIdentifiedAndSignsAPreparedPayload) {
  auto station = SimulatedStation::New({}, "");
  UseStation(station);
  EXPECT_EQ(Call("GET", "/api/v1/qes-station").body,
            R"({"ok":true,"ready":true,"simulated":true,"dryRun":true})"
            "\n");

  const fixtures::Served identified = Call("GET", "/api/v1/qes-station/identify");
  ASSERT_EQ(identified.status, 200);
  EXPECT_THAT(identified.body,
              ::testing::StartsWith(R"({"ok":true,"ready":true,"simulated":true,"dryRun":true,)"
                                    R"("certSubject":")"));
  EXPECT_THAT(identified.body, ::testing::HasSubstr(R"(","certSerial":")"));
  EXPECT_THAT(identified.body, ::testing::HasSubstr(R"(","certChain":[")"));

  // "AA==" is the single byte 0, handed out by a prepare of this pharmacy.
  issued_->Record(Nord(), std::string(1, '\0'));
  const fixtures::Served signed_ = Call("POST", "/api/v1/qes-station/sign", SignBody("AA=="));
  ASSERT_EQ(signed_.status, 200) << signed_.body;
  EXPECT_THAT(signed_.body,
              ::testing::StartsWith(R"({"ok":true,"ready":true,"simulated":true,"dryRun":true,)"
                                    R"("value":")"));
  EXPECT_THAT(signed_.body, ::testing::HasSubstr(R"(","alg":")"));
  const std::string value = signed_.body.substr(signed_.body.find(R"("value":")") + 9);
  const auto raw = encoding::kStdBase64.DecodeStrict(value.substr(0, value.find('"')));
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->starts_with(sc::kSimulatedSignatureMarker));
  EXPECT_THAT(signed_.body, ::testing::Not(::testing::HasSubstr("certSubject")));
}

// The card signs whatever it is handed: only a pharmacy's own prepared
// payload, within the ticket lifetime, reaches it.
TEST_F(ApiReleaseStationTest, TheCardSignsNothingAPrepareOfThisPharmacyDidNotHandOut) {
  auto station = SimulatedStation::New({}, "");
  UseStation(station);
  const tenant::ID sued = *tenant::Parse("sued");
  issued_->Record(Nord(), "prepared for nord");
  issued_->Record(sued, "prepared for sued");
  const std::string nord = encoding::kStdBase64.Encode("prepared for nord");
  const std::string other = encoding::kStdBase64.Encode("prepared for sued");

  const auto refused = [&](const char* name, std::string token, const std::string& payload) {
    SCOPED_TRACE(name);
    cookie_ = std::move(token);
    const fixtures::Served s = Call("POST", "/api/v1/qes-station/sign", SignBody(payload));
    EXPECT_EQ(fixtures::FaultOf(s.status, s.body), "403 authz.forbidden") << s.body;
  };
  refused("never prepared", Token(authz::Role::kAdmin), encoding::kStdBase64.Encode("any text"));
  refused("another pharmacy's payload", Token(authz::Role::kPharmacist), other);
  refused("a platform session", f_.PlatformToken(), nord);
  EXPECT_EQ(station->touched.load(), 0) << "the card was never reached";

  cookie_ = Token(authz::Role::kPharmacist);
  EXPECT_THAT(Call("POST", "/api/v1/qes-station/sign", SignBody(nord)).body,
              ::testing::StartsWith(R"({"ok":true,)"));
  f_.clock.Advance(std::chrono::minutes(10));
  const fixtures::Served expired = Call("POST", "/api/v1/qes-station/sign", SignBody(nord));
  EXPECT_EQ(fixtures::FaultOf(expired.status, expired.body), "403 authz.forbidden");
  EXPECT_EQ(station->touched.load(), 1);
}

TEST_F(ApiReleaseStationTest, StationFailuresAreAnswersWithTheirCodeOnly) {
  issued_->Record(Nord(), std::string(1, '\0'));
  struct Case {
    const char* name;
    std::function<std::shared_ptr<domain::qes::CardStation>()> station;
    const char* target;
    const char* answer;
  };
  const Case cases[] = {
      {"no card in the reader", [] { return SimulatedStation::New(NoCard(), ""); },
       "/api/v1/qes-station",
       R"({"ok":false,"ready":false,"simulated":true,"dryRun":true,)"
       R"("code":"signature.card_absent"})"},
      {"no card to identify", [] { return SimulatedStation::New(NoCard(), ""); },
       "/api/v1/qes-station/identify",
       R"({"ok":false,"ready":false,"simulated":true,"dryRun":true,)"
       R"("code":"signature.card_absent"})"},
      {"wrong configured PIN", [] { return SimulatedStation::New({}, "111111"); },
       "/api/v1/qes-station/sign",
       R"({"ok":false,"ready":false,"simulated":true,"dryRun":true,)"
       R"("code":"signature.pin_rejected"})"},
      {"an error that is no fault", [] { return std::make_shared<BrokenStation>(); },
       "/api/v1/qes-station/sign",
       R"({"ok":false,"ready":false,"simulated":false,"dryRun":false,)"
       R"("code":"signature.agent_unreachable"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseStation(c.station());
    const bool sign = std::string_view(c.target).ends_with("/sign");
    const fixtures::Served s =
        sign ? Call("POST", c.target, SignBody("AA==")) : Call("GET", c.target);
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.body, std::string(c.answer) + "\n");
  }
}

}  // namespace qesstationtest
}  // namespace kalvento::httpapi
