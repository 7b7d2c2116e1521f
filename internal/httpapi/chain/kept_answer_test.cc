#include "internal/httpapi/chain/kept_answer.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kalvento::httpapi::chain {
namespace {

TEST(KeptFormsTest, FormsAreMadeOncePerAnswerAndTaggedByItsBytes) {
  KeptForms forms;
  const ctx::Context c = ctx::Background();
  auto body = std::make_shared<const std::string>(std::string(4096, 'a'));
  // The gzip form waits for the first request that wants it, under the
  // same tags.
  auto tags = forms.Of(c, body, false);
  ASSERT_TRUE(tags);
  EXPECT_FALSE((*tags)->gzip_made);
  auto first = forms.Of(c, body, true);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->etag, (*tags)->etag);
  auto again = forms.Of(c, body, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get()) << "made once for the kept answer";
  EXPECT_EQ(forms.Size(), 1U);
  ASSERT_NE((*first)->gzip, nullptr);
  EXPECT_LT((*first)->gzip->size(), body->size());
  EXPECT_NE((*first)->etag, (*first)->gzip_etag);

  // The same bytes built again read the same tag; other bytes another.
  auto rebuilt = forms.Of(c, std::make_shared<const std::string>(*body), true);
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(rebuilt->get(), first->get());
  EXPECT_EQ((*rebuilt)->etag, (*first)->etag);
  auto other = forms.Of(c, std::make_shared<const std::string>(std::string(4096, 'b')), true);
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->etag, (*first)->etag);

  // A short answer is not compressed.
  auto tiny = forms.Of(c, std::make_shared<const std::string>("{}\n"), true);
  ASSERT_TRUE(tiny);
  EXPECT_EQ((*tiny)->gzip, nullptr);

  // Forms of answers nobody keeps any more go with the next new answer.
  body.reset();
  ASSERT_TRUE(forms.Of(c, std::make_shared<const std::string>("[]\n"), true));
  EXPECT_EQ(forms.Size(), 1U);

  // A request whose client has gone makes nothing.
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_FALSE(forms.Of(ended, std::make_shared<const std::string>("new"), false));
}

TEST(KeptFormsTest, TagsMadeWithTheAnswerAreTheOnesItIsSentWith) {
  KeptForms forms;
  auto body = std::make_shared<const std::string>(std::string(4096, 'a'));
  forms.Tag(body);
  EXPECT_EQ(forms.Size(), 1U);
  // Kept at once: even a request whose client has gone is given them, as
  // nothing is left to make.
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  auto sent = forms.Of(ended, body, false);
  ASSERT_TRUE(sent);
  KeptForms elsewhere;
  auto made = elsewhere.Of(ctx::Background(), body, false);
  ASSERT_TRUE(made);
  EXPECT_EQ((*sent)->etag, (*made)->etag) << "the tags of the bytes, however made";
  EXPECT_FALSE((*sent)->gzip_made);
  // The gzip form is still made at the first request that wants it, under
  // the same tags.
  auto gzip = forms.Of(ctx::Background(), body, true);
  ASSERT_TRUE(gzip);
  EXPECT_EQ((*gzip)->etag, (*sent)->etag);
  EXPECT_NE((*gzip)->gzip, nullptr);
  EXPECT_EQ(forms.Size(), 1U);
}

TEST(KeptFormsTest, RequestsThatAskTogetherShareOneMaking) {
  KeptForms forms;
  auto body = std::make_shared<const std::string>(std::string(256 << 10, 'x'));
  constexpr int kRequests = 8;
  std::latch start(kRequests);
  std::vector<std::shared_ptr<const KeptForms::Forms>> got(kRequests);
  {
    std::vector<std::jthread> requests;
    for (int i = 0; i < kRequests; ++i) {
      requests.emplace_back([&, i] {
        start.arrive_and_wait();
        auto of = forms.Of(ctx::Background(), body, true);
        if (of) got[i] = *of;
      });
    }
  }
  for (const auto& g : got) {
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g, got.front());
  }
  EXPECT_EQ(forms.Size(), 1U);
}

}  // namespace
}  // namespace kalvento::httpapi::chain
