/*
 * Checks how faults are made, printed, copied and found again in chains built with Errorf and
 * Join. Table cases run in loops under SCOPED_TRACE, so a failure names its case. The codes come
 * from the real registry, so changing a registered status can break expectations here.
 */
#include "internal/kernel/apperr/apperr.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/kernel/apperr/apperr_test_support.h"

namespace kalvento::apperr {
namespace {

using testing::PanicMessage;

TEST(GuardedTest, AcceptsOnlyFittingStatuses) {
  struct Case {
    const char* name;
    // Holds the constructor under test, so one loop can drive all five guarded functions.
    std::function<Error(Code)> make;
    Code code;
    std::string want_panic;  // empty: the fault is made
  };
  // The last two rows pair a constructor with a code of another status; the rows before them fit.
  const Case cases[] = {
      {"Invalid 400", Invalid, "request.invalid_parameter", ""},
      {"Invalid 422", Invalid, "validation.failed", ""},
      {"Unauthenticated", Unauthenticated, "auth.required", ""},
      {"Forbidden", Forbidden, "authz.forbidden", ""},
      {"NotFound", NotFound, "order.not_found", ""},
      {"Conflict", Conflict, "resource.conflict", ""},
      {"Invalid of 404", Invalid, "order.not_found",
       "apperr.Invalid: \"order.not_found\" is registered as 404, not [400 422]"},
      {"Forbidden of 401", Forbidden, "auth.required",
       "apperr.Forbidden: \"auth.required\" is registered as 401, not [403]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty want_panic selects the success branch, which also checks that a new fault starts
    // without parameters or cause.
    if (c.want_panic.empty()) {
      Error err = c.make(c.code);
      EXPECT_EQ(err.code(), c.code);
      EXPECT_FALSE(err.params().has_value());
      EXPECT_FALSE(err.cause());
    } else {
      // If nothing is thrown, PanicMessage returns "<no panic>", so the comparison fails with a
      // readable text.
      EXPECT_EQ(PanicMessage([&] { c.make(c.code); }), c.want_panic);
    }
  }
}

TEST(FaultTest, Text) {
  const errs::Error store_not_found = errs::New("store: not found");
  EXPECT_EQ(New("order.not_found").Message(), "apperr: order.not_found");
  EXPECT_EQ(NotFound("order.not_found").Wrap(store_not_found).Message(),
            "apperr: order.not_found: store: not found");
  // With no cause the text ends at the code, without a trailing colon.
  EXPECT_EQ(Internal().Message(), "apperr: internal.error");
  EXPECT_FALSE(Internal().cause());
  Error internal = Internal(errs::New("disk full"));
  EXPECT_EQ(internal.code().String(), "internal.error");
  EXPECT_EQ(internal.Message(), "apperr: internal.error: disk full");
  EXPECT_EQ(format::Sprintf("%v", internal), "apperr: internal.error: disk full");
}

TEST(FaultTest, ChainTestsCompareCodesOnly) {
  const errs::Error store_not_found = errs::New("store: not found");
  Error fault = NotFound("order.not_found")
                    .WithParams(MustParams({{"orderNumber", std::string("A-1")}}))
                    .Wrap(store_not_found);
  // Two layers of %w put the fault below the surface, so the checks on wrapped must walk down the
  // chain to reach it.
  errs::Error wrapped = errs::Errorf("load order: %w", errs::Errorf("office: %w", fault));

  // The target has neither parameters nor a cause, yet it matches because only the codes are
  // compared.
  EXPECT_TRUE(errs::Is(fault, New("order.not_found")));
  EXPECT_TRUE(errs::Is(wrapped, New("order.not_found")));
  EXPECT_FALSE(errs::Is(wrapped, New("order.ambiguous")));
  // The cause stays reachable through the fault.
  EXPECT_TRUE(errs::Is(wrapped, store_not_found));
  EXPECT_TRUE(fault.Is(New("order.not_found")));
  // The plain error has the same text as a fault but is not a Fault node, so it must not match.
  EXPECT_FALSE(fault.Is(errs::New("apperr: order.not_found")));
}

TEST(FaultTest, CopiesLeaveTheOriginal) {
  Error base = New("order.not_found");
  Error with_params = base.WithParams(ParameterParam("id"));
  // Built from with_params, so the parameters must carry over while the cause is added.
  Error with_cause = with_params.Wrap(errs::New("boom"));

  EXPECT_FALSE(base.params().has_value());
  ASSERT_TRUE(with_params.params().has_value());
  EXPECT_FALSE(with_params.cause());
  EXPECT_EQ(with_cause.params(), with_params.params());
  EXPECT_EQ(with_cause.cause().Message(), "boom");
  // An empty Params clears the parameters instead of storing an empty set.
  EXPECT_FALSE(with_cause.WithParams(Params()).params().has_value());
  // Wrapping an absent error removes "boom", and the text shrinks back to the code.
  EXPECT_EQ(with_cause.Wrap({}).Message(), "apperr: order.not_found");
}

TEST(StatusTest, StatusOf) {
  struct Case {
    const char* name;
    errs::Error err;
    int want;
  };
  // A plain error gives 500 because no fault is found. In the join, the search must pass the plain
  // first branch to reach the 429 fault in the second.
  const Case cases[] = {
      {"no error", errs::Error(), 200},
      {"no fault", errs::New("boom"), 500},
      {"wrapped registered", errs::Errorf("x: %w", NotFound("order.not_found")), 404},
      {"inside a join", errs::Join({errs::New("a"), New("auth.locked_out")}), 429},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusOf(c.err), c.want);
  }
  EXPECT_EQ(New("validation.failed").Status(), 422);
}

TEST(FromTest, FindsTheOuterFault) {
  // The inner fault sits under the outer one's cause, so a search from the top meets
  // order.not_found first.
  Error inner = New("order.ambiguous");
  Error outer = New("order.not_found").Wrap(errs::Errorf("lookup: %w", inner));
  errs::Error chain = errs::Errorf("handler: %w", outer);

  std::optional<Error> found = From(chain);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->code().String(), "order.not_found");
  EXPECT_EQ(found->Message(), outer.Message());
  EXPECT_TRUE(HasCode(chain, "order.not_found"));
  // order.ambiguous is in the chain, but HasCode judges only the first fault it meets.
  EXPECT_FALSE(HasCode(chain, "order.ambiguous"));

  EXPECT_FALSE(From(errs::Error()).has_value());
  EXPECT_FALSE(From(errs::New("plain")).has_value());
  EXPECT_FALSE(HasCode(errs::New("plain"), "order.not_found"));
  // With no fault above it, the same inner fault is now the first one found.
  EXPECT_EQ(From(errs::Join({errs::New("a"), inner}))->code().String(), "order.ambiguous");
}

// Returns a fault through a Result, whose error side is then examined as a plain errs::Error.
errs::Result<int> Lookup(bool fail) {
  if (fail) return errs::Fail(NotFound("order.not_found"));
  return 1;
}

TEST(FaultTest, TravelsAsResult) {
  errs::Result<int> r = Lookup(true);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(HasCode(r.error(), "order.not_found"));
  // The registered status is still recovered after the fault has travelled as a general error.
  EXPECT_EQ(StatusOf(r.error()), 404);
}

}  // namespace
}  // namespace kalvento::apperr
