#include "internal/repository/shipping/stores.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/domain/shipping/error.h"
#include "internal/store/forwarding.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::shipping {
namespace {

using domain::shipping::Label;

const clock::Instant kStoredAt = clock::ParseRFC3339("2026-05-04T08:11:12.123456Z").value();

// Counts the page requests and document operations that reach the store.
class CountingDocuments final : public store::ForwardingDocuments {
 public:
  using ForwardingDocuments::ForwardingDocuments;
  errs::Result<store::Page> List(const ctx::Context& c, const tenant::ID& t,
                                 const store::Collection& coll,
                                 const store::ListQuery& q) override {
    ++lists;
    sizes.push_back(q.limit);
    return ForwardingDocuments::List(c, t, coll, q);
  }
  errs::Result<store::Record> Get(const ctx::Context& c, const tenant::ID& t,
                                  const store::Collection& coll, std::string_view id) override {
    ++gets;
    return ForwardingDocuments::Get(c, t, coll, id);
  }
  std::atomic<int> lists = 0;
  std::atomic<int> gets = 0;
  std::vector<int> sizes;
};

std::string CodeOf(const errs::Error& err) {
  auto e = domain::shipping::FindError(err);
  return e ? std::string(e->code.String()) : "<not a shipping fault>";
}

class ShippingStoresTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    counting_ = std::make_unique<CountingDocuments>(st_->Documents());
    labels_ = NewLabelsOver(*counting_);
    recovery_ = NewRecoveryOver(*counting_);
  }
  void TearDown() override {
    labels_.reset();
    recovery_.reset();
    counting_.reset();
    LayeredStoreTest::TearDown();
  }
  std::string Raw(const char* collection, std::string_view id) {
    auto got =
        st_->Documents().Get(ctx_, pharmacy_, store::ParseCollection(collection).value(), id);
    return got ? got->payload : "<missing>";
  }

  const tenant::ID pharmacy_ = tenant::MustParse("nord");
  std::unique_ptr<CountingDocuments> counting_;
  std::shared_ptr<Labels> labels_;
  std::shared_ptr<Recovery> recovery_;
};

TEST_F(ShippingStoresTest, LabelsRoundTripAndPage) {
  const Label label{.order = "A-1",
                    .tracking = "T1",
                    .carrier = domain::shipping::Carrier::kDHLExpress,
                    .level = domain::shipping::ServiceLevel::kExpress,
                    .pdf = "%PDF-1",
                    .created_at = kStoredAt};
  ASSERT_TRUE(labels_->Store(ctx_, pharmacy_, label));
  EXPECT_EQ(Raw("shipping-labels", "A-1"),
            R"({"tracking":"T1","carrier":"dhl_express","level":"express","pdf":"JVBERi0x",)"
            R"("createdAt":"2026-05-04T08:11:12.123456Z"})");
  auto got = labels_->Label(ctx_, pharmacy_, "A-1");
  ASSERT_TRUE(got && got->found);
  EXPECT_EQ(got->label, label);
  EXPECT_FALSE(labels_->Label(ctx_, pharmacy_, "none")->found);
  ASSERT_TRUE(labels_->Delete(ctx_, pharmacy_, "A-1"));
  EXPECT_TRUE(labels_->Delete(ctx_, pharmacy_, "A-1"));  // gone already

  for (int i = 0; i < 450; ++i) {
    ASSERT_TRUE(labels_->Store(ctx_, pharmacy_,
                               Label{.order = "L-" + std::to_string(i), .created_at = kStoredAt}));
  }
  counting_->lists = 0;
  counting_->sizes.clear();
  auto all = labels_->List(ctx_, pharmacy_);
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(all->size(), 450u);
  EXPECT_EQ(counting_->lists, 3);
  EXPECT_EQ(counting_->sizes, (std::vector<int>{200, 200, 200}));

  // A record that does not decode ends the listing with its order.
  ASSERT_TRUE(st_->Documents().Put(
      ctx_, pharmacy_, store::ParseCollection("shipping-labels").value(),
      store::PutRequest{
          .id = "L-bad", .payload = "[]", .indexes = {}, .expected_version = store::kAnyVersion}));
  auto broken = labels_->List(ctx_, pharmacy_);
  ASSERT_FALSE(broken);
  EXPECT_EQ(CodeOf(broken.error()), "internal.error");
  EXPECT_EQ(domain::shipping::FindError(broken.error())->order, "L-bad");
}

TEST_F(ShippingStoresTest, ClaimRetainRelease) {
  EXPECT_TRUE(recovery_->Claim(ctx_, pharmacy_, "C-1", kStoredAt).value());
  EXPECT_FALSE(recovery_->Claim(ctx_, pharmacy_, "C-1", kStoredAt).value());
  EXPECT_EQ(Raw("shipping-label-recovery", "C-1"),
            R"({"tracking":"","carrier":"unbekannt","level":"from_order",)"
            R"("createdAt":"2026-05-04T08:11:12.123456Z"})");
  ASSERT_TRUE(recovery_->Retain(ctx_, pharmacy_, Label{.order = "C-1", .tracking = "T7"}));
  auto pending = recovery_->Pending(ctx_, pharmacy_);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].tracking, "T7");
  EXPECT_TRUE((*pending)[0].receipt);
  ASSERT_TRUE(recovery_->Release(ctx_, pharmacy_, "C-1"));
  EXPECT_TRUE(recovery_->Release(ctx_, pharmacy_, "C-1"));
  EXPECT_TRUE(recovery_->Claim(ctx_, pharmacy_, "C-1", kStoredAt).value());
}

TEST_F(ShippingStoresTest, RefusalsBeforeTheStore) {
  counting_->gets = 0;
  auto empty = labels_->Label(ctx_, pharmacy_, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(CodeOf(empty.error()), "validation.malformed");
  EXPECT_EQ(counting_->gets, 0);
  EXPECT_EQ(CodeOf(recovery_->Claim(ctx_, pharmacy_, "", kStoredAt).error()),
            "validation.malformed");
  auto tenantless = labels_->List(ctx_, tenant::ID());
  ASSERT_FALSE(tenantless);
  EXPECT_EQ(CodeOf(tenantless.error()), "internal.error");
  EXPECT_EQ(domain::shipping::FindError(tenantless.error())->order, "");
}

TEST_F(ShippingStoresTest, OperatorList) {
  auto operators = NewOperators(*st_);
  auto none = operators->Operators(ctx_, pharmacy_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->version, 0);
  ASSERT_TRUE(operators->Save(ctx_, pharmacy_, {}, 0));
  EXPECT_EQ(Raw("shipping-operator-log", "operators"), R"({"operators":[]})");
  // A save that expects what is no longer stored is told so.
  auto stale = operators->Save(ctx_, pharmacy_, {}, 0);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(errs::Is(stale.error(), domain::shipping::kErrOperatorsChanged));
  const std::int64_t version = operators->Operators(ctx_, pharmacy_)->version;
  EXPECT_TRUE(operators->Save(ctx_, pharmacy_, {{.name = "A", .shipments = 1}}, version));
  EXPECT_EQ(operators->Operators(ctx_, pharmacy_)->rows.size(), 1u);
}

}  // namespace
}  // namespace kalvento::repository::shipping
