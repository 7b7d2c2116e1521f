/*
 * Runs ConfiguredRefreshInterval over small in-memory lists and lookups, so neither a store nor a
 * settings service is involved. A table covers the successful results, and a separate call covers
 * the path on which a read fails.
 */
#include "internal/services/sweeps/refresh_interval.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kalvento::sweeps {
namespace {

using namespace std::chrono_literals;

TEST(RefreshIntervalTest, TheConfiguredIntervalIsTheSmallestPositiveOne) {
  const tenant::ID a = tenant::MustParse("nord");
  const tenant::ID b = tenant::MustParse("sued");
  const tenant::ID d = tenant::MustParse("west");
  struct Case {
    std::string name;
    std::vector<tenant::ID> pharmacies;
    std::chrono::nanoseconds want;
  };
  // The reader uses at(), which throws for an unknown key, so each pharmacy named in a case needs
  // an entry here.
  const std::map<tenant::ID, std::chrono::nanoseconds> configured = {
      {a, 10min}, {b, 0s}, {d, 2min}};
  // With {b, a, d} the reads give 0, 10 and 2 minutes: the leading zero must not count as the
  // minimum, and the later 2 must replace the 10.
  const std::vector<Case> cases = {
      {"a pharmacy without one is skipped", {a, b}, 10min},
      {"the smallest wins", {b, a, d}, 2min},
      {"none configured", {b}, 0s},
      {"no pharmacy", {}, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ConfiguredRefreshInterval(
        ctx::Background(),
        [&](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> { return c.pharmacies; },
        [&](const ctx::Context&, const tenant::ID& t) -> errs::Result<std::chrono::nanoseconds> {
          return configured.at(t);
        });
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  auto failed = ConfiguredRefreshInterval(
      ctx::Background(),
      [&](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
        return {{a, b}};
      },
      [&](const ctx::Context&, const tenant::ID&) -> errs::Result<std::chrono::nanoseconds> {
        // The list succeeds here, so the error can only come from a read.
        return errs::Fail(errs::New("settings: down"));
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "settings: down");
}

}  // namespace
}  // namespace kalvento::sweeps
