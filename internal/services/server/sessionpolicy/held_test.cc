// The held idle timeout: what is answered from memory, and what makes it
// read the store again.

#include "internal/services/server/sessionpolicy/held.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::sessionpolicy {
namespace {

// A stored policy that counts its reads; a hook may act during a read.
class Counted final : public SessionPolicy {
 public:
  errs::Result<std::int64_t> Load(const ctx::Context&) override {
    ++loads;
    if (during_load) during_load();
    if (fail) return errs::Fail(apperr::New("internal.error"));
    return seconds;
  }
  errs::Result<void> Save(const ctx::Context&, std::int64_t s) override {
    seconds = s;
    return {};
  }
  int loads = 0;
  std::int64_t seconds = 900;
  bool fail = false;
  std::function<void()> during_load;
};

TEST(HeldPolicyTest, AnswersTheValueReadUntilAWriteOrAMissedAnnouncement) {
  const ctx::Context c = ctx::Background();
  auto stored = std::make_shared<Counted>();
  HeldPolicy held(stored);
  EXPECT_FALSE(held.AnswersFromMemory());
  EXPECT_EQ(*held.Load(c), 900);
  EXPECT_TRUE(held.AnswersFromMemory());
  EXPECT_EQ(*held.Load(c), 900);
  EXPECT_EQ(stored->loads, 1);

  // A save here, or a write announced from elsewhere, reads again.
  ASSERT_TRUE(held.Save(c, 600));
  EXPECT_FALSE(held.AnswersFromMemory());
  EXPECT_EQ(*held.Load(c), 600);
  stored->seconds = 1200;
  held.Forget();
  EXPECT_EQ(*held.Load(c), 1200);
  EXPECT_EQ(stored->loads, 3);

  // A write announced while the store was read: that read is not held.
  stored->during_load = [&] { held.Forget(); };
  held.Forget();
  EXPECT_EQ(*held.Load(c), 1200);
  EXPECT_FALSE(held.AnswersFromMemory());
  stored->during_load = nullptr;

  // Deaf to announcements: every load reads.
  held.Untrust();
  EXPECT_EQ(*held.Load(c), 1200);
  EXPECT_EQ(*held.Load(c), 1200);
  EXPECT_FALSE(held.AnswersFromMemory());
  EXPECT_EQ(stored->loads, 6);

  // Hearing them again reads at once and holds; a failed read holds nothing.
  held.Refresh(c);
  EXPECT_TRUE(held.AnswersFromMemory());
  EXPECT_EQ(*held.Load(c), 1200);
  EXPECT_EQ(stored->loads, 7);
  stored->fail = true;
  held.Refresh(c);
  EXPECT_FALSE(held.AnswersFromMemory());
  EXPECT_FALSE(held.Load(c));
}

}  // namespace
}  // namespace kalvento::sessionpolicy
