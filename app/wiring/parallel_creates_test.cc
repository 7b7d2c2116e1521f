// Creates sent by eight writers at once over a real listener, against the
// composition root's runtime on PostgreSQL: none answers 5xx, and every
// create that was acknowledged is there afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/wiring/served_runtime_test_support.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::app::wiring {
namespace {

constexpr int kWriters = 8;

struct CreateRoute {
  std::string_view name;
  std::string_view method;
  std::string_view path;
  // The body of writer w's request n.
  std::function<std::string(int w, int n)> body;
  int requests_per_writer;
  // The identifier an acknowledged create answers with.
  std::string_view id_member;
  // The listing that shows every created record, and where its ids are.
  std::string_view list_path;
  std::string_view list_member;
  // What no two acknowledged creates share (the identifier unless named).
  std::string_view unique_member = {};
  // Whether no create of a writer touches what another creates, so that
  // every one is taken.
  bool independent = true;
};

struct CreateOutcome {
  std::map<std::string, int> answers;  // status and fault code → count
  std::vector<std::string> created;
  std::vector<std::string> unique;
  std::vector<std::string> failures;  // the first few 5xx answers
};

// " code" of a fault envelope, "" for any other body.
std::string SpacedCodeOf(std::string_view body) {
  auto parsed = jsonx::Parse(body);
  const jsonx::Value* error = parsed ? parsed->Find("error") : nullptr;
  const jsonx::Value* code = error ? error->Find("code") : nullptr;
  return code && code->is_string() ? " " + code->text() : "";
}

class ParallelCreatesTest : public testing::ServedRuntimeTest {
 protected:
  CreateOutcome Hammer(const CreateRoute& route) {
    CreateOutcome outcome;
    sync::Mutex mu;
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        httpx::servertest::RawClient client(server_->port(), std::chrono::seconds(60));
        for (int n = 0; n < route.requests_per_writer; ++n) {
          const std::string body = route.body(w, n);
          std::string request = std::string(route.method) + " " + std::string(route.path) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie_ +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
          if (!client.Send(request)) break;
          const httpx::servertest::Answer a = httpx::servertest::ReadAnswer(client);
          std::string id, unique;
          if (a.status / 100 == 2) {
            auto parsed = jsonx::Parse(a.body);
            const jsonx::Value* v = parsed ? parsed->Find(route.id_member) : nullptr;
            if (v && v->is_string()) id = v->text();
            const jsonx::Value* u =
                route.unique_member.empty() ? v : parsed->Find(route.unique_member);
            if (u) unique = u->text();
          }
          sync::MutexLock lock(mu);
          ++outcome.answers[std::to_string(a.status) + SpacedCodeOf(a.body)];
          if (!id.empty()) outcome.created.push_back(id);
          if (!unique.empty()) outcome.unique.push_back(unique);
          if ((a.status >= 500 || a.status == 0) && outcome.failures.size() < 3) {
            outcome.failures.push_back(std::to_string(a.status) + " " + a.body);
          }
          if (!a.ok) break;
        }
      });
    }
    writers.clear();
    return outcome;
  }

  std::set<std::string> Listed(const CreateRoute& route) {
    std::set<std::string> ids;
    const httpx::servertest::Answer a = Ask("GET", route.list_path);
    EXPECT_EQ(a.status, 200) << a.body;
    auto parsed = jsonx::Parse(a.body);
    const jsonx::Value* items = parsed ? parsed->Find(route.list_member) : nullptr;
    if (!items || !items->is_array()) return ids;
    for (const jsonx::Value& item : items->array()) {
      if (const jsonx::Value* id = item.Find(route.id_member); id && id->is_string()) {
        ids.insert(id->text());
      }
    }
    return ids;
  }
};

TEST_F(ParallelCreatesTest, NoCreateAnswers5xxAndEveryAcknowledgedOneIsStored) {
  ASSERT_NO_FATAL_FAILURE(Serve({.config = RuntimeConfig(/*demo=*/true)}));
  ASSERT_NO_FATAL_FAILURE(SignInDemonstration());
  const auto named = [](std::string_view prefix) {
    return [prefix](int w, int n) {
      return std::string(prefix) + " " + std::to_string(w) + "-" + std::to_string(n);
    };
  };
  const auto product_type = [](std::string_view name) {
    return R"({"productName":")" + std::string(name) +
           R"(","kind":"flower","applicationRoute":"none","thc":"22",)"
           R"("correctionFactor":"1,0","fillWeightGrams":0.0005,"packageCount":10,)"
           R"("responsible":"Dr. Weber"})";
  };
  const std::vector<CreateRoute> routes = {
      {"consumables", "POST", "/api/v1/consumables",
       [named](int w, int n) { return R"({"name":")" + named("Beutel")(w, n) + R"("})"; }, 25, "id",
       "/api/v1/consumables", "items"},
      // 200 distinct names, none refused.
      {"product types of their own", "POST", "/api/v1/product-types",
       [&](int w, int n) { return product_type(named("Sorte")(w, n)); }, 25, "key",
       "/api/v1/product-types", "productTypes"},
      // Every writer creates the same product type again: each create
      // replaces the open one under the next document number.
      {"one product type", "POST", "/api/v1/product-types",
       [&](int, int) { return product_type("Bedrocan Flos"); }, 4, "key", "/api/v1/product-types",
       "productTypes", "sequence", false},
      // Runs of one charge share its counter.
      {"batch runs of one charge", "POST", "/api/v1/batch-production",
       [](int, int) {
         return std::string(R"({"productName":"Amnesia Haze","productKind":"flower",)"
                            R"("sourceBatch":"AB12","fillWeightMg":5000,"packageCount":1,)"
                            R"("operator":"Petra"})");
       },
       4, "batchNumber", "/api/v1/batch-production", "items"},
  };
  for (const CreateRoute& route : routes) {
    SCOPED_TRACE(route.name);
    const CreateOutcome outcome = Hammer(route);
    std::string seen;
    for (const auto& [answer, count] : outcome.answers) {
      seen += " " + std::to_string(count) + "×" + answer;
      const int status = std::atoi(answer.c_str());
      EXPECT_LT(status, 500) << count << " answers";
      EXPECT_NE(status, 0) << count << " requests got no answer";
      // Creates that do not touch each other's records are all taken.
      if (route.independent) {
        EXPECT_EQ(status / 100, 2) << count << "×" << answer;
      }
    }
    for (const std::string& failure : outcome.failures) ADD_FAILURE() << failure;
    std::printf("%s: %d writers:%s\n", std::string(route.name).c_str(), kWriters, seen.c_str());
    const std::set<std::string> listed = Listed(route);
    for (const std::string& id : outcome.created) EXPECT_TRUE(listed.contains(id)) << id;
    EXPECT_EQ(outcome.unique.size(), outcome.created.size());
    EXPECT_EQ(std::set<std::string>(outcome.unique.begin(), outcome.unique.end()).size(),
              outcome.unique.size())
        << "a number handed out twice";
  }
}

}  // namespace
}  // namespace kalvento::app::wiring
