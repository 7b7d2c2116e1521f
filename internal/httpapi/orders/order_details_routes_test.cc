#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "gmock/gmock.h"
#include "internal/httpapi/order_routes_test_support.h"

namespace kalvento::httpapi::orders {
namespace {

namespace ord = domain::orders;

// A details reader that offers stamps: its version is what the details are
// made of, as far as the route can tell.
class StampedDetails final : public ord::DetailsReader, public ord::StampedDetailsReader {
 public:
  errs::Result<ord::Details> OrderDetails(const ctx::Context&, const tenant::ID&,
                                          const ord::OrderNumber& number) override {
    ++calls;
    if (number.String() == "X-404") {
      return errs::Fail(errs::Errorf("shop: %w", ord::kErrNotFound));
    }
    ord::Details d;
    d.order_number = number.String();
    d.carrier = carrier;
    return d;
  }
  std::optional<ord::DetailsStamp> DetailsStampOf(const ctx::Context&, const tenant::ID&) override {
    return ord::DetailsStamp{.versions = {version}, .parts = {}};
  }
  std::atomic<int> calls{0};
  std::string carrier = "platform";
  std::uint64_t version = 1;
};

using ApiOrdersKeptDetailsTest = ApiOrdersTest;

TEST_F(ApiOrdersKeptDetailsTest, AStampedReaderIsAskedAgainOnlyWhenItsStampChanges) {
  auto stamped = std::make_shared<StampedDetails>();
  f_.options.orders.cached_details = stamped;
  f_.options.orders.cached_stamps = stamped.get();
  const std::string target = "/api/v1/orders/details?local=1&orderNumber=A-1";
  const fixtures::Served first = Call("GET", target);
  ASSERT_EQ(first.status, 200) << first.body;
  // The same bytes as the reader without stamps answers for the same details.
  EXPECT_EQ(first.body, Call("GET", "/api/v1/orders/details?orderNumber=A-1").body);
  // What the reader would answer changes, its stamp does not: the kept
  // answer is sent.
  stamped->carrier = "second";
  const fixtures::Served kept = Call("GET", target);
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, first.body);
  EXPECT_EQ(kept.header.Get("Content-Type"), first.header.Get("Content-Type"));
  EXPECT_EQ(stamped->calls, 1);
  stamped->version = 2;
  EXPECT_THAT(Call("GET", target).body, ::testing::HasSubstr(R"("carrier":"second")"));
  EXPECT_EQ(stamped->calls, 2);

  // A failure is answered as before and never kept.
  for (int i = 0; i < 2; ++i) {
    const fixtures::Served unknown =
        Call("GET", "/api/v1/orders/details?local=1&orderNumber=X-404");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(fixtures::CodeIn(unknown.body), "order.not_found");
  }
  EXPECT_EQ(stamped->calls, 4);

  // A reader without stamps is asked on every request.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT(Call("GET", "/api/v1/orders/details?orderNumber=A-1").body,
                ::testing::HasSubstr(R"("carrier":"platform")"));
  }
  EXPECT_EQ(details_->calls, 3);
}

TEST_F(ApiOrdersKeptDetailsTest, KeptDetailsAreTaggedAndNotSentAgainToAClientHoldingThem) {
  auto stamped = std::make_shared<StampedDetails>();
  f_.options.orders.cached_details = stamped;
  f_.options.orders.cached_stamps = stamped.get();
  const std::string target = "/api/v1/orders/details?local=1&orderNumber=A-1";
  const fixtures::Served first = Call("GET", target);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string tag = first.header.Get("ETag");
  ASSERT_FALSE(tag.empty());
  const fixtures::Served held = Call("GET", target, {}, {{"If-None-Match", tag}});
  EXPECT_EQ(held.status, 304);
  EXPECT_EQ(held.body, "");
  // Another order's details are another answer.
  const fixtures::Served other =
      Call("GET", "/api/v1/orders/details?local=1&orderNumber=A-2", {}, {{"If-None-Match", tag}});
  EXPECT_EQ(other.status, 200);
  EXPECT_NE(other.header.Get("ETag"), tag);
}

// Stamps kept apart from the reader they stamp.
class CountedStamps final : public ord::StampedDetailsReader {
 public:
  std::optional<ord::DetailsStamp> DetailsStampOf(const ctx::Context&, const tenant::ID&) override {
    ++taken;
    return ord::DetailsStamp{.versions = {1}, .parts = {}};
  }
  std::atomic<int> taken{0};
};

// Only stamps named beside the held details keep their answers, whatever
// object offers them: a reader's own stamps, unnamed, are never taken and
// the reader is asked on every request.
TEST_F(ApiOrdersKeptDetailsTest, OnlyStampsNamedBesideTheReaderKeepItsAnswers) {
  auto stamped = std::make_shared<StampedDetails>();
  f_.options.orders.cached_details = stamped;
  const std::string target = "/api/v1/orders/details?local=1&orderNumber=A-1";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Call("GET", target).status, 200);
  EXPECT_EQ(stamped->calls, 2);

  CountedStamps apart;
  f_.options.orders.cached_stamps = &apart;
  Rebuild();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Call("GET", target).status, 200);
  EXPECT_EQ(stamped->calls, 3);
  EXPECT_EQ(apart.taken, 2);
}

}  // namespace
}  // namespace kalvento::httpapi::orders
