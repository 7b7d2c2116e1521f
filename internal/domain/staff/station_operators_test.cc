#include "internal/domain/staff/station_operators.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::staff {
namespace {

// "t-anna" names Anna Apo; "t-revoked" is refused as a fault; anything
// else fails to be read.
class FixedOperators final : public StationOperators {
 public:
  errs::Result<std::string> Name(const ctx::Context&, const tenant::ID&,
                                 std::string_view token) const override {
    if (token == "t-anna") return std::string("Anna Apo");
    if (token == "t-revoked") return errs::Fail(apperr::New("authz.forbidden"));
    return errs::Fail(errs::New("staff records: unreachable"));
  }
};

TEST(StationOperatorsTest, AStepIsFiledUnderTheTokensOperatorElseTheTypedName) {
  const FixedOperators operators;
  struct Case {
    const char* name;
    const StationOperators* operators;
    std::string typed;
    std::string token;
    std::string want;  // the name, or the refusal's code
  };
  const Case cases[] = {
      {"no token: the typed name", nullptr, "Bea Filler", "", "Bea Filler"},
      {"a token: its operator, not the typed name", &operators, "Bea Filler", "t-anna", "Anna Apo"},
      {"a token nobody can check", nullptr, "Bea Filler", "t-anna", "authz.station_token_invalid"},
      {"the operators' fault passes", &operators, "", "t-revoked", "authz.forbidden"},
      {"a failure that is no fault", &operators, "", "t-other", "authz.station_token_invalid"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const errs::Result<std::string> got = OperatorNameOf(
        ctx::Background(), tc.operators, tenant::MustParse("apotheke-nord"), tc.typed, tc.token);
    if (got) {
      EXPECT_EQ(*got, tc.want);
      continue;
    }
    const std::optional<apperr::Error> fault = apperr::From(got.error());
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code().String(), tc.want);
  }
}

}  // namespace
}  // namespace kalvento::domain::staff
