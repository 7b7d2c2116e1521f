/*
 * Checks Validate against a table of accepted and refused values, and that each refusal carries
 * the code and both bounds.
 */
#include "internal/services/server/sessionpolicy/sessionpolicy.h"

#include <cstdint>

#include "gtest/gtest.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::sessionpolicy {
namespace {

TEST(ValidateTest, AcceptsWholeMinutesWithinBounds) {
  struct Case {
    std::int64_t seconds;
    bool ok;
  };
  // 60 and 7200 show that the bounds are inclusive. -60 and 0 divide evenly by 60, so only the
  // lower bound refuses them; 61 and 90 fail only for not being whole minutes.
  const Case cases[] = {{60, true},  {120, true},   {900, true},  {7200, true},
                        {0, false},  {30, false},   {61, false},  {90, false},
                        {59, false}, {7260, false}, {-60, false}, {7201, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const errs::Result<void> got = Validate(c.seconds);
    EXPECT_EQ(got.has_value(), c.ok);
    if (c.ok) continue;
    const auto fault = apperr::From(got.error());
    // Fatal, because the lines below dereference the fault.
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->code().String(), "validation.out_of_range");
    ASSERT_TRUE(fault->params().has_value());
    EXPECT_EQ(*fault->params()->Find("min"), apperr::ParamValue(std::int64_t{60}));
    EXPECT_EQ(*fault->params()->Find("max"), apperr::ParamValue(std::int64_t{7200}));
  }
}

}  // namespace
}  // namespace kalvento::sessionpolicy
