#include "internal/domain/weighing/state_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/platform/jsonx/jsonx.h"

namespace kalvento::domain::weighing {
namespace state_json_test {

TEST(StateJsonTest, EveryMemberSurvivesItsJsonForm) {
  State settled;
  settled.advice = Advice::kSameAsPrevious;
  settled.ready = true;
  settled.has_reading = true;
  settled.mass = Mass(12'345);
  settled.below_tare_by = Deviation(-17);
  settled.stability = Stability::kStable;
  settled.stable = true;
  settled.spread = Mass(180);
  settled.held = std::chrono::nanoseconds(3'000'000'001);
  settled.polls = 9;
  settled.timed_out = true;

  State unknown_advice;
  unknown_advice.advice = static_cast<Advice>(200);
  unknown_advice.stability = static_cast<Stability>(9);

  struct Case {
    const char* name;
    State state;
    std::string json;
  };
  const Case cases[] = {
      {"zero state", State{},
       R"({"Advice":0,"Ready":false,"HasReading":false,"Mass":0,"BelowTareBy":0,"Stability":0,)"
       R"("Stable":false,"Spread":0,"Held":0,"Polls":0,"TimedOut":false})"},
      {"every member set", settled,
       R"({"Advice":3,"Ready":true,"HasReading":true,"Mass":12345,"BelowTareBy":-17,)"
       R"("Stability":2,"Stable":true,"Spread":180,"Held":3000000001,"Polls":9,"TimedOut":true})"},
      // Codes the reader does not know still cross unchanged; the checks of
      // the receiving side refuse them.
      {"codes beyond the defined ones", unknown_advice,
       R"({"Advice":200,"Ready":false,"HasReading":false,"Mass":0,"BelowTareBy":0,"Stability":9,)"
       R"("Stable":false,"Spread":0,"Held":0,"Polls":0,"TimedOut":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = jsonx::Encode(c.state);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, c.json);
    State back;
    back.polls = 77;  // every member must be overwritten
    ASSERT_TRUE(jsonx::Decode(*encoded, back, jsonx::DecodeOptions::Strict()).has_value());
    EXPECT_EQ(back, c.state);
  }
}

TEST(StateJsonTest, CodesBeyondAByteAreRefused) {
  State s;
  EXPECT_FALSE(jsonx::Decode(R"({"Advice":256})", s).has_value());
  EXPECT_FALSE(jsonx::Decode(R"({"Stability":-1})", s).has_value());
}

}  // namespace state_json_test
}  // namespace kalvento::domain::weighing
