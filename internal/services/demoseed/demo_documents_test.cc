#include "internal/services/demoseed/demo_documents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "internal/platform/errs/errs.h"

namespace kalvento::demoseed {
namespace {

namespace ord = domain::orders;

const tenant::ID kTenant = tenant::MustParse("apotheke-nord");

class PlainDetails final : public ord::DetailsReader {
 public:
  errs::Result<ord::Details> OrderDetails(const ctx::Context&, const tenant::ID&,
                                          const ord::OrderNumber& number) override {
    ord::Details d;
    d.order_number = number.String();
    return d;
  }
};

class Stamps final : public ord::StampedDetailsReader {
 public:
  std::optional<ord::DetailsStamp> DetailsStampOf(const ctx::Context&, const tenant::ID&) override {
    if (!known) return std::nullopt;
    return ord::DetailsStamp{.versions = {version}, .parts = {}};
  }
  bool known = true;
  std::uint64_t version = 4;
};

// The wrapped reader's stamps are passed on only where they were named,
// and a change of the demonstration gives a new stamp: a kept answer never
// outlives the sheet it offers or does not.
TEST(DemoOrderDetailsTest, TheStampsNamedArePassedOnWithTheDemonstration) {
  const ctx::Context c = ctx::Background();
  auto details = std::make_shared<PlainDetails>();
  errs::Result<bool> demo = true;
  const DemoFunc func = [&](const ctx::Context&) { return demo; };
  EXPECT_EQ(DemoOrderDetailsOf(details, nullptr, func).stamps, nullptr);

  Stamps stamps;
  const DemoOrderDetails wrapped = DemoOrderDetailsOf(details, &stamps, func);
  ASSERT_NE(wrapped.stamps, nullptr);
  const ord::OrderNumber number = ord::ParseOrderNumber("A-1").value();
  const errs::Result<ord::Details> read = wrapped.reader->OrderDetails(c, kTenant, number);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_TRUE(read->prescription_available);

  const std::optional<ord::DetailsStamp> during = wrapped.stamps->DetailsStampOf(c, kTenant);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->versions.front(), 4u);
  EXPECT_EQ(wrapped.stamps->DetailsStampOf(c, kTenant), during);
  demo = false;
  const std::optional<ord::DetailsStamp> after = wrapped.stamps->DetailsStampOf(c, kTenant);
  ASSERT_TRUE(after);
  EXPECT_NE(after, during);
  stamps.version = 5;
  EXPECT_NE(wrapped.stamps->DetailsStampOf(c, kTenant), after);

  // Nothing is kept where either part cannot be told.
  demo = errs::Fail(errs::New("setup unreadable"));
  EXPECT_FALSE(wrapped.stamps->DetailsStampOf(c, kTenant));
  demo = true;
  stamps.known = false;
  EXPECT_FALSE(wrapped.stamps->DetailsStampOf(c, kTenant));
}

}  // namespace
}  // namespace kalvento::demoseed
