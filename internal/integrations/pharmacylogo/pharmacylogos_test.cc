#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/integrations/pharmacylogo/pharmacylogo.h"
#include "internal/integrations/pharmacylogo/pharmacylogo_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::pharmacylogo {
namespace pharmacylogos_test {

using StoredLogo = repository::settings::Logo;

// The settings in memory, with faults on demand.
// The settings in memory, with faults on demand. The fields are set before
// use; `stored` changes under the lock while logos are in use.
class MemorySettings final : public LogoStore, public LogoURLSource {
 public:
  errs::Result<std::optional<StoredLogo>> Logo(const ctx::Context&, const tenant::ID&) override {
    if (read_error) return errs::Fail(read_error);
    sync::MutexLock lock(mu_);
    return stored;
  }
  errs::Result<void> SaveLogo(const ctx::Context&, const tenant::ID&,
                              const repository::settings::Logo& logo) override {
    if (save_error) return errs::Fail(save_error);
    sync::MutexLock lock(mu_);
    stored = logo;
    return {};
  }
  errs::Result<std::string> LogoURL(const ctx::Context&, const tenant::ID&) override {
    if (url_error) return errs::Fail(url_error);
    url_reads.fetch_add(1);
    return url;
  }

  std::atomic<int> url_reads = 0;

  std::string url;
  std::optional<StoredLogo> stored;
  errs::Error read_error, save_error, url_error;

 private:
  sync::Mutex mu_;
};

const clock::Instant kNow = clock::Instant(std::chrono::seconds(1'800'000'000));
const tenant::ID& Pharmacy() {
  static const tenant::ID* id = new tenant::ID(tenant::MustParse("apotheke-1"));
  return *id;
}

// A fetch that serves `image` for any URL and records the URLs asked for.
struct CountingFetch {
  imagefetch::Image image{fixtures::RealPNG(), "image/png"};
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

// Through a real HTTPS server: the parameters and case of the media type
// are dropped before the logo is stored.
TEST(PharmacyLogosTest, RefreshStoresTheFetchedImage) {
  const std::string body = fixtures::RealPNG();
  httpx::clienttest::Server server(
      {.tls = &fixtures::Certs()}, [&](const httpx::clienttest::Received&) {
        return httpx::clienttest::Reply{
            httpx::clienttest::Response(200, {{"Content-Type", "IMAGE/PNG; x=y"}}, body)};
      });
  const imagefetch::Fetcher fetcher = fixtures::LoopbackFetcher();
  MemorySettings settings;
  const std::string url = fixtures::ServerURL(server, "/logo.png");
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
    // The route names the setting to fix.
    const std::optional<apperr::Error> route = apperr::From(LogoFault(logo.error()));
    ASSERT_TRUE(route);
    EXPECT_EQ(route->code().String(), "validation.required");
    ASSERT_TRUE(route->params());
    EXPECT_EQ(std::get<std::string>(*route->params()->Find("field")), "pharmacy.logoUrl");
  }
}

TEST(PharmacyLogosTest, EnsureCurrentFetchesOnlyForANewURL) {
  const StoredLogo old{.content_type = "image/png",
                       .body = fixtures::RealPNG(),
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

// A manual refresh holds its lock while it fetches: a background pass that
// starts meanwhile waits, then finds the fresh logo and fetches nothing.
TEST(PharmacyLogosTest, RefreshAndEnsureCurrentDoNotOverlap) {
  MemorySettings settings;
  settings.url = "https://logo.example/a.png";
  std::atomic<int> fetches = 0;
  std::latch inside(1), release(1);
  PharmacyLogos logos(
      settings, settings,
      [&](const ctx::Context&, std::string_view) -> errs::Result<imagefetch::Image> {
        if (fetches.fetch_add(1) == 0) {
          inside.count_down();
          release.wait();
        }
        return imagefetch::Image{fixtures::RealPNG(), "image/png"};
      });
  errs::Result<StoredLogo> refreshed = errs::Fail(errs::New("not run"));
  errs::Result<void> ensured = errs::Fail(errs::New("not run"));
  {
    std::jthread manual([&] { refreshed = logos.Refresh(ctx::Background(), Pharmacy()); });
    inside.wait();
    std::jthread pass([&] { ensured = logos.EnsureCurrent(ctx::Background(), Pharmacy()); });
    // The pass must not get as far as reading the URL while the fetch runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(settings.url_reads.load(), 1);
    release.count_down();
  }
  ASSERT_TRUE(refreshed) << refreshed.error().Message();
  ASSERT_TRUE(ensured) << ensured.error().Message();
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(settings.url_reads.load(), 2);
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
      .content_type = "image/png", .body = fixtures::RealPNG(), .source_url = "https://l/a.png"};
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
}  // namespace kalvento::pharmacylogo
