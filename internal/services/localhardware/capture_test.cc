#include "internal/services/localhardware/capture.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/services/localhardware/localhardware_test_support.h"

namespace kalvento::services::localhardware {
namespace {

using fixtures::Committed;
using fixtures::PendingCapture;

TEST(WorkstationCaptureJournal, ValidityCases) {
  struct Case {
    const char* name;
    std::function<void(LocalCaptureState&)> change;
    bool valid;
  };
  const Case cases[] = {
      {"a pending capture bound to its request", [](LocalCaptureState&) {}, true},
      {"committed without request", [](LocalCaptureState& c) { c = Committed(c); }, true},
      {"committed with a request", [](LocalCaptureState& c) { c.committed = true; }, false},
      {"pending without request", [](LocalCaptureState& c) { c.request.clear(); }, false},
      {"a request for another mass",
       [](LocalCaptureState& c) { c.value.mass = domain::weighing::Mass(10'051); }, false},
      {"a request for another order", [](LocalCaptureState& c) { c.order_number = "A-2"; }, false},
      {"a request digest of another body",
       [](LocalCaptureState& c) { c.request_digest = fixtures::Hex64('a'); }, false},
      {"a pharmacy tenant", [](LocalCaptureState& c) { c.tenant = "apotheke-1"; }, true},
      {"the platform scope", [](LocalCaptureState& c) { c.tenant = "__platform__"; }, false},
      {"a malformed tenant", [](LocalCaptureState& c) { c.tenant = "Demo"; }, false},
      {"an upper-case capture id",
       [](LocalCaptureState& c) { c.value.id = "0123456789ABCDEF0123456789ABCDEF"; }, false},
      {"an unstable capture",
       [](LocalCaptureState& c) { c.value.stability = domain::weighing::Stability::kUnstable; },
       false},
      {"a stability above 2",
       [](LocalCaptureState& c) { c.value.stability = domain::weighing::Stability(3); }, false},
      {"an empty user", [](LocalCaptureState& c) { c.user_id.clear(); }, false},
      {"a user with a trailing blank", [](LocalCaptureState& c) { c.user_id = "user-1 "; }, false},
      {"an empty station", [](LocalCaptureState& c) { c.station.clear(); }, false},
      {"an upper-case intent digest",
       [](LocalCaptureState& c) { c.intent_digest = std::string(64, 'A'); }, false},
      {"a short intent digest", [](LocalCaptureState& c) { c.intent_digest.pop_back(); }, false},
      {"a committed previous capture",
       [](LocalCaptureState& c) {
         c.previous = std::make_shared<LocalCaptureState>(
             Committed(PendingCapture(fixtures::kOtherCaptureID)));
       },
       true},
      {"a pending previous capture",
       [](LocalCaptureState& c) {
         c.previous =
             std::make_shared<LocalCaptureState>(PendingCapture(fixtures::kOtherCaptureID));
       },
       false},
      {"a previous capture with one of its own",
       [](LocalCaptureState& c) {
         LocalCaptureState previous = Committed(PendingCapture(fixtures::kOtherCaptureID));
         previous.previous = std::make_shared<LocalCaptureState>(Committed(PendingCapture()));
         c.previous = std::make_shared<LocalCaptureState>(std::move(previous));
       },
       false},
      {"a previous capture on a committed entry",
       [](LocalCaptureState& c) {
         c = Committed(c);
         c.previous = std::make_shared<LocalCaptureState>(
             Committed(PendingCapture(fixtures::kOtherCaptureID)));
       },
       false},
      {"an invalid previous capture",
       [](LocalCaptureState& c) {
         LocalCaptureState previous = Committed(PendingCapture(fixtures::kOtherCaptureID));
         previous.user_id.clear();
         c.previous = std::make_shared<LocalCaptureState>(std::move(previous));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalCaptureState capture = PendingCapture();
    c.change(capture);
    EXPECT_EQ(capture.Valid(), c.valid);
  }
}

TEST(WorkstationCaptureJournal, JsonFormAndSameness) {
  LocalCaptureState c = Committed(PendingCapture());
  c.previous = nullptr;
  EXPECT_EQ(jsonx::Encode(c).value(),
            R"({"value":{"id":"0123456789abcdef0123456789abcdef","mass":10050,"stability":2},)"
            R"("tenant":"demo","committed":true,"emptySeen":false,"requestDigest":")" +
                c.request_digest + R"(","intentDigest":")" + c.intent_digest +
                R"(","userId":"user-1","station":"desk-1","orderNumber":"A-1"})");

  LocalCaptureState pending = PendingCapture();
  pending.previous =
      std::make_shared<LocalCaptureState>(Committed(PendingCapture(fixtures::kOtherCaptureID)));
  LocalCaptureState back;
  ASSERT_TRUE(jsonx::Decode(jsonx::Encode(pending).value(), back, jsonx::DecodeOptions::Strict()));
  EXPECT_TRUE(back.Valid());
  EXPECT_TRUE(SameCapture(&pending, &back));

  LocalCaptureState seen = back;
  auto previous = std::make_shared<LocalCaptureState>(*back.previous);
  previous->empty_seen = true;
  seen.previous = previous;
  EXPECT_FALSE(SameCapture(&pending, &seen));
  EXPECT_FALSE(SameCapture(&pending, nullptr));
  EXPECT_TRUE(SameCapture(std::optional<LocalCaptureState>(), std::nullopt));
}

}  // namespace
}  // namespace kalvento::services::localhardware
