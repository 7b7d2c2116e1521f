/*
 * Drives Preview through a scripted source whose prescriptions, catalogue and faults each test
 * sets between calls. The fixture and the options share one source object, so a change made
 * through source_ shows in the next call without rebuilding options_.
 */
#include "internal/domain/prescriptions/preview.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "internal/domain/prescriptions/manual.h"
#include "internal/domain/prescriptions/prescriptions_test_support.h"

namespace kalvento::domain::prescriptions {
namespace {

using fixtures::Line;
using fixtures::NamedLine;
using fixtures::Pharmacy;
using fixtures::Product;
using fixtures::Rx;

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_->catalog = {Product("flower", "100", "Lemon Haze Kush", "10")};
    options_ = PreviewOptions{.tenant = Pharmacy(), .source = source_, .gate = {}};
  }

  ctx::Context ctx_ = ctx::Background();
  std::shared_ptr<fixtures::ScriptedSource> source_ = std::make_shared<fixtures::ScriptedSource>();
  PreviewOptions options_;
};

TEST_F(PreviewTest, EachRowAgainstTheFullStock) {
  // Rows a and b each ask for the full 10 of product 100. Both are accepted only because nothing
  // is reserved for a before b is judged. The third row gives name words in another order and no
  // product number, which the preview leaves unmatched.
  source_->prescriptions = {Rx("a", {Line("100", "10")}), Rx("b", {Line("100", "10")}),
                            Rx("tokens", {NamedLine("Kush Lemon", "1")})};
  source_->prescriptions[0].telemediziner = "Dr. Ansay";
  auto rows = Preview(ctx_, options_);
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows, (std::vector<PreviewRow>{
                       {"a", "Rezept a", "Dr. Ansay", true, kReasonAccepted},
                       {"b", "Rezept b", "", true, kReasonAccepted},
                       {"tokens", "Rezept tokens", "", false, kReasonProductUnmatched},
                   }));
  EXPECT_EQ(jsonx::Encode((*rows)[0]).value(),
            R"({"id":"a","name":"Rezept a","telemediziner":"Dr. Ansay","wouldAccept":true,)"
            R"("reason":"accepted"})");
  // A manual check of the same prescription finds the product by its tokens.
  const ManualService manual{.source = source_, .lease = nullptr};
  EXPECT_TRUE(manual.Check(ctx_, Pharmacy(), {"tokens"}).value()[0].items[0].ok);

  // The entry is in lower case while the prescription's name is not, so row a passes only through
  // case folding. Row b names no provider and gets the unknown reason, not the not-allowed one.
  options_.gate = GateSettings{.mode = std::string(kModeAllowListed), .allow_list = {"dr. ansay"}};
  rows = Preview(ctx_, options_);
  ASSERT_TRUE(rows);
  EXPECT_TRUE((*rows)[0].would_accept);
  EXPECT_EQ((*rows)[1].reason, Reason(kReasonProviderUnknown));
}

TEST_F(PreviewTest, FaultsAndEmptyLists) {
  auto none = Preview(ctx_, options_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Pins the early return: no new prescriptions means no catalogue read.
  EXPECT_EQ(source_->catalog_reads, 0);

  auto misconfigured = Preview(ctx_, PreviewOptions{.tenant = {}, .source = source_, .gate = {}});
  ASSERT_FALSE(misconfigured);
  EXPECT_EQ(misconfigured.error(), kErrCycleMisconfigured);

  // One prescription is needed here, since an empty list would return before reaching the cold
  // catalogue.
  source_->prescriptions = {Rx("a", {Line("100", "1")})};
  source_->cold_catalog = true;
  auto cold = Preview(ctx_, options_);
  ASSERT_FALSE(cold);
  EXPECT_TRUE(apperr::HasCode(cold.error(), "data.snapshot_cold"));

  // A context that ends while the rows are judged fails the whole preview.
  source_->cold_catalog = false;
  auto [c, cancel] = ctx::WithCancel(ctx_);
  // Cancels from inside the catalogue read but still hands back a good page, so the failure must
  // come from a context check and not from the read.
  source_->list_catalog = [&cancel, this](const PageRequest& req) -> errs::Result<CatalogPage> {
    cancel();
    // Echoing the requested page as the page count makes it the last one.
    return CatalogPage{.fetched_at = {}, .rows = source_->catalog, .page_count = req.page};
  };
  auto cancelled = Preview(c, options_);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), ctx::kCanceled);
}

}  // namespace
}  // namespace kalvento::domain::prescriptions
