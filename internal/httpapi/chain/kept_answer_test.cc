#include "internal/httpapi/chain/kept_answer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kalvento::httpapi {
namespace {

TEST(KeptFormsTest, FormsAreMadeOncePerAnswerAndTaggedByItsBytes) {
  KeptForms forms;
  const ctx::Context c = ctx::Background();
  auto body = std::make_shared<const std::string>(std::string(4096, 'a'));
  auto first = forms.Of(c, body);
  ASSERT_TRUE(first);
  auto again = forms.Of(c, body);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get()) << "made once for the kept answer";
  ASSERT_NE((*first)->gzip, nullptr);
  EXPECT_LT((*first)->gzip->size(), body->size());
  EXPECT_NE((*first)->etag, (*first)->gzip_etag);

  // The same bytes built again read the same tag; other bytes another.
  auto rebuilt = forms.Of(c, std::make_shared<const std::string>(*body));
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(rebuilt->get(), first->get());
  EXPECT_EQ((*rebuilt)->etag, (*first)->etag);
  auto other = forms.Of(c, std::make_shared<const std::string>(std::string(4096, 'b')));
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->etag, (*first)->etag);

  // A short answer is not compressed.
  auto tiny = forms.Of(c, std::make_shared<const std::string>("{}\n"));
  ASSERT_TRUE(tiny);
  EXPECT_EQ((*tiny)->gzip, nullptr);

  // Forms of answers nobody keeps any more go with the next new answer.
  body.reset();
  ASSERT_TRUE(forms.Of(c, std::make_shared<const std::string>("[]\n")));
  EXPECT_EQ(forms.Size(), 1U);

  // A request whose client has gone makes nothing.
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_FALSE(forms.Of(ended, std::make_shared<const std::string>("new")));
}

}  // namespace
}  // namespace kalvento::httpapi
