// The office inbox under load: 50 clients, each on a keep-alive TLS
// connection of its own, ask GET /api/v1/orders (an inbox of 500 orders, the
// pharmacy's workflow and room configurations read from PostgreSQL) and, in
// the other block of each interleaved pair (bench/common/compare.h), GET
// /api/v1/health on the same server. Printed: the median p99 of both and the
// median ratio of the p99s with its spread. Nothing is asserted.
//
//   KALVENTO_TEST_DATABASE_URL=postgres://... orders_bench
//
// Works in a schema of its own, dropped at the end. Without the variable it
// reports that it skips and exits successfully.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_store.h"
#include "bench/common/gbench.h"
#include "bench/common/served_api.h"
#include "bench/scratch_main.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/settings/service.h"
#include "internal/domain/stations/room_config.h"
#include "internal/httpapi/chain/server.h"
#include "internal/httpapi/httpapi.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/logx/handler.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/stations/repository.h"
#include "internal/store/sealing/store_cipher.h"
#include "internal/webui/tree.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library
namespace ord = domain::orders;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 500;
constexpr int kClients = 50;
constexpr int kRoundsPerClient = 20;
constexpr std::string_view kSignerKey = "0123456789abcdef0123456789abcdef";

const tenant::ID kTenant = tenant::MustParse("bench");

class Office final : public ord::OfficeReader {
 public:
  Office() {
    const clock::Instant now = clock::Now();
    for (int i = 0; i < kRows; ++i) {
      ord::OfficeRow r;
      r.number = ord::ParseOrderNumber("B-" + std::to_string(100000 + i)).value();
      r.shop_id = "shop-" + std::to_string(i);
      r.status = ord::Status(static_cast<std::uint8_t>(1 + i % 6));
      r.payment = ord::PaymentStatus(static_cast<std::uint8_t>(1 + i % 5));
      r.prescription = ord::PrescriptionStatus(static_cast<std::uint8_t>(1 + i % 3));
      r.channel = ord::Channel(static_cast<std::uint8_t>(1 + i % 3));
      r.delivery_method = i % 2 == 0 ? "DHL" : "Abholung";
      r.created_at = now - std::chrono::hours(i % 400);
      r.first_name = "Kundin";
      r.last_name = std::to_string(i);
      r.city = "Berlin";
      r.value = 42.5 + i;
      r.value_known = true;
      r.delivery = i % 2 == 0 ? "standard" : "pickup";
      rows_.push_back(std::move(r));
    }
  }
  errs::Result<std::vector<ord::OfficeRow>> OfficeOrders(const ctx::Context&, const tenant::ID&,
                                                         clock::Instant,
                                                         const ord::OfficeFilter&) override {
    return rows_;
  }

 private:
  std::vector<ord::OfficeRow> rows_;
};

struct Env {
  std::shared_ptr<store::postgres::Store> store;
  // What the served routes point at; declared before the API.
  std::unique_ptr<domain::orders::OfficeReader> office;
  std::unique_ptr<bench::ServedAPI> api;
};

// One block of a side: every client asks the route kRoundsPerClient times
// on its own kept-alive connection; the block's figure is the p99 in
// seconds.
bench::Side RouteSide(Env* env, std::string name, std::string route) {
  return bench::Side{.name = std::move(name), .measure = [env, route] {
                       return bench::AskRoute(*env->api, route, kClients, kRoundsPerClient, 99);
                     }};
}

bool Setup(Env& env, const std::string& url, const std::string& schema) {
  const ctx::Context c = ctx::Background();
  auto config = bench::CreateScratchSchema(url, schema);
  if (!config) return false;
  auto cipher = store::sealing::NewStoreCipher(std::string(32, 'o'));
  if (!cipher) return false;
  env.store =
      bench::NewBareStore(*config, std::shared_ptr<const store::Cipher>(std::move(*cipher)));
  if (!env.store) return false;
  if (auto migrated = env.store->Migrate(c); !migrated) {
    std::fprintf(stderr, "orders_bench: migrate: %s\n", migrated.error().Message().c_str());
    return false;
  }
  auto settings_repo = std::make_shared<repository::settings::Repository>(*env.store);
  auto settings = std::make_shared<domain::settings::Service>(
      std::make_shared<repository::settings::ServiceStore>(settings_repo));
  auto stations = std::make_shared<repository::stations::Repository>(*env.store);
  httpapi::Options o;
  o.orders.workflow = std::make_shared<repository::settings::WorkflowSettings>(settings);
  o.orders.room_config = std::make_shared<domain::stations::RoomSettings>(stations);
  env.office = std::make_unique<Office>();
  o.orders.office = env.office.get();
  env.api = bench::ServeAPI(std::move(o), kTenant, kSignerKey, "orders_bench");
  return env.api != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  return kalvento::bench::RunOnScratchSchema<Env>(
      argc, argv, "orders_bench", Setup,
      [](Env& env, const bench::Options& base) {
        bench::Options o = base;
        o.name = "OfficeInbox500/against-health";
        o.seconds = 0.01;  // two pairs a repetition
        o.peer_place += "; the server in this process, on the client's cores";
        bench::RegisterComparison(std::move(o), RouteSide(&env, "inbox_p99", "/api/v1/orders"),
                                  RouteSide(&env, "health_p99", "/api/v1/health"));
      },
      [](Env& env) {
        env.api.reset();
        if (env.store) errs::Discard(env.store->Close());
      });
}
