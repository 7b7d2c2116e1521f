/*
 * Checks that the wrapper keeps the first status, counts a bare body as 200 and stays at 0 until
 * something is written.
 */
#include "internal/httpapi/chain/change_response.h"

#include "gtest/gtest.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpapi::chain {
namespace {

TEST(ChangeResponseTest, RemembersTheFirstStatus) {
  httpx::ResponseRecorder rec;
  ChangeResponse none(rec);
  EXPECT_EQ(none.status(), 0);
  ChangeResponse body(rec);
  errs::Discard(body.Write("x"));
  EXPECT_EQ(body.status(), 200);
  httpx::ResponseRecorder rec2;
  ChangeResponse twice(rec2);
  twice.WriteHeader(503);
  // Still forwarded to rec2, but status_ is already 503, so 200 cannot replace it.
  twice.WriteHeader(200);
  EXPECT_EQ(twice.status(), 503);
  // The flusher is the inner recorder itself, since the wrapper adds no capability of its own.
  EXPECT_EQ(twice.Capabilities().flusher, &rec2);
}

}  // namespace
}  // namespace kalvento::httpapi::chain
