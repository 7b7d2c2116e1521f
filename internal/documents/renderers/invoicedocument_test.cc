#include "internal/documents/renderers/invoicedocument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/clock.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/printing/error.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::documents::renderers::invoicedocument_test {
namespace {

const std::string kPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n%%EOF\n";

struct Shop {
  std::vector<std::string> asked;
  errs::Result<std::string> answer = kPdf;

  OrderDocumentFetch Fetch() {
    return [this](const ctx::Context&, const tenant::ID&,
                  std::string_view order) -> errs::Result<std::string> {
      asked.emplace_back(order);
      return answer;
    };
  }
  errs::Result<OrderDocument> Invoice(std::string_view order) {
    auto source = InvoiceDocumentsOf(Fetch());
    EXPECT_TRUE(source.has_value());
    return source->Document(ctx::Background(), tenant::MustParse("nord"), order);
  }
};

TEST(InvoiceDocumentTest, FetchedAndNamedByTheTrimmedNumber) {
  Shop shop;
  auto doc = shop.Invoice(" A-1 ");
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(shop.asked, std::vector<std::string>{"A-1"});
  EXPECT_EQ(doc->name, "rechnung-A-1");
  EXPECT_EQ(doc->format, "application/pdf");
  EXPECT_EQ(doc->bytes, kPdf);
}

TEST(InvoiceDocumentTest, PrintFaults) {
  Shop shop;
  auto empty = shop.Invoice("  ");
  ASSERT_FALSE(empty);
  auto refusal = domain::printing::AsError(empty.error());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->code, apperr::Code("validation.required"));
  EXPECT_EQ(refusal->doc, domain::doctype::kInvoice);
  EXPECT_TRUE(shop.asked.empty());

  shop.answer =
      errs::Fail(errs::Errorf("shop: invoice of %q: %w", "A-1", domain::orders::kErrNotFound));
  auto missing = shop.Invoice("A-1");
  ASSERT_FALSE(missing);
  refusal = domain::printing::AsError(missing.error());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->code, apperr::Code("internal.not_implemented"));
  EXPECT_EQ(refusal->doc, domain::doctype::kInvoice);

  const errs::Error down = errs::New("shop: unreachable");
  shop.answer = errs::Fail(down);
  auto failed = shop.Invoice("A-1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), down);
}

TEST(InvoiceDocumentTest, BytesThatAreNoPDF) {
  const std::string ceiling_plus_one = "%PDF-" + std::string(26'214'400 - 4, 'x');
  const std::string cases[] = {"%PDF", "<html>no pdf</html>", ceiling_plus_one};
  for (const std::string& body : cases) {
    SCOPED_TRACE(body.size());
    Shop shop;
    shop.answer = body;
    auto doc = shop.Invoice("A-1");
    ASSERT_FALSE(doc);
    EXPECT_TRUE(apperr::HasCode(doc.error(), "document.invalid_pdf"));
    EXPECT_TRUE(errs::Is(doc.error(), documents::kErrUnusablePDF));
  }
  Shop shop;
  shop.answer = std::string(kPdf.data(), 5);  // "%PDF-": just enough
  EXPECT_TRUE(shop.Invoice("A-1"));
}

TEST(InvoiceDocumentTest, OtherDocumentTypesKeepTheirPrefix) {
  Shop shop;
  auto doc = FetchedOrderDocument(ctx::Background(), tenant::MustParse("nord"), "B-2",
                                  domain::doctype::kOrderConfirmation, "bestellbestaetigung",
                                  shop.Fetch());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->name, "bestellbestaetigung-B-2");
  auto refused = FetchedOrderDocument(ctx::Background(), tenant::MustParse("nord"), "",
                                      domain::doctype::kOrderConfirmation, "bestellbestaetigung",
                                      shop.Fetch());
  ASSERT_FALSE(refused);
  EXPECT_EQ(domain::printing::AsError(refused.error())->doc, domain::doctype::kOrderConfirmation);
  EXPECT_FALSE(InvoiceDocumentsOf({}).has_value());
}

}  // namespace
}  // namespace kalvento::documents::renderers::invoicedocument_test
