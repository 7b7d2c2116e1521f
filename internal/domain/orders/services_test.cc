#include "internal/domain/orders/services.h"

#include <gtest/gtest.h>

#include <memory>

namespace kalvento::domain::orders {
namespace {

// Two stamps are equal only with the same values, as many of them, and the
// very same parts: a value left out is not a zero.
TEST(DetailsStampTest, EqualOnlyWithTheSameValuesAndTheSameParts) {
  const auto part = std::make_shared<const int>(1);
  const auto twin = std::make_shared<const int>(1);
  const DetailsStamp stamp{.versions = {1, 2}, .parts = {part}};
  struct Case {
    const char* name;
    DetailsStamp other;
    bool equal;
  };
  const Case cases[] = {
      {"the same", {.versions = {1, 2}, .parts = {part}}, true},
      {"another version", {.versions = {1, 3}, .parts = {part}}, false},
      {"a zero more", {.versions = {1, 2, 0}, .parts = {part}}, false},
      {"a version less", {.versions = {1}, .parts = {part}}, false},
      {"an equal part that is another object", {.versions = {1, 2}, .parts = {twin}}, false},
      {"no part", {.versions = {1, 2}, .parts = {}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stamp == c.other, c.equal);
  }
  DetailsStamp full;
  for (std::size_t v = 0; v < full.versions.kMaxValues; ++v) full.versions.push_back(v);
  EXPECT_THROW(full.versions.push_back(0), errs::Panic);
}

}  // namespace
}  // namespace kalvento::domain::orders
