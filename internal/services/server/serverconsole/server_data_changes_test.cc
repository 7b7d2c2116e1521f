#include "internal/services/server/serverconsole/server_data_changes.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/store/changefeed/tracker.h"

namespace kalvento::serverconsole {
namespace {

tenant::ID Nord() { return *tenant::Parse("nord"); }
tenant::ID Staging() { return *tenant::ParseScope(servermanagement::kStagingScope); }

servermanagement::LoadedInstallation Installation(tenant::ID tenant, bool bound) {
  servermanagement::LoadedInstallation out;
  out.installation.tenant = std::move(tenant);
  out.bound = bound;
  return out;
}

class ServerDataChangesTest : public ::testing::Test {
 protected:
  // Each read of the record answers the next scripted answer.
  ServerDataChangesReader Reader(ServerDataChangesReader::PresenceFunc presence = nullptr) {
    return ServerDataChangesReader(
        [this](const ctx::Context&) -> errs::Result<servermanagement::LoadedInstallation> {
          ++reads_;
          if (answers_.empty()) return errs::Fail(errs::New("no more answers"));
          auto next = answers_.front();
          answers_.erase(answers_.begin());
          return next;
        },
        tracker_, std::move(presence));
  }

  std::vector<errs::Result<servermanagement::LoadedInstallation>> answers_;
  int reads_ = 0;
  std::shared_ptr<store::changefeed::Tracker> tracker_ =
      std::make_shared<store::changefeed::Tracker>(clock::Now, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  const ctx::Context c_ = ctx::Background();
};

// Before the first binding the staging scope's changes are read and the
// record asked again each time; once it names the pharmacy, that pharmacy
// is kept and the record is never read again.
TEST_F(ServerDataChangesTest, TheScopeFollowsTheRecordUntilItNamesThePharmacy) {
  answers_ = {Installation(Staging(), false), Installation(Nord(), true)};
  ServerDataChangesReader reader = Reader();
  auto first = reader.Read(c_, "");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(reads_, 1);

  tracker_->Publish(Nord(), {"orders"});
  tracker_->Publish(*tenant::Parse("sued"), {"staff"});
  auto bound = reader.Read(c_, first->cursor);
  ASSERT_TRUE(bound) << bound.error().Message();
  EXPECT_EQ(reads_, 2);
  // The scope changed with the binding: the staging cursor starts over.
  const std::string cursor = bound->cursor;

  tracker_->Publish(Nord(), {"orders"});
  tracker_->Publish(*tenant::Parse("sued"), {"staff"});
  // Installation-wide, and administrative: the console sees it.
  tracker_->Publish(tenant::Platform(), {"backups"});
  auto kept = reader.Read(c_, cursor);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(reads_, 2);
  EXPECT_FALSE(kept->reset);
  EXPECT_EQ(kept->changed, (std::vector<std::string>{"backups", "orders"}));
}

TEST_F(ServerDataChangesTest, FailuresPassAndLeaveTheScopeToBeLearnt) {
  answers_ = {errs::Result<servermanagement::LoadedInstallation>(
                  errs::Fail(apperr::New("internal.unavailable"))),
              Installation(tenant::ID(), false), Installation(Nord(), true)};
  errs::Error presence_failure = errs::New("presence: registry closed");
  int presence_runs = 0;
  ServerDataChangesReader reader = Reader([&](const ctx::Context&) -> errs::Result<void> {
    ++presence_runs;
    if (presence_failure) return errs::Fail(presence_failure);
    return {};
  });
  auto failed = reader.Read(c_, "");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(apperr::HasCode(failed.error(), "internal.unavailable"));
  EXPECT_EQ(presence_runs, 0);

  // A record without a pharmacy reads the installation-wide changes; the
  // presence refresh runs first and its failure is the answer.
  auto refused = reader.Read(c_, "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), presence_failure));
  presence_failure = {};
  auto learnt = reader.Read(c_, "");
  ASSERT_TRUE(learnt) << learnt.error().Message();
  EXPECT_EQ(reads_, 3);
  EXPECT_EQ(presence_runs, 2);
}

// A reader that waits behind a slow record read gives up with its own
// context; the first reader still finishes.
TEST_F(ServerDataChangesTest, AWaitingReaderEndsWithItsContext) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ServerDataChangesReader reader(
      [&](const ctx::Context&) -> errs::Result<servermanagement::LoadedInstallation> {
        entered.set_value();
        released.wait();
        return Installation(Nord(), true);
      },
      tracker_);
  errs::Result<store::changefeed::Snapshot> slow = errs::Fail(errs::New("not run"));
  std::jthread first([&] { slow = reader.Read(c_, ""); });
  entered.get_future().wait();

  auto [waiting, cancel] = ctx::WithCancel(c_);
  std::promise<errs::Result<store::changefeed::Snapshot>> second_done;
  std::jthread second([&, waiting = waiting] { second_done.set_value(reader.Read(waiting, "")); });
  cancel();
  const auto gave_up = second_done.get_future().get();
  ASSERT_FALSE(gave_up);
  EXPECT_TRUE(errs::Is(gave_up.error(), ctx::kCanceled));

  release.set_value();
  first.join();
  EXPECT_TRUE(slow) << slow.error().Message();
}

}  // namespace
}  // namespace kalvento::serverconsole
