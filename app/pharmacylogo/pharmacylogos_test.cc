#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/pharmacylogo/pharmacylogo.h"
#include "internal/apperr/apperr.h"
#include "internal/platform/httpx/clienttest/clienttest.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/png/png.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::app::pharmacylogo {
namespace pharmacylogos_test {

using StoredLogo = repository::settings::Logo;

// The settings in memory, with faults on demand.
class MemorySettings final : public LogoStore, public LogoURLSource {
 public:
  errs::Result<std::optional<StoredLogo>> Logo(const ctx::Context&, const tenant::ID&) override {
    if (read_error) return errs::Fail(read_error);
    return stored;
  }
  errs::Result<void> SaveLogo(const ctx::Context&, const tenant::ID&,
                              const repository::settings::Logo& logo) override {
    if (save_error) return errs::Fail(save_error);
    stored = logo;
    return {};
  }
  errs::Result<std::string> LogoURL(const ctx::Context&, const tenant::ID&) override {
    if (url_error) return errs::Fail(url_error);
    return url;
  }

  std::string url;
  std::optional<StoredLogo> stored;
  errs::Error read_error, save_error, url_error;
};

const clock::Instant kNow = clock::Instant(std::chrono::seconds(1'800'000'000));
const tenant::ID& Pharmacy() {
  static const tenant::ID* id = new tenant::ID(tenant::MustParse("apotheke-1"));
  return *id;
}

std::string RealPNG() {
  png::Image image = png::NewImage(2, 1);
  image.pix = {255, 0, 0, 255, 0, 0, 255, 128};
  return png::Encode(image);
}

// A fetch that serves `image` for any URL and records the URLs asked for.
struct CountingFetch {
  imagefetch::Image image{RealPNG(), "image/png"};
  errs::Error error;
  std::vector<std::string> urls;

  FetchFunc Func() {
    return [this](const ctx::Context&, std::string_view url) -> errs::Result<imagefetch::Image> {
      urls.emplace_back(url);
      if (error) return errs::Fail(error);
      return image;
    };
  }
};

const httpx::clienttest::Certificates& Certs() {
  static const auto* certs =
      new httpx::clienttest::Certificates(httpx::clienttest::MakeCertificates({"127.0.0.1"}));
  return *certs;
}

// Through a real HTTPS server: the parameters and case of the media type
// are dropped before the logo is stored.
TEST(PharmacyLogosTest, RefreshStoresTheFetchedImage) {
  const std::string body = RealPNG();
  httpx::clienttest::Server server({.tls = &Certs()}, [&](const httpx::clienttest::Received&) {
    return httpx::clienttest::Reply{
        httpx::clienttest::Response(200, {{"Content-Type", "IMAGE/PNG; x=y"}}, body)};
  });
  const netaddr::Addr loopback = netaddr::Parse("127.0.0.1").first;
  const imagefetch::Fetcher fetcher(transport::Transport::New(
      nullptr, [loopback](const netaddr::Addr& ip) { return ip == loopback; },
      *httpx::CertPool::FromPEM(Certs().ca_pem)));
  MemorySettings settings;
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/logo.png";
  settings.url = "  " + url + "\n";
  PharmacyLogos logos(
      settings, settings,
      [&](const ctx::Context& c, std::string_view u) { return fetcher.Fetch(c, u); },
      [] { return kNow; });

  auto logo = logos.Refresh(ctx::Background(), Pharmacy());
  ASSERT_TRUE(logo) << logo.error().Message();
  const StoredLogo want{
      .content_type = "image/png", .body = body, .source_url = url, .fetched_at = kNow};
  EXPECT_EQ(*logo, want);
  EXPECT_EQ(settings.stored, want);
  auto current = logos.Current(ctx::Background(), Pharmacy());
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, want);
}

TEST(PharmacyLogosTest, RefreshFailures) {
  const errs::Error fetch_error = errs::New("fetch failed");
  const errs::Error save_error = errs::New("save failed");
  struct Case {
    const char* name;
    std::string url;
    errs::Error fetch, save;
    std::string_view code;  // the fault, or empty
    errs::Error want;       // else the error itself
    std::size_t fetches;
  };
  const Case cases[] = {
      {"empty url", " \t", {}, {}, "validation.required", {}, 0},
      {"fetch fails", "https://logo.example/a.png", fetch_error, {}, "", fetch_error, 1},
      {"store fails", "https://logo.example/a.png", {}, save_error, "", save_error, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MemorySettings settings;
    settings.url = tc.url;
    settings.save_error = tc.save;
    CountingFetch fetch;
    fetch.error = tc.fetch;
    PharmacyLogos logos(settings, settings, fetch.Func());
    auto logo = logos.Refresh(ctx::Background(), Pharmacy());
    ASSERT_FALSE(logo);
    EXPECT_EQ(fetch.urls.size(), tc.fetches);
    EXPECT_FALSE(settings.stored);
    if (tc.code.empty()) {
      EXPECT_EQ(logo.error().Message(), tc.want.Message());
      continue;
    }
    const std::optional<apperr::Error> fault = apperr::From(logo.error());
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code().String(), tc.code);
    ASSERT_TRUE(fault->params());
    EXPECT_EQ(std::get<std::string>(*fault->params()->Find("field")), "pharmacy.logoUrl");
    // The route answers the code alone.
    const std::optional<apperr::Error> route = apperr::From(LogoFault(logo.error()));
    ASSERT_TRUE(route);
    EXPECT_EQ(route->code().String(), "validation.required");
    EXPECT_FALSE(route->params());
  }
}

TEST(PharmacyLogosTest, EnsureCurrentFetchesOnlyForANewURL) {
  const StoredLogo old{.content_type = "image/png",
                       .body = RealPNG(),
                       .source_url = "https://logo.example/a.png",
                       .fetched_at = kNow - std::chrono::hours(24)};
  StoredLogo empty = old;
  empty.body.clear();
  const errs::Error read_error = errs::New("read failed");
  struct Case {
    const char* name;
    std::string url;
    std::optional<StoredLogo> stored;
    errs::Error url_error, read_error;
    bool fetched;
    bool fails;
  };
  const Case cases[] = {
      {"unchanged url", " https://logo.example/a.png ", old, {}, {}, false, false},
      {"url changed", "https://logo.example/b.png", old, {}, {}, true, false},
      {"nothing stored", "https://logo.example/a.png", std::nullopt, {}, {}, true, false},
      {"stored body empty", "https://logo.example/a.png", empty, {}, {}, true, false},
      {"no url", "  ", std::nullopt, {}, {}, false, false},
      {"url unreadable", "", old, read_error, {}, false, true},
      {"logo unreadable", "https://logo.example/b.png", old, {}, read_error, false, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MemorySettings settings;
    settings.url = tc.url;
    settings.stored = tc.stored;
    settings.url_error = tc.url_error;
    settings.read_error = tc.read_error;
    CountingFetch fetch;
    PharmacyLogos logos(settings, settings, fetch.Func(), [] { return kNow; });
    auto done = logos.EnsureCurrent(ctx::Background(), Pharmacy());
    EXPECT_EQ(!done, tc.fails);
    if (!tc.fetched) {
      EXPECT_TRUE(fetch.urls.empty());
      EXPECT_EQ(settings.stored, tc.stored);
      continue;
    }
    const std::string trimmed(textfold::TrimSpace(tc.url));
    EXPECT_EQ(fetch.urls, std::vector<std::string>{trimmed});
    ASSERT_TRUE(settings.stored);
    EXPECT_EQ(settings.stored->source_url, trimmed);
    EXPECT_EQ(settings.stored->fetched_at, kNow);
  }
}

TEST(PharmacyLogosTest, LabelLogoUsesOnlyAStoredPNG) {
  struct Case {
    const char* name;
    std::optional<StoredLogo> stored;
    errs::Error read_error;
    bool logo;
    std::string logged;  // the one line expected, or empty for none
  };
  const StoredLogo png{
      .content_type = "image/png", .body = RealPNG(), .source_url = "https://l/a.png"};
  StoredLogo jpeg = png;
  jpeg.content_type = "image/jpeg";
  jpeg.body = "\xFF\xD8\xFF\xE0";
  StoredLogo broken = png;
  broken.body = png.body.substr(0, png.body.size() - 5);
  const Case cases[] = {
      {"png", png, {}, true, ""},
      {"nothing stored", std::nullopt, {}, false, ""},
      {"jpeg", jpeg, {}, false, ""},
      {"broken png",
       broken,
       {},
       false,
       "level=WARN msg=\"app: the stored pharmacy logo is not usable\" tenant=apotheke-1 "
       "source=https://l/a.png error="},
      {"unreadable", png, errs::New("db down"), false,
       "level=ERROR msg=\"app: the pharmacy logo could not be read\" tenant=apotheke-1 "
       "error=\"db down\""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MemorySettings settings;
    settings.stored = tc.stored;
    settings.read_error = tc.read_error;
    auto capture = std::make_shared<logx::CaptureHandler>();
    CountingFetch fetch;
    PharmacyLogos logos(settings, settings, fetch.Func(), nullptr, logx::Logger(capture));
    const auto logo = logos.LabelLogo(ctx::Background(), Pharmacy());
    EXPECT_EQ(logo.has_value(), tc.logo);
    if (logo) {
      EXPECT_EQ(logo->width, 2);
      EXPECT_EQ(logo->height, 1);
      EXPECT_EQ(logo->rgb, std::string("\xFF\0\0\0\0\xFF", 6));
      EXPECT_EQ(logo->alpha, std::string("\xFF\x80", 2));
    }
    const std::vector<std::string> lines = capture->Lines();
    if (tc.logged.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with(tc.logged)) << lines[0];
    }
    EXPECT_TRUE(fetch.urls.empty());
  }
}

}  // namespace pharmacylogos_test
}  // namespace kalvento::app::pharmacylogo
