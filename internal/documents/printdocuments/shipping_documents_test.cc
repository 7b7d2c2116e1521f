#include <gtest/gtest.h>

#include "internal/documents/printdocuments/documents.h"
#include "internal/documents/printdocuments/order_test_support.h"
#include "internal/repository/shipping/stores.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::documents::printdocuments {
namespace {

using testing::CodeOf;
using testing::Nord;

class Fetcher final : public domain::shipping::LabelFetcher {
 public:
  errs::Result<std::string> FetchLabel(const ctx::Context&, std::string_view url) override {
    fetched.emplace_back(url);
    return std::string("%PDF-1.7 fetched label");
  }
  std::vector<std::string> fetched;
};

class StoredCarrierLabelTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    labels_ = repository::shipping::NewLabels(*st_);
    recoverer_ = std::make_shared<const domain::shipping::Recoverer>(
        fetcher_, labels_, repository::shipping::NewRecovery(*st_), nullptr);
  }

  void Store(domain::shipping::Label label) { ASSERT_TRUE(labels_->Store(ctx_, Nord(), label)); }

  std::shared_ptr<Fetcher> fetcher_ = std::make_shared<Fetcher>();
  std::shared_ptr<domain::shipping::LabelRepository> labels_;
  std::shared_ptr<const domain::shipping::Recoverer> recoverer_;
};

TEST_F(StoredCarrierLabelTest, StoredByDocumentOrRecoveredFromItsAddress) {
  domain::shipping::Label stored;
  stored.order = "A-1";
  stored.tracking = "00340434";
  stored.carrier = domain::shipping::Carrier::kDHL;
  stored.pdf = "%PDF-1.7 stored label";
  stored.filename = "Etikett A-1.pdf";
  Store(stored);
  domain::shipping::Label by_url;
  by_url.order = "B-1";
  by_url.tracking = "00340435";
  by_url.carrier = domain::shipping::Carrier::kDHL;
  by_url.url = "https://carrier.example/labels/B-1.pdf";
  Store(by_url);

  const ShippingDocuments docs(labels_, recoverer_);
  auto a = docs.StoredDocument(ctx_, Nord(), "A-1");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->bytes, stored.pdf);
  EXPECT_EQ(a->name, "Etikett_A-1.pdf");
  EXPECT_EQ(a->format, "application/pdf");

  auto b = docs.StoredDocument(ctx_, Nord(), "B-1");
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->bytes, "%PDF-1.7 fetched label");
  EXPECT_EQ(b->name, "B-1-dhl.pdf");
  EXPECT_EQ(fetcher_->fetched, std::vector<std::string>{by_url.url});

  auto none = docs.StoredDocument(ctx_, Nord(), "C-1");
  ASSERT_FALSE(none);
  EXPECT_EQ(CodeOf(none.error()), "document.not_found");

  auto unrecoverable = ShippingDocuments(labels_, nullptr).StoredDocument(ctx_, Nord(), "B-1");
  ASSERT_FALSE(unrecoverable);
  EXPECT_EQ(CodeOf(unrecoverable.error()), "internal.unavailable");
  auto unwired = ShippingDocuments(nullptr, nullptr).StoredDocument(ctx_, Nord(), "A-1");
  ASSERT_FALSE(unwired);
  EXPECT_EQ(CodeOf(unwired.error()), "internal.unavailable");
}

}  // namespace
}  // namespace kalvento::documents::printdocuments
