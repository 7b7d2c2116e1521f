// The dashboard surface against the test dashboard: refused paths, the
// document route and the storage host, and the crawl's stop rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace dashboard_test {

using dashboardtest::Fixture;
namespace shoptest = shop::shoptest;

std::string CodeOf(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : "";
}

constexpr std::string_view kOrderDoc = "/api/account/dashboard/orderdoc";

TEST(DashboardPathTest, RefusedPathsSendNothing) {
  Fixture f;
  DashboardSession d = f.Dashboard();
  const jsonx::Value body = jsonx::Value::MakeObject();
  std::vector<errs::Error> refused;
  for (const char* view :
       {"orders.orders", "/orders/orders", "orders/../admin", "bestellungen/ü", ""}) {
    refused.push_back(d.View(f.c, view, body).error());
  }
  for (const char* path : {"//evil.example/api", "/api/../admin", "/x?next=https://evil.example"}) {
    refused.push_back(d.Write(f.c, path, body).error());
    refused.push_back(d.Create(f.c, path, body).error());
    refused.push_back(d.Document(f.c, path).error());
  }
  for (const errs::Error& err : refused) {
    EXPECT_EQ(CodeOf(err), "internal.error");
    EXPECT_NE(err.Message().find("is not a path on this instance"), std::string::npos);
  }
  EXPECT_TRUE(f.platform.Requests().empty());
  EXPECT_TRUE(
      d.Write(f.c, "/api/account/dashboard/order", body).error().Message().find("is not a path") ==
      std::string::npos);
}

TEST(DocumentTest, LinksAndTheStorageHost) {
  Fixture f;
  DashboardSession d = f.Dashboard();
  const std::string path = std::string(kOrderDoc) + "?docId=d-1&orderNr=10001";
  const std::string stored = f.platform.StorageURL() + "/storage/d-1.pdf";
  const std::string document = "%PDF-1.4\n% document d-1\n";
  const std::string unusable =
      kErrUpstreamUnavailable.Message() + ": the document route answered no usable link";
  struct Case {
    const char* name;
    std::string answer;   // the document route's body
    std::string storage;  // path on the storage host to script, "" for none
    shoptest::Override fault{};
    std::string want;  // the document, or a text the error holds
    bool ok = true;
  };
  const Case cases[] = {
      {"JSON string", "\"" + stored + "\"", "", {}, document},
      {"bare link", "  " + stored + "\n", "", {}, document},
      {"http link",
       "\"http://" + std::string(shoptest::kStorageHost) + "/storage/d-1.pdf\"",
       "",
       {},
       unusable,
       false},
      {"relative link", "\"/storage/d-1.pdf\"", "", {}, unusable, false},
      {"no link", "", "", {}, unusable, false},
      {"empty document", stored, "/storage/d-1.pdf", shoptest::Override{.body = std::string()},
       ": the storage host answered an empty document", false},
      {"refused by storage", stored, "/storage/d-1.pdf", shoptest::Refuse(403),
       ": the storage host answered 403", false},
      {"redirect within storage", stored, "/storage/d-1.pdf",
       shoptest::RedirectTo(f.platform.StorageURL() + "/storage/d-2.pdf"),
       "%PDF-1.4\n% document d-2\n"},
      {"redirect to http", stored, "/storage/d-1.pdf",
       shoptest::RedirectTo("http://" + std::string(shoptest::kStorageHost) + "/x.pdf"),
       transport::kErrNotHTTPS.Message(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.platform.ClearRequests();
    f.platform.Script("GET", std::string(kOrderDoc),
                      shoptest::Override{.status = 200, .body = c.answer, .unhandled = true});
    if (!c.storage.empty()) f.platform.Script("GET", c.storage, c.fault);
    auto got = d.Document(f.c, path);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(errs::Is(got.error(), kErrUpstreamUnavailable));
      EXPECT_EQ(CodeOf(got.error()), "");  // handed on untranslated
      EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
    }
    // The storage host never sees the dashboard's cookies or headers.
    for (const shoptest::Logged& r : f.platform.Requests()) {
      if (!r.storage) continue;
      EXPECT_FALSE(r.header.Has("Cookie"));
      EXPECT_NE(r.header.Get("User-Agent"), "Mozilla/5.0");
    }
  }
}

TEST(DocumentTest, RouteFailuresAreFaults) {
  Fixture f;
  DashboardSession d = f.Dashboard();
  const std::string path = std::string(kOrderDoc) + "?docId=none&orderNr=1";
  EXPECT_EQ(CodeOf(d.Document(f.c, path).error()), "document.not_found");
  f.platform.Script("GET", std::string(kOrderDoc), shoptest::RateLimited("7"));
  EXPECT_EQ(CodeOf(d.Document(f.c, path).error()), "partner.rate_limited");
  // The plain read never signs out, even on 401.
  f.platform.Script("GET", std::string(kOrderDoc), shoptest::Refuse(401));
  EXPECT_EQ(CodeOf(d.Document(f.c, path).error()), "partner.unreachable");
  EXPECT_TRUE(f.Held().logged_in);
}

TEST(DocumentTest, TooManyRedirectsAreRefused) {
  Fixture f;
  const std::string base = f.platform.StorageURL() + "/storage/";
  for (int i = 0; i < 4; ++i) {
    f.platform.Script("GET", "/storage/r" + std::to_string(i) + ".pdf",
                      shoptest::RedirectTo(base + "r" + std::to_string(i + 1) + ".pdf"));
  }
  auto three = FetchDocument(f.c, f.adapter->options().http_client, base + "r1.pdf");
  ASSERT_TRUE(three) << three.error().Message();
  EXPECT_EQ(*three, "%PDF-1.4\n% document r4\n");
  for (int i = 0; i < 4; ++i) {
    f.platform.Script("GET", "/storage/r" + std::to_string(i) + ".pdf",
                      shoptest::RedirectTo(base + "r" + std::to_string(i + 1) + ".pdf"));
  }
  auto four = FetchDocument(f.c, f.adapter->options().http_client, base + "r0.pdf");
  ASSERT_FALSE(four);
  EXPECT_TRUE(errs::Is(four.error(), kErrUpstreamUnavailable));
  EXPECT_TRUE(errs::Is(four.error(), transport::kErrRedirectInvalid));
}

TEST(DocumentTest, ADocumentOverTheCapIsRefusedWhole) {
  Fixture f;
  const std::string base = f.platform.StorageURL() + "/storage/";
  f.platform.Script("GET", "/storage/full.pdf",
                    shoptest::Override{.body = std::string(kDocumentLimit, 'x')});
  auto full = FetchDocument(f.c, f.adapter->options().http_client, base + "full.pdf");
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(full->size(), kDocumentLimit);
  f.platform.Script("GET", "/storage/big.pdf",
                    shoptest::Override{.body = std::string(kDocumentLimit + 1, 'x')});
  auto big = FetchDocument(f.c, f.adapter->options().http_client, base + "big.pdf");
  ASSERT_FALSE(big);
  EXPECT_TRUE(errs::Is(big.error(), kErrUpstreamUnavailable));
  EXPECT_TRUE(errs::Is(big.error(), transport::kErrResponseTooLarge));
}

TEST(DocumentTest, TheProductionTransportRefusesLoopback) {
  Fixture f;
  const std::string link =
      "https://127.0.0.1:" + std::to_string(f.platform.storage_port()) + "/storage/d-1.pdf";
  auto got = FetchDocument(f.c, DefaultClient(), link);
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), kErrUpstreamUnavailable));
  EXPECT_TRUE(errs::Is(got.error(), transport::kErrNotPublic));
  EXPECT_TRUE(f.platform.Requests().empty());
}

// A page of n prescription rows, all with the status, and the announced
// page count.
std::string PageOf(int n, std::string_view status, int page_count) {
  std::string rows;
  for (int i = 0; i < n; ++i) {
    if (!rows.empty()) rows += ",";
    rows += R"({"id":)" +
            (i % 2 == 0 ? std::to_string(i + 1) : "\"" + std::to_string(i + 1) + "\"") +
            R"(,"status":")" + std::string(status) + R"("})";
  }
  return R"({"error":false,"data":{"data":[)" + rows + R"(],"meta":{"pagination":{"pageCount":)" +
         std::to_string(page_count) + "}}}}";
}

TEST(CrawlTest, StopRules) {
  struct Case {
    const char* name;
    std::string status;  // the crawl's filter
    int bound;
    std::string rows_status;
    int page_count;
    std::size_t requests;
  };
  const Case cases[] = {
      {"page count 1", "", 20, "new", 1, 1},
      {"unknown page count", "", 20, "new", 0, 20},
      {"page count 5", "", 20, "new", 5, 5},
      {"unhonoured filter", "new", 60, "accepted", 0, 20},
      {"honoured filter", "new", 60, "new", 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
    const std::string path = f.ViewOf("prescriptions/prescriptions");
    const std::string page = PageOf(kCrawlPageSize, c.rows_status, c.page_count);
    f.platform.SetHook([&](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
      if (r.path != path) return std::nullopt;
      return shoptest::Override{.body = page, .unhandled = true};
    });
    const PrescriptionCrawl crawl = PrescriptionCrawlOf(c.status, "");
    ASSERT_EQ(crawl.bound, c.bound);
    std::function<bool(const std::vector<RawPrescription>&)> test;
    if (!c.status.empty()) {
      test = [&](const std::vector<RawPrescription>& rows) {
        return FilterHonoured(rows, c.status);
      };
    }
    auto rows = f.Gated([&](Session&) {
      return CrawlView<RawPrescription, rx::Prescription>(f.c, f.Pharmacy().exchange, crawl.prefix,
                                                          crawl.bound, crawl.filters, test,
                                                          MapPrescription);
    });
    ASSERT_TRUE(rows) << rows.error().Message();
    EXPECT_EQ(f.platform.RequestsTo(path).size(), c.requests);
    EXPECT_EQ(rows->size(), c.requests * kCrawlPageSize);
  }
}

TEST(CrawlTest, ShortAndEmptyPagesAndFailures) {
  Fixture f;
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  const std::string path = f.ViewOf("prescriptions/prescriptions");
  const PrescriptionCrawl all = PrescriptionCrawlOf("", "");

  // The test dashboard's own rows: 40 on one short page, members loosely
  // typed, all mapped.
  auto rows = f.Gated([&](Session&) {
    return CrawlView<RawPrescription, rx::Prescription>(
        f.c, f.Pharmacy().exchange, all.prefix, all.bound, all.filters, {}, MapPrescription);
  });
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(rows->size(), 40u);
  EXPECT_EQ(f.platform.RequestsTo(path).size(), 1u);
  EXPECT_FALSE(f.platform.RequestsTo(path)[0].body.contains("filters"));

  // A full page, then an empty one.
  f.platform.ClearRequests();
  f.platform.Script("POST", path,
                    shoptest::Override{.body = PageOf(50, "new", 0), .unhandled = true});
  f.platform.Script("POST", path,
                    shoptest::Override{.body = PageOf(0, "new", 0), .unhandled = true});
  rows = f.Gated([&](Session&) {
    return CrawlView<RawPrescription, rx::Prescription>(
        f.c, f.Pharmacy().exchange, all.prefix, all.bound, all.filters, {}, MapPrescription);
  });
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 50u);
  EXPECT_EQ(f.platform.RequestsTo(path).size(), 2u);

  // A failing second page drops the first page's rows; a 401 signs out.
  f.platform.Script("POST", path,
                    shoptest::Override{.body = PageOf(50, "new", 0), .unhandled = true});
  f.platform.Script("POST", path, shoptest::Override{.status = 401, .unhandled = true});
  rows = f.Gated([&](Session&) {
    return CrawlView<RawPrescription, rx::Prescription>(
        f.c, f.Pharmacy().exchange, all.prefix, all.bound, all.filters, {}, MapPrescription);
  });
  ASSERT_FALSE(rows);
  EXPECT_TRUE(errs::Is(rows.error(), kErrSessionRejected));
  EXPECT_FALSE(f.Held().logged_in);

  // One order number: one page, one filter item.
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  f.platform.ClearRequests();
  const PrescriptionCrawl one = PrescriptionCrawlOf("", "10001");
  rows = f.Gated([&](Session&) {
    return CrawlView<RawPrescription, rx::Prescription>(
        f.c, f.Pharmacy().exchange, one.prefix, one.bound, one.filters, {}, MapPrescription);
  });
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(f.platform.RequestsTo(path).size(), 1u);
  EXPECT_TRUE(f.platform.RequestsTo(path)[0].body.contains(
      R"("filters":{"items":[{"field":"orderNr","operator":"=","value":"10001"}]})"));
}

}  // namespace dashboard_test
}  // namespace kalvento::integrations::telemedicine
