#include "internal/services/network/networkprinting/server_coordinator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/documents/printdocuments/product_type_documents.h"
#include "internal/domain/printing/printing_test_support.h"
#include "internal/domain/products/products_test_support.h"
#include "internal/domain/products/service.h"
#include "internal/repository/products/repository.h"
#include "internal/repository/settings/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::networkprinting {

namespace printdocuments = ::kalvento::documents::printdocuments;
namespace server_coordinator_test {

namespace pr = domain::printing;
namespace pd = domain::products;
namespace fx = domain::products::fixtures;
namespace printtest = domain::printing::printtest;

networkprinting::ActorFunc AnyActor() {
  return [](const ctx::Context&) -> errs::Result<networkprinting::Actor> {
    return networkprinting::Actor{};
  };
}

class NetworkPrintCoordinatorTest
    : public store::storetest::integration::testing::LayeredStoreTest {};

TEST_F(NetworkPrintCoordinatorTest, BuiltOnlyOverTheDomainsPrintService) {
  printtest::Rig rig;
  auto service = std::make_shared<const pr::Service>(rig.Make());

  auto none = NewNetworkPrintCoordinator(st_, {.actor = AnyActor()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), networkprinting::kErrUnavailable);
  auto anonymous = NewNetworkPrintCoordinator(st_, {.service = service});
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error(), networkprinting::kErrUnavailable);
  EXPECT_THROW(
      errs::Discard(NewNetworkPrintCoordinator(nullptr, {.service = service, .actor = AnyActor()})),
      errs::Panic);

  auto built = NewNetworkPrintCoordinator(st_, {.service = service, .actor = AnyActor()});
  ASSERT_TRUE(built) << built.error().Message();
  EXPECT_EQ((*built)->max_document_bytes(), 52'428'800);
}

TEST(ReprintHookTest, ALoggedLabelIsDatedWithItsOriginalLabelOrItsPrint) {
  const clock::Instant printed = fx::At("2025-03-31T21:30:00Z");
  const clock::Instant original = fx::At("2025-03-20T08:00:00Z");
  auto log = std::make_shared<printtest::FakeLog>();
  const pr::LogEntry label{.order = "A-1",
                           .doc = domain::doctype::kLabel,
                           .printer = "Label-1",
                           .station = "s1",
                           .copies = 2,
                           .item_index = 1,
                           .charges = {{"A", "1"}}};
  log->records.push_back({.id = "pl-1", .at = printed, .entry = label});
  pr::LogEntry dated = label;
  dated.label_produced_at = original;
  log->records.push_back({.id = "pl-2", .at = printed, .entry = dated});
  log->records.push_back(
      {.id = "pl-3", .at = printed, .entry = {.order = "A-1", .doc = domain::doctype::kBarcode}});
  const networkprinting::ReprintFunc reprint = ReprintHook(log);

  auto undated = reprint(ctx::Background(), printtest::Pharmacy(), "pl-1");
  ASSERT_TRUE(undated);
  EXPECT_EQ(*undated, (pr::Request{.order = "A-1",
                                   .doc = domain::doctype::kLabel,
                                   .copies = 2,
                                   .item_index = 1,
                                   .charges = {{"A", "1"}},
                                   .label_produced_at = printed}));
  auto kept = reprint(ctx::Background(), printtest::Pharmacy(), "pl-2");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->label_produced_at, original);
  auto barcode = reprint(ctx::Background(), printtest::Pharmacy(), "pl-3");
  ASSERT_TRUE(barcode);
  EXPECT_TRUE(clock::IsZero(barcode->label_produced_at));
  EXPECT_EQ(barcode->doc, domain::doctype::kBarcode);
  EXPECT_FALSE(reprint(ctx::Background(), printtest::Pharmacy(), "pl-9"));
}

// The product-type member rendered by the routes' renderer over product
// types and settings on PostgreSQL.
class ProductTypeHookTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    PutRaw(fx::Nord(), store::ParseCollection("settings").value(), "settings",
           R"({"pharmacy":{"name":"Linden-Apotheke","city":"Berlin"}})");
    auto settings = std::make_shared<repository::settings::Repository>(*st_);
    types_ = pd::NewTypeService(repository::products::NewProductTypeRepository(*st_),
                                fx::ReleaseSigner(), fx::InternalOnly(), fx::Berlin())
                 .value();
    deps_.types = types_.get();
    deps_.documents = printdocuments::ProductTypeDocumentsOf(
        [settings](const ctx::Context& c, const tenant::ID& t) {
          return settings->Letterhead(c, t);
        },
        nullptr, fx::InternalOnly(), fx::Berlin());
    auto created =
        deps_.types->Create(ctx_, fx::Nord(), fx::SampleInput(), fx::At("2025-03-07T09:15:00Z"));
    ASSERT_TRUE(created) << created.error().Message();
    type_ = *created;
  }

  errs::Result<std::pair<pr::Request, pr::Document>> Call(const std::string& member) {
    return ProductTypeHook(deps_)(ctx_, fx::Nord(), jsonx::Raw{member});
  }

  std::unique_ptr<const pd::TypeService> types_;
  pd::DocumentSources deps_;
  pd::ProductType type_;
};

TEST_F(ProductTypeHookTest, StrictMemberRendersTheAskedDocument) {
  const std::string key = type_.key.String();
  auto made = Call(R"({"key":")" + key + R"(","document":"manufacture"})");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->first, (pr::Request{.doc = domain::doctype::kProductTypeDocument}));
  EXPECT_EQ(made->second.name, "herstellungsanweisung-" + type_.doc_nr_manufacture);
  EXPECT_EQ(made->second.format, "application/pdf");
  EXPECT_TRUE(made->second.bytes.starts_with("%PDF-"));

  const std::string malformed[] = {
      R"({"key":")" + key + R"(","document":"manufacture","copies":2})",
      R"({"key":")" + key + R"(","document":"Inspection"})",
      R"({"Key":")" + key + R"(","document":"inspection"})",
      R"({"key":"  )" + key + R"(","document":"inspection"})",
      R"({"key":")" + key + R"(","document":"inspection"} {})",
      R"({"key":")" + key + R"(","document":3})",
      R"({"document":"inspection"})",
      R"([")" + key + R"(","inspection"])",
      "null",
  };
  for (const std::string& member : malformed) {
    SCOPED_TRACE(member);
    auto refused = Call(member);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), networkprinting::kErrInvalidRequest);
  }
  // A well-formed member for a type that does not exist fails in the
  // rendering, as the routes answer it.
  auto unknown = Call(R"({"key":"unbekannt","document":"inspection"})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error(), networkprinting::kErrInvalidRequest);
}

}  // namespace server_coordinator_test
}  // namespace kalvento::networkprinting
