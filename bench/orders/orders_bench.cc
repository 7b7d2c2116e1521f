// The office inbox under load: 50 clients, each on a keep-alive TLS
// connection of its own, ask GET /api/v1/orders (an inbox of 500 orders held
// in memory, which the route encodes for every request, the pharmacy's
// workflow and room configurations read from PostgreSQL) and, in the other
// block of each interleaved pair (bench/common/compare.h), its floor on the
// same server, listener, TLS and I/O threads without the API's handler
// chain: the same reads of the workflow and of the three rooms'
// configurations through the same repositories, then the bytes of the
// route's answer, kept from one answer and sent from where it is kept. The floor is the least work
// that returns the same answer from the same data: the difference is the inbox's own work over its
// rows. Printed: the median p50 and p99 of both and the median ratios with their spread. Nothing is
// asserted.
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
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/format/format.h"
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

// The floor: the reads the route makes, then the route's kept answer.
struct Floor {
  std::shared_ptr<domain::workflow::Reader> workflow;
  std::shared_ptr<domain::stations::RoomSettings> rooms;
  std::shared_ptr<const std::string> answer;

  void Serve(httpx::ResponseWriter& w, httpx::Request& r) {
    if (auto policy = domain::workflow::ReadWorkflow(r.context, kTenant, workflow.get()); !policy) {
      return httpapi::response::Error(w, apperr::Internal(policy.error()));
    }
    for (const auto room : {domain::stations::Room::kPickup, domain::stations::Room::kShipping,
                            domain::stations::Room::kOffice}) {
      if (auto config = rooms->Config(r.context, kTenant, room); !config) {
        return httpapi::response::Error(w, apperr::Internal(config.error()));
      }
    }
    httpapi::response::SharedJSON(w, 200, answer);
  }
};

struct Env {
  std::shared_ptr<store::postgres::Store> store;
  std::shared_ptr<Floor> floor = std::make_shared<Floor>();
  // What the served routes point at; declared before the API.
  std::unique_ptr<domain::orders::OfficeReader> office;
  std::unique_ptr<bench::ServedAPI> api;
};

// One block of a side: every client asks the route kRoundsPerClient times
// on its own kept-alive connection; the block's figure is the p99 in
// seconds.
bench::Side RouteSide(Env* env, std::string name, std::string route, int pct) {
  return bench::Side{.name = std::move(name), .measure = [env, route, pct] {
                       return bench::AskRoute(*env->api, route, kClients, kRoundsPerClient, pct);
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
  env.floor->workflow = std::make_shared<repository::settings::WorkflowSettings>(settings);
  env.floor->rooms = std::make_shared<domain::stations::RoomSettings>(stations);
  o.orders.workflow = env.floor->workflow;
  o.orders.room_config = env.floor->rooms;
  env.office = std::make_unique<Office>();
  o.orders.office = env.office.get();
  env.api = bench::ServeAPI(
      std::move(o), kTenant, kSignerKey, "orders_bench", nullptr,
      [floor = env.floor](httpx::ResponseWriter& w, httpx::Request& r) { floor->Serve(w, r); });
  if (env.api == nullptr) return false;
  auto answer = bench::AnswerOf(*env.api, "/api/v1/orders");
  if (!answer) {
    std::fprintf(stderr, "orders_bench: the inbox did not answer\n");
    return false;
  }
  env.floor->answer = std::make_shared<const std::string>(*std::move(answer));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return kalvento::bench::RunOnScratchSchema<Env>(
      argc, argv, "orders_bench", Setup,
      [](Env& env, const bench::Options& base) {
        for (const int pct : {50, 99}) {
          bench::Options o = base;
          o.name = format::Sprintf("OfficeInbox500/p%d-against-floor", pct);
          o.seconds = 0.01;  // two pairs a repetition
          o.peer_place += "; the server in this process, on the client's cores";
          bench::RegisterComparison(
              std::move(o),
              RouteSide(&env, format::Sprintf("inbox_p%d", pct), "/api/v1/orders", pct),
              RouteSide(&env, format::Sprintf("floor_p%d", pct),
                        std::string(bench::kFloorPrefix) + "inbox", pct));
        }
      },
      [](Env& env) {
        env.api.reset();
        if (env.store) errs::Discard(env.store->Close());
      });
}
