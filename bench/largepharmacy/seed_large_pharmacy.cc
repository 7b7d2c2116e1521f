// Writes the large pharmacy (seed.h) into a server's database, through the
// application's store with the server's master key, for the benchmarks that
// run the real server on it (never shipped):
//
//   seed-large-pharmacy --dsn URL --master-key-file FILE [--tenant demo]
//                       [--seed 1] [--scale 1] [--writers 8]
//                       [--data-refresh-minutes N]
//
// Prints what it wrote, kind by kind, with the time each took, then how many
// open orders the inbox lists and an order and a customer among them.
//
// --data-refresh-minutes first sets the pharmacy's data refresh interval (5
// to 60; seed_settings.h): a pharmacy's own installation reloads its office
// list from the shop at every pass, so the longest interval keeps the
// seeded list for up to an hour.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/runtime/open_store.h"
#include "bench/largepharmacy/seed.h"
#include "bench/largepharmacy/seed_settings.h"
#include "internal/kernel/config/config.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/startup/config.h"

namespace {

using namespace kalvento;  // NOLINT: a bench program

int Usage() {
  std::fprintf(stderr,
               "usage: seed-large-pharmacy --dsn URL --master-key-file FILE [--tenant ID] "
               "[--seed N] [--scale F] [--writers N] [--data-refresh-minutes N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dsn, key_file, tenant_text = "demo";
  std::uint64_t seed = 1;
  double scale = 1;
  int writers = 8;
  int refresh_minutes = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--dsn") {
      dsn = value;
    } else if (flag == "--master-key-file") {
      key_file = value;
    } else if (flag == "--tenant") {
      tenant_text = value;
    } else if (flag == "--seed") {
      seed = std::strtoull(value, nullptr, 10);
    } else if (flag == "--scale") {
      scale = std::atof(value);
    } else if (flag == "--writers") {
      writers = std::atoi(value);
    } else if (flag == "--data-refresh-minutes") {
      refresh_minutes = std::atoi(value);
      if (refresh_minutes < 5 || refresh_minutes > 60) return Usage();
    } else {
      return Usage();
    }
  }
  if (argc % 2 == 0 || dsn.empty() || key_file.empty() || scale <= 0) return Usage();
  auto pharmacy = tenant::ParseScope(tenant_text);
  if (!pharmacy) {
    std::fprintf(stderr, "seed-large-pharmacy: %s\n", pharmacy.error().Message().c_str());
    return 2;
  }
  std::ifstream in(key_file);
  std::stringstream text;
  text << in.rdbuf();
  std::string hex = text.str();
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
  auto key = encoding::DecodeHex(hex);
  if (!in || !key || key->size() != 32) {
    std::fprintf(stderr, "seed-large-pharmacy: %s holds no 32-byte key in hexadecimal\n",
                 key_file.c_str());
    return 2;
  }
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("seed-large-pharmacy-" + std::to_string(getpid()));
  config::Config inner;
  inner.database.dsn = dsn;
  inner.master_key = ossl::SecretBytes(*std::move(key));
  inner.data_dir = (scratch / "data").string();
  inner.log_dir = (scratch / "log").string();
  auto st = app::runtime::OpenStore(logx::Default(), app::startup::Config(std::move(inner)));
  if (!st) {
    std::fprintf(stderr, "seed-large-pharmacy: %s\n", st.error().Message().c_str());
    return 1;
  }
  bench::largepharmacy::SeedOptions options{
      .tenant = *pharmacy,
      .seed = seed,
      .sizes = bench::largepharmacy::Sizes{}.Scaled(scale),
      .now = clock::Now(),
      .release_key = "release-key-of-the-large-pharmacy-0123456789",
      .writers = writers,
      .progress = [](std::string_view kind, std::int64_t n, double seconds) {
        std::printf("seeded %lld %.*s in %.1f s\n", static_cast<long long>(n),
                    static_cast<int>(kind.size()), kind.data(), seconds);
        std::fflush(stdout);
      }};
  auto seeded = [&]() -> errs::Result<bench::largepharmacy::Seeded> {
    if (refresh_minutes > 0) {
      KV_TRY(bench::largepharmacy::SetDataRefreshInterval(ctx::Background(), **st, *pharmacy,
                                                          refresh_minutes));
      std::printf("data refresh every %d minutes\n", refresh_minutes);
      std::fflush(stdout);
    }
    return bench::largepharmacy::Seed(ctx::Background(), *st, options);
  }();
  errs::Discard((*st)->Close());
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  if (!seeded) {
    std::fprintf(stderr, "seed-large-pharmacy: %s\n", seeded.error().Message().c_str());
    return 1;
  }
  std::printf("inbox %lld open orders\n", static_cast<long long>(seeded->inbox_rows));
  std::printf("order %s, customer %s\n", seeded->some_order.c_str(),
              seeded->some_last_name.c_str());
  return 0;
}
