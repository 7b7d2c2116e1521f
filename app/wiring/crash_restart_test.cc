// The server program killed with SIGKILL while it records weighings,
// releases protocols and batch runs, creates a batch run, buys a label and
// writes a status to the shop (at a random moment, and at the step between
// the shop taking a write and the server hearing its answer), and started
// again on the same database: every effect it acknowledged is there, none
// is there twice (the repeated requests finish what the kill left undone,
// or are refused), and the journal's chain verifies. The installation is
// set up as a pharmacy's own, against the stand-ins, by the runtime in
// this process; the server then runs as a child process of the test on
// the same database and folders. KALVENTO_TEST_CRASH_RUNS sets how many
// random kills (default 3, at most 7). Each run prints what it counted.
// The kills at named steps run the test build of the program
// (kalvento-server-killable), which ends itself at the step it is given.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/wiring/resilience_test_support.h"
#include "internal/platform/jsonx/value.h"

extern char** environ;

namespace kalvento::app::wiring::crash_restart {
namespace {

using httpx::servertest::RunCommand;
using wiring::testing::OrderPath;
using wiring::testing::Parsed;

// The server program beside this test's build folder.
std::string ServerProgram() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path().parent_path() / "cmd" / "kalvento-server-native" /
          "kalvento-server-native")
      .string();
}

// The in-process runtime's master key ("k" 32 times) in hex.
std::string MasterKeyHex() {
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "6b";
  return hex;
}

int FreePort() {
  httpx::ServerOptions options;
  options.handler = [](httpx::ResponseWriter&, httpx::Request&) {};
  httpx::servertest::TestServer probe(std::move(options));
  return probe.port();
}

// What the journal holds of one order: its revisions and releases.
struct Filed {
  int revisions = 0;
  int releases = 0;
};

// The test build of the server program that ends itself at a named step.
std::string KillableProgram() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path().parent_path() / "cmd" / "cmdtest" /
          "kalvento-server-killable" / "kalvento-server-killable")
      .string();
}

class CrashRestartTest : public wiring::testing::ResilienceRigTest {
 protected:
  void TearDown() override {
    Kill();
    ResilienceRigTest::TearDown();
  }

  // Starts the server program on the installation's database and folders;
  // with a kill step, its test build armed at that step.
  void Start(const std::string& kill_step = "") {
    std::vector<std::string> env = {
        "KALVENTO_ENV=development",
        "KALVENTO_DB_DSN=" + URL(),
        "KALVENTO_MASTER_KEY=" + MasterKeyHex(),
        "KALVENTO_DATA_DIR=" + dir_.Join("data"),
        "KALVENTO_LOG_DIR=" + dir_.Join("log"),
        "KALVENTO_CONFIG_DIR=" + dir_.Join("config"),
        "KALVENTO_LISTEN_ADDRESS=127.0.0.1:" + std::to_string(port_),
        "KALVENTO_PUBLIC_ORIGIN=" + Origin(),
        "KALVENTO_PRINTING_MODE=simulated",
        "KALVENTO_QES_STATION=simulated",
        "KALVENTO_CARRIER=partner-api",
        "KALVENTO_STAND_IN_ROOTS_FILE=" + dir_.Join("roots.pem"),
        "KALVENTO_STAND_IN_ACCOUNT_KEYS=" + stand_ins_.AccountKeys(),
        "KALVENTO_SYNC_URL=" + stand_ins_.sync().Origin(),
        "HOME=" + dir_.Join("home"),
        "PATH=/usr/bin:/bin",
    };
    if (!kill_step.empty()) env.push_back("KALVENTO_TEST_KILL_STEP=" + kill_step);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = kill_step.empty() ? ServerProgram() : KillableProgram();
    std::vector<char*> argv = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_.Join("server.out");
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << program;
    for (int i = 0; i < 600; ++i) {
      if (Curl("GET", "/api/v1/info").starts_with("200")) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FAIL() << "the server did not start: "
           << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  }

  // Ends the server program with the signal (SIGKILL unless told) and
  // waits for its end.
  void Kill(int signal = SIGKILL) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  std::string Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // The session token the jar holds; empty when none.
  std::string Token() const {
    std::ifstream in(dir_.Join("jar"));
    std::string line, token;
    while (std::getline(in, line)) {
      const std::size_t name = line.find("\tkalvento_session\t");
      if (name != std::string::npos) token = line.substr(name + 18);
    }
    return token;
  }

  // "<status> <body>" of one request with curl, with the session of the
  // jar; a sign-in stores its session there.
  std::string Curl(const std::string& method, const std::string& path,
                   const std::string& body = "") {
    const std::string jar = dir_.Join("jar");
    std::string command = "curl -sS --max-time 20 --cacert '" + dir_.Join("data/tls/ca.pem") +
                          "' -b '" + jar + "'" +
                          (path == "/api/v1/auth/login" ? " -c '" + jar + "'" : "") + " -X " +
                          method + " -w ' %{http_code}'";
    if (!body.empty()) command += " -H 'Content-Type: application/json' --data '" + body + "'";
    command += " '" + Origin() + path + "'";
    const httpx::servertest::CommandResult r = RunCommand(command);
    const std::size_t cut = r.output.rfind(' ');
    if (cut == std::string::npos) return "000 " + r.output;
    return r.output.substr(cut + 1) + " " + r.output.substr(0, cut);
  }

  // The in-process runtime leaves the installation to the server program,
  // which is started, signed in to and has read the shop's orders.
  void HandOver() {
    std::ofstream(dir_.Join("roots.pem")) << stand_ins_.RootsPEM();
    client_.reset();
    server_.reset();
    ASSERT_TRUE(built_->runtime->Close());
    built_.reset();
    port_ = FreePort();
    ASSERT_NO_FATAL_FAILURE(Restart());
  }
  // What the server program wrote to its console, for a failure's message.
  std::string ServerOutput() {
    std::ifstream in(dir_.Join("server.out"));
    std::stringstream out;
    out << in.rdbuf();
    return "\nthe server program's output:\n" + out.str();
  }
  void Restart(const std::string& kill_step = "") {
    ASSERT_NO_FATAL_FAILURE(Start(kill_step));
    const std::string login = Curl("POST", "/api/v1/auth/login", stand_ins_.SignInBody());
    ASSERT_TRUE(login.starts_with("200")) << login;
    const std::string refreshed = Curl("POST", "/api/v1/data-freshness/refresh");
    ASSERT_TRUE(refreshed.starts_with("204")) << refreshed << ServerOutput();
  }

  // The inbox row of the order, as the server program lists it; empty when
  // the inbox does not list it.
  std::string InboxRow(const std::string& order) {
    const std::string inbox = Curl("GET", "/api/v1/orders");
    const std::size_t row = inbox.find(R"("orderNumber":")" + order + "\"");
    if (row == std::string::npos) return "";
    return inbox.substr(row, inbox.find('}', row) - row);
  }

  // Kills the server program once the shop platform has taken a write to
  // the path and holds its answer back.
  void KillOnceTaken(const std::string& path, std::string_view method) {
    for (int i = 0; i < 2000; ++i) {
      for (const auto& r : stand_ins_.platform().RequestsTo(path)) {
        if (r.method == method) return Kill();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the platform saw no write to " << path;
    Kill();
  }

  // The order's protocol as the server program lists it.
  Filed Protocol(const std::string& order) {
    Filed f;
    const jsonx::Value history =
        Parsed(Curl("GET", "/api/v1/protocols/" + OrderPath(order)).substr(4));
    if (const jsonx::Value* revisions = history.Find("revisions")) {
      for (const jsonx::Value& rev : revisions->array()) {
        ++f.revisions;
        f.releases += rev.Find("release") != nullptr && !rev.Find("release")->is_null();
      }
    }
    return f;
  }

  bool ChainVerifies() {
    const jsonx::Value chain = Parsed(Curl("GET", "/api/v1/protocol-chain").substr(4));
    return chain.Find("valid") != nullptr && chain.Find("valid")->bool_value();
  }

  // The server program replaced by its test build armed at the step, the
  // request sent and the build's end at that step awaited; then the product
  // program started again on the same database. The request's answer, "000"
  // and curl's words when none came.
  std::string KillAt(const std::string& step, const std::function<std::string()>& request) {
    Kill();
    Restart(step);
    if (HasFatalFailure()) return "";
    std::string answer;
    {
      std::jthread caller([&] { answer = request(); });
      bool ended = false;
      for (int i = 0; i < 6000 && !ended; ++i) {
        int status = 0;
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (ended) {
        pid_ = 0;
      } else {
        ADD_FAILURE() << "the request did not reach the step " << step;
        Kill();
      }
    }
    Restart();
    return answer;
  }

  int port_ = 0;
  pid_t pid_ = 0;
};

// "201", "409 weighing.already_recorded", "none" for no answer.
std::string Said(const std::string& answer) {
  if (answer.starts_with("000")) return "none";
  const std::string code = wiring::testing::FaultCode(answer.substr(4));
  return answer.substr(0, 3) + (code.empty() ? "" : " " + code);
}

TEST_F(CrashRestartTest, AcknowledgedEffectsSurviveAKill) {
  int runs = 3;
  if (const char* n = std::getenv("KALVENTO_TEST_CRASH_RUNS"); n != nullptr && std::atoi(n) > 0) {
    runs = std::atoi(n);
  }
  // Confirmed, paid orders with an accepted prescription, four a run.
  const std::vector<std::string> confirmed = {
      "DEMO-ORDER-002-[TEST]", "DEMO-ORDER-003-[TEST]", "DEMO-ORDER-012-[TEST]",
      "DEMO-ORDER-013-[TEST]", "DEMO-ORDER-014-[TEST]", "DEMO-ORDER-015-[TEST]",
      "DEMO-ORDER-026-[TEST]", "DEMO-ORDER-027-[TEST]", "DEMO-ORDER-028-[TEST]",
      "DEMO-ORDER-029-[TEST]", "DEMO-ORDER-040-[TEST]", "DEMO-ORDER-041-[TEST]",
      "DEMO-ORDER-042-[TEST]", "DEMO-ORDER-043-[TEST]", "DEMO-ORDER-054-[TEST]",
      "DEMO-ORDER-055-[TEST]", "DEMO-ORDER-056-[TEST]", "DEMO-ORDER-057-[TEST]",
      "DEMO-ORDER-068-[TEST]", "DEMO-ORDER-069-[TEST]", "DEMO-ORDER-070-[TEST]",
      "DEMO-ORDER-071-[TEST]", "DEMO-ORDER-082-[TEST]", "DEMO-ORDER-083-[TEST]",
      "DEMO-ORDER-084-[TEST]", "DEMO-ORDER-085-[TEST]", "DEMO-ORDER-096-[TEST]",
      "DEMO-ORDER-097-[TEST]", "DEMO-ORDER-098-[TEST]", "DEMO-ORDER-099-[TEST]"};
  constexpr std::size_t kPerRun = 4;
  // Orders that go by DHL, for the labels, and orders in process, for the
  // status written to the shop.
  const std::vector<std::string> kLabelOrders = {"DEMO-ORDER-008-[TEST]", "DEMO-ORDER-017-[TEST]",
                                                 "DEMO-ORDER-031-[TEST]", "DEMO-ORDER-059-[TEST]",
                                                 "DEMO-ORDER-073-[TEST]", "DEMO-ORDER-101-[TEST]",
                                                 "DEMO-ORDER-016-[TEST]"};
  const std::vector<std::string> kStatusOrders = {"DEMO-ORDER-004-[TEST]", "DEMO-ORDER-030-[TEST]",
                                                  "DEMO-ORDER-044-[TEST]", "DEMO-ORDER-058-[TEST]",
                                                  "DEMO-ORDER-072-[TEST]", "DEMO-ORDER-086-[TEST]",
                                                  "DEMO-ORDER-100-[TEST]"};
  runs = std::min<int>(runs, static_cast<int>(confirmed.size() / kPerRun));

  ASSERT_NO_FATAL_FAILURE(StartPharmacy());
  std::map<std::string, std::string> weighings;
  for (int r = 0; r < runs; ++r) {
    for (std::size_t k = 0; k < kPerRun; ++k) {
      const std::string& order = confirmed[r * kPerRun + k];
      weighings[order] =
          Weighing(order, R"("confirmedAgeMs":1000,"source":"manual","stability":"stable")");
    }
  }
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(HandOver());

  const auto filed = [&](const std::string& order) { return Protocol(order); };

  std::mt19937 random(std::random_device{}());
  std::map<std::string, bool> acknowledged;  // weighed orders → acknowledged
  std::map<std::string, bool> released;      // released orders → acknowledged
  std::vector<std::string> recorded;         // filed and not yet asked to release
  int kills = 0;
  std::string batch;  // the last run's batch run, weighed
  for (int r = 0; r < runs; ++r) {
    // The run's weighings and the releases of what the last run filed, all
    // at once; the kill comes at a random moment among them.
    std::vector<std::string> weigh(confirmed.begin() + r * kPerRun,
                                   confirmed.begin() + (r + 1) * kPerRun);
    std::vector<std::string> release = recorded;
    recorded.clear();
    std::vector<std::string> answers(weigh.size() + release.size());
    // Beside them a label, a status written to the shop, a batch run of its
    // own charge and the release of the last run's batch run.
    const std::string label_order = kLabelOrders[r];
    const std::string status_order = kStatusOrders[r];
    const std::string charge = "CR" + std::to_string(r + 1);
    const std::string batch_release = batch;
    std::string label_answer, status_answer, create_answer, batch_answer;
    const int delay_ms = std::uniform_int_distribution<int>(0, 60)(random);
    {
      std::vector<std::jthread> callers;
      for (std::size_t i = 0; i < weigh.size(); ++i) {
        callers.emplace_back(
            [&, i] { answers[i] = Curl("POST", "/api/v1/scan/weight", weighings[weigh[i]]); });
      }
      for (std::size_t i = 0; i < release.size(); ++i) {
        callers.emplace_back([&, i] {
          answers[weigh.size() + i] =
              Curl("POST", "/api/v1/protocols/releases",
                   R"({"orderNumbers":[")" + release[i] + R"("],"password":")" +
                       std::string(apptest::kLivePassword) + R"("})");
        });
      }
      callers.emplace_back([&] {
        label_answer =
            Curl("POST", "/api/v1/shipping/labels", R"({"orderNumber":")" + label_order + R"("})");
      });
      callers.emplace_back([&] {
        status_answer = Curl("POST", "/api/v1/orders/status",
                             R"({"room":"batch-print","orderNumber":")" + status_order +
                                 R"(","status":"manufactured"})");
      });
      callers.emplace_back([&] {
        create_answer =
            Curl("POST", "/api/v1/batch-production",
                 R"({"productName":"Amnesia Haze","productKind":"flower",)"
                 R"("sourceBatch":")" +
                     charge + R"(","fillWeightMg":5000,"packageCount":10,"operator":"Petra"})");
      });
      if (!batch_release.empty()) {
        callers.emplace_back([&] {
          batch_answer = Curl("POST", "/api/v1/batch-production/" + batch_release + "/release",
                              R"({"password":")" + std::string(apptest::kLivePassword) + R"("})");
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      Kill();
      ++kills;
    }
    int weighed_ack = 0;
    int released_ack = 0;
    for (std::size_t i = 0; i < weigh.size(); ++i) {
      acknowledged[weigh[i]] = answers[i].starts_with("201");
      weighed_ack += acknowledged[weigh[i]];
    }
    for (std::size_t i = 0; i < release.size(); ++i) {
      const std::string& a = answers[weigh.size() + i];
      released[release[i]] =
          a.starts_with("200") && a.find(R"("signedCount":1)") != std::string::npos;
      released_ack += released[release[i]];
    }

    ASSERT_NO_FATAL_FAILURE(Restart());
    int weighed_found = 0;
    int weighed_survived = 0;
    for (const std::string& order : weigh) {
      SCOPED_TRACE(order);
      Filed f = filed(order);
      weighed_survived += f.revisions;
      if (acknowledged[order]) {
        EXPECT_EQ(f.revisions, 1) << "an acknowledged weighing was lost";
      }
      EXPECT_LE(f.revisions, 1) << "a weighing filed twice";
      // The weighing repeated after the restart finishes what the kill
      // left undone, or is refused as recorded; never a second revision.
      const std::string again = Curl("POST", "/api/v1/scan/weight", weighings[order]);
      EXPECT_TRUE(again.starts_with("201") ||
                  again.find("weighing.already_recorded") != std::string::npos)
          << again;
      f = filed(order);
      EXPECT_EQ(f.revisions, 1);
      weighed_found += f.revisions;
      recorded.push_back(order);
    }
    int released_found = 0;
    for (const std::string& order : release) {
      SCOPED_TRACE(order);
      const Filed f = filed(order);
      if (released[order]) {
        EXPECT_EQ(f.releases, 1) << "an acknowledged release was lost";
      }
      EXPECT_LE(f.releases, 1) << "a protocol released twice";
      released_found += f.releases;
      // Released again after the restart: one release, whichever answer.
      Curl("POST", "/api/v1/protocols/releases",
           R"({"orderNumbers":[")" + order + R"("],"password":")" +
               std::string(apptest::kLivePassword) + R"("})");
      EXPECT_EQ(filed(order).releases, 1);
    }
    // The label: bought at most once, and a confirmed one was bought.
    const auto purchases = [&] { return ShopWrites("POST", label_order, "shipments"); };
    const bool label_confirmed =
        label_answer.starts_with("200") && label_answer.find(R"("problem")") == std::string::npos;
    if (label_confirmed) {
      EXPECT_EQ(purchases(), 1) << "a confirmed label the shop did not sell";
    }
    const std::string label_again =
        Curl("POST", "/api/v1/shipping/labels", R"({"orderNumber":")" + label_order + R"("})");
    EXPECT_LE(purchases(), 1) << "postage paid twice: " << label_again;
    // The status: an acknowledged change is at the shop; repeated, it is
    // there once the answer is a success, and not written after the shop
    // showed it.
    const auto shop_status = [&] { return ShopStatus(status_order); };
    const auto writes = [&] { return ShopWrites("PATCH", status_order, "status"); };
    const bool status_ack = status_answer.starts_with("200");
    if (status_ack) {
      EXPECT_EQ(shop_status(), "manufactured") << status_answer;
    }
    const bool shown = shop_status() == "manufactured";
    const int writes_before = writes();
    const std::string status_again = Curl("POST", "/api/v1/orders/status",
                                          R"({"room":"batch-print","orderNumber":")" +
                                              status_order + R"(","status":"manufactured"})");
    EXPECT_TRUE(status_again.starts_with("200")) << status_again;
    EXPECT_EQ(shop_status(), "manufactured");
    if (shown) {
      EXPECT_EQ(writes(), writes_before) << "written again after the shop showed it";
    }
    // The batch run: an acknowledged create is stored, once.
    const jsonx::Value runs_listed = Parsed(Curl("GET", "/api/v1/batch-production").substr(4));
    int of_charge = 0;
    batch.clear();
    if (const jsonx::Value* items = runs_listed.Find("items")) {
      for (const jsonx::Value& run : items->array()) {
        if (run.Find("sourceBatch")->text() != charge) continue;
        ++of_charge;
        batch = run.Find("batchNumber")->text();
      }
    }
    const bool created_ack = create_answer.starts_with("201");
    if (created_ack) {
      EXPECT_EQ(of_charge, 1) << "an acknowledged batch run was lost";
    }
    EXPECT_LE(of_charge, 1);
    if (!batch.empty()) {
      std::string weights;
      for (int i = 0; i < 10; ++i) weights += std::string(i ? "," : "") + "5000";
      Curl("PUT", "/api/v1/batch-production/" + batch + "/weights",
           R"({"weighedAmountsMg":[)" + weights + "]}");
    }
    // The last run's batch release: an acknowledged one holds, a repeated
    // one leaves one release that verifies.
    std::string batch_state = "none";
    if (!batch_release.empty()) {
      const bool batch_ack = batch_answer.starts_with("200");
      Curl("POST", "/api/v1/batch-production/" + batch_release + "/release",
           R"({"password":")" + std::string(apptest::kLivePassword) + R"("})");
      const jsonx::Value run =
          Parsed(Curl("GET", "/api/v1/batch-production/" + batch_release).substr(4));
      const jsonx::Value* status = run.Find("status");
      const jsonx::Value* release = run.Find("release");
      EXPECT_TRUE(status && status->text() == "released") << batch_release;
      EXPECT_TRUE(release && release->Find("integrity")->text() == "verified") << batch_release;
      batch_state = std::string(batch_ack ? "acknowledged" : "not acknowledged") + ", " +
                    (release ? release->Find("integrity")->text() : "unsigned") +
                    " after repeating";
    }
    std::printf(
        "crash restart: run %d: label %s, purchases at the shop %d; status %s, writes at the "
        "shop %d; batch run %s, stored %d; batch release %s\n",
        r + 1, label_confirmed ? "confirmed" : "not confirmed", purchases(),
        status_ack ? "acknowledged" : "not acknowledged", writes(),
        created_ack ? "acknowledged" : "not acknowledged", of_charge, batch_state.c_str());

    const jsonx::Value chain = Parsed(Curl("GET", "/api/v1/protocol-chain").substr(4));
    EXPECT_TRUE(chain.Find("valid") != nullptr && chain.Find("valid")->bool_value())
        << "the journal's chain does not verify";
    std::printf(
        "crash restart: run %d, kill after %d ms: weighings acknowledged %d, filed at restart %d, "
        "filed %d of %zu after repeating them; releases acknowledged %d, filed %d of %zu; chain "
        "%s\n",
        r + 1, delay_ms, weighed_ack, weighed_survived, weighed_found, weigh.size(), released_ack,
        released_found, release.size(),
        chain.Find("valid") && chain.Find("valid")->bool_value() ? "verifies" : "broken");
  }
  std::printf("crash restart: %d kills survived\n", kills);
}

// The server program stopped under signed-in users, cleanly or by a kill,
// and started again: a session lives on in its token, but what the ended
// process knew of it (its sign-out, its idle end, the account data taken
// up at its sign-in with the account service's credentials among them)
// lived in that process only. So every route that needs a session refuses
// it, saying that a restart of the server ended it (the sign-in page tells
// the user so), a signed-out session as much as a live one and every time;
// the open probes answer as to anyone, and signing in again with the old
// cookie still in the jar works at once.
TEST_F(CrashRestartTest, ARestartEndsTheSessionsOfTheEndedProcessAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(StartPharmacy());
  ASSERT_NO_FATAL_FAILURE(HandOver());
  const std::string jar = dir_.Join("jar");
  const std::vector<std::string> users = {dir_.Join("jar-1"), dir_.Join("jar-2"),
                                          dir_.Join("jar-3")};
  const auto use = [&](const std::string& from) {
    std::filesystem::copy_file(from, jar, std::filesystem::copy_options::overwrite_existing);
  };
  struct Stop {
    const char* name;
    int signal;
  };
  std::string previous = Token();
  for (const auto& [name, signal] : {Stop{"a clean stop", SIGTERM}, Stop{"a kill", SIGKILL}}) {
    SCOPED_TRACE(name);
    // Three users signed in, each with a session of their own (a token of
    // the same account issued in the same second would be the same
    // session); the last signs out before the stop, keeping the cookie.
    for (const std::string& user : users) {
      for (int i = 0; i < 400 && Token() == previous; ++i) {
        const std::string login = Curl("POST", "/api/v1/auth/login", stand_ins_.SignInBody());
        ASSERT_TRUE(login.starts_with("200")) << login;
      }
      ASSERT_NE(Token(), previous);
      previous = Token();
      ASSERT_TRUE(Curl("GET", "/api/v1/auth/session").starts_with("200"));
      std::filesystem::copy_file(jar, user, std::filesystem::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(Curl("POST", "/api/v1/auth/logout").starts_with("204"));
    ASSERT_EQ(Said(Curl("GET", "/api/v1/orders")), "401 auth.session_idle_timeout");
    Kill(signal);
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const std::string& user : users) {
      use(user);
      const std::string ended = Curl("GET", "/api/v1/orders");
      EXPECT_EQ(Said(ended), "401 auth.session_invalidated") << ended;
      EXPECT_NE(ended.find(R"("reason":"serverRestart")"), std::string::npos) << ended;
      // The ended session does not come back with its token, on the session
      // view or elsewhere, and the open probe answers as without a session.
      for (const char* path : {"/api/v1/auth/session", "/api/v1/orders"}) {
        SCOPED_TRACE(path);
        const std::string again = Curl("GET", path);
        EXPECT_EQ(Said(again), "401 auth.session_invalidated") << again;
        EXPECT_NE(again.find(R"("reason":"serverRestart")"), std::string::npos) << again;
      }
      EXPECT_TRUE(Curl("GET", "/api/v1/info").starts_with("200"));
      std::printf("session restart: after %s a signed-in session answered %s\n", name,
                  ended.substr(0, 160).c_str());
    }
    // Signed in again with the ended session's cookie still sent, the
    // session is there; a sign-in in the ended session's second (whose token
    // it would be) is made again without the cookie.
    const std::string again = Curl("POST", "/api/v1/auth/login", stand_ins_.SignInBody());
    ASSERT_TRUE(again.starts_with("200")) << again;
    for (int i = 0; i < 400 && (Token().empty() || Token() == previous); ++i) {
      std::filesystem::remove(jar);
      const std::string retry = Curl("POST", "/api/v1/auth/login", stand_ins_.SignInBody());
      ASSERT_TRUE(retry.starts_with("200")) << retry;
    }
    ASSERT_NE(Token(), previous);
    EXPECT_TRUE(Curl("GET", "/api/v1/auth/session").starts_with("200"));
    EXPECT_TRUE(Curl("GET", "/api/v1/orders").starts_with("200"));
    previous = Token();
  }
}

// The kill placed between the steps: the shop has taken the label purchase
// and the status write, the server program has not heard its answer. After
// the restart neither is done again, the purchase stays marked paid, and
// no mark of the status outlives the shop showing it.
TEST_F(CrashRestartTest, AKillAfterTheShopTookAWriteDoesNotRepeatIt) {
  ASSERT_NO_FATAL_FAILURE(StartPharmacy());
  ASSERT_NO_FATAL_FAILURE(HandOver());
  struct Step {
    std::string name;
    std::string order;
    std::string what;
    std::string method;
    std::string route;
    std::string body;
  };
  const std::vector<Step> steps = {
      {"label purchase", "DEMO-ORDER-086-[TEST]", "shipments", "POST", "/api/v1/shipping/labels",
       R"({"orderNumber":"DEMO-ORDER-086-[TEST]"})"},
      {"status change", "DEMO-ORDER-072-[TEST]", "status", "PATCH", "/api/v1/orders/status",
       R"({"room":"batch-print","orderNumber":"DEMO-ORDER-072-[TEST]","status":"manufactured"})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string path = "/api/v1/orders/" + OrderPath(step.order) + "/" + step.what;
    // Taken, then the head and nothing more until the client leaves.
    stand_ins_.platform().Script(step.method, path, integrations::shop::shoptest::StallAfter(0));
    std::string first;
    {
      std::jthread caller([&] { first = Curl("POST", step.route, step.body); });
      KillOnceTaken(path, step.method);
    }
    ASSERT_NO_FATAL_FAILURE(Restart());
    const std::string again = Curl("POST", step.route, step.body);
    const int writes = ShopWrites(step.method, step.order, step.what);
    EXPECT_EQ(writes, 1) << "done again after the restart: " << again;
    if (step.what == "shipments") {
      // The purchase is neither bought again nor offered to be.
      EXPECT_TRUE(again.find("shipping.label_recovery_pending") != std::string::npos ||
                  again.find("shipping.shipment_unconfirmed") != std::string::npos)
          << again;
    } else {
      EXPECT_TRUE(again.starts_with("200")) << again;
      EXPECT_EQ(ShopStatus(step.order), "manufactured");
      const std::string row = InboxRow(step.order);
      ASSERT_FALSE(row.empty());
      EXPECT_EQ(row.find(R"("statusPending":true)"), std::string::npos)
          << "a mark outlives the shop showing the status";
    }
    std::printf(
        "crash restart: killed after the shop took the %s: first %s, repeated %s, "
        "writes at the shop %d\n",
        step.name.c_str(), first.substr(0, 3).c_str(), again.substr(0, 90).c_str(), writes);
  }
}

// The kill placed while the shop holds a status write it has not done: the
// mark the write left in the caches belongs to a program that has ended, so
// the same request after the restart takes it over, writes the status once
// and leaves no mark.
TEST_F(CrashRestartTest, AKillBeforeTheShopTookAStatusWriteIsFinishedByItsRepeat) {
  ASSERT_NO_FATAL_FAILURE(StartPharmacy());
  ASSERT_NO_FATAL_FAILURE(HandOver());
  const std::string order = "DEMO-ORDER-058-[TEST]";
  const std::string body =
      R"({"room":"batch-print","orderNumber":")" + order + R"(","status":"manufactured"})";
  const std::string path = "/api/v1/orders/" + OrderPath(order) + "/status";
  const std::string before = ShopStatus(order);
  ASSERT_NE(before, "manufactured");
  // Held before the shop does anything, until the client leaves.
  stand_ins_.platform().Script("PATCH", path, integrations::shop::shoptest::StallBeforeHead());
  std::string first;
  {
    std::jthread caller([&] { first = Curl("POST", "/api/v1/orders/status", body); });
    KillOnceTaken(path, "PATCH");
  }
  EXPECT_FALSE(first.starts_with("200")) << first;
  EXPECT_EQ(ShopStatus(order), before);
  ASSERT_NO_FATAL_FAILURE(Restart());
  const std::string again = Curl("POST", "/api/v1/orders/status", body);
  EXPECT_TRUE(again.starts_with("200")) << again;
  EXPECT_EQ(ShopStatus(order), "manufactured");
  // The held request and the one that did it.
  EXPECT_EQ(ShopWrites("PATCH", order, "status"), 2);
  const std::string row = InboxRow(order);
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(row.find(R"("statusPending":true)"), std::string::npos)
      << "the ended write's mark outlives the repeat";
}

// The server program ended at each named step inside the weighing, the
// protocol release, the batch run's creation and release and the
// cancellation (its test build kills itself there), started again on the
// same database and the request repeated: nothing it acknowledged is lost,
// nothing is done twice, and the journal's chain verifies. One line per
// step ("kill step: ...") says what the first answer was, what the restart
// found, what the repeat answered and what was counted then.
TEST_F(CrashRestartTest, AKillAtEachNamedStepLosesNothingAcknowledgedAndDoesNothingTwice) {
  ASSERT_NO_FATAL_FAILURE(StartPharmacy());
  const std::string manual = R"("confirmedAgeMs":1000,"source":"manual","stability":"stable")";
  const std::string password = R"({"password":")" + std::string(apptest::kLivePassword) + "\"}";
  // Confirmed, paid orders: weighed with the order's status written to the
  // shop at a kill, or weighed first and released at a kill.
  const std::vector<std::string> weigh_steps = {"after the claim", "after the append",
                                                "after the status write", "before the answer"};
  // What the repeat answers: the weighing recorded, or finished where the
  // kill left its status write owed; refused as recorded once it was done.
  const std::vector<std::string> weigh_repeats = {"201", "201", "201",
                                                  "409 weighing.already_recorded"};
  const std::vector<std::string> weigh_orders = {"DEMO-ORDER-012-[TEST]", "DEMO-ORDER-013-[TEST]",
                                                 "DEMO-ORDER-014-[TEST]", "DEMO-ORDER-015-[TEST]"};
  const std::vector<std::string> release_steps = {"after the signature", "after the append",
                                                  "before the answer"};
  const std::vector<std::string> release_orders = {"DEMO-ORDER-026-[TEST]", "DEMO-ORDER-027-[TEST]",
                                                   "DEMO-ORDER-028-[TEST]"};
  std::map<std::string, std::string> weighings;
  for (const std::string& order : weigh_orders) {
    std::string body = Weighing(order, manual);
    weighings[order] = body.insert(body.size() - 1, R"(,"completion":{"status":"manufactured"})");
  }
  for (const std::string& order : release_orders) weighings[order] = Weighing(order, manual);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(HandOver());

  const auto print = [](const std::string& step, const std::string& first, const std::string& found,
                        const std::string& again, const std::string& counted, bool chain) {
    std::printf(
        "kill step: %s: first answer %s; after the restart %s; repeated %s; then %s; "
        "chain %s\n",
        step.c_str(), first.c_str(), found.c_str(), again.c_str(), counted.c_str(),
        chain ? "verifies" : "broken");
  };

  for (std::size_t i = 0; i < weigh_steps.size(); ++i) {
    const std::string step = "weighing: " + weigh_steps[i];
    const std::string& order = weigh_orders[i];
    SCOPED_TRACE(step);
    const std::string first =
        KillAt(step, [&] { return Curl("POST", "/api/v1/scan/weight", weighings[order]); });
    ASSERT_FALSE(HasFatalFailure());
    const int found = Protocol(order).revisions;
    if (first.starts_with("201")) {
      EXPECT_EQ(found, 1) << "an acknowledged weighing was lost";
    }
    EXPECT_LE(found, 1);
    const std::string again = Curl("POST", "/api/v1/scan/weight", weighings[order]);
    EXPECT_EQ(Said(again), weigh_repeats[i]) << again;
    const int filed = Protocol(order).revisions;
    const int writes = ShopWrites("PATCH", order, "status");
    EXPECT_EQ(filed, 1);
    EXPECT_EQ(writes, 1) << "the order's status written twice, or not at all";
    EXPECT_EQ(ShopStatus(order), "manufactured");
    const bool chain = ChainVerifies();
    EXPECT_TRUE(chain);
    print(step, Said(first), std::to_string(found) + " revisions", Said(again),
          std::to_string(filed) + " revisions, status writes at the shop " +
              std::to_string(writes) + " (" + ShopStatus(order) + ")",
          chain);
  }

  for (const std::string& order : release_orders) {
    ASSERT_TRUE(Curl("POST", "/api/v1/scan/weight", weighings[order]).starts_with("201"));
  }
  for (std::size_t i = 0; i < release_steps.size(); ++i) {
    const std::string step = "protocol release: " + release_steps[i];
    const std::string& order = release_orders[i];
    SCOPED_TRACE(step);
    const std::string release = R"({"orderNumbers":[")" + order + R"("],"password":")" +
                                std::string(apptest::kLivePassword) + R"("})";
    const std::string first =
        KillAt(step, [&] { return Curl("POST", "/api/v1/protocols/releases", release); });
    ASSERT_FALSE(HasFatalFailure());
    const int found = Protocol(order).releases;
    if (first.starts_with("200") && first.find(R"("signedCount":1)") != std::string::npos) {
      EXPECT_EQ(found, 1) << "an acknowledged release was lost";
    }
    EXPECT_LE(found, 1);
    const std::string again = Curl("POST", "/api/v1/protocols/releases", release);
    const Filed filed = Protocol(order);
    EXPECT_EQ(filed.releases, 1) << again;
    EXPECT_EQ(filed.revisions, 2) << "a release files one revision over the weighing";
    const bool chain = ChainVerifies();
    EXPECT_TRUE(chain);
    print(step, Said(first), std::to_string(found) + " releases", Said(again),
          std::to_string(filed.releases) + " release", chain);
  }

  // The runs of a charge as the list shows them: their numbers.
  const auto runs_of = [&](const std::string& charge) {
    std::vector<std::string> numbers;
    const jsonx::Value listed = Parsed(Curl("GET", "/api/v1/batch-production").substr(4));
    if (const jsonx::Value* items = listed.Find("items")) {
      for (const jsonx::Value& run : items->array()) {
        if (run.Find("sourceBatch")->text() == charge) {
          numbers.push_back(run.Find("batchNumber")->text());
        }
      }
    }
    return numbers;
  };
  const auto create = [&](const std::string& charge) {
    return Curl("POST", "/api/v1/batch-production",
                R"({"productName":"Amnesia Haze","productKind":"flower","sourceBatch":")" + charge +
                    R"(","fillWeightMg":5000,"packageCount":10,"operator":"Petra"})");
  };
  const std::vector<std::string> create_steps = {"after the claim", "after the status write"};
  for (std::size_t i = 0; i < create_steps.size(); ++i) {
    const std::string step = "batch run creation: " + create_steps[i];
    const std::string charge = "KC" + std::to_string(i + 1);
    SCOPED_TRACE(step);
    const std::string first = KillAt(step, [&] { return create(charge); });
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t found = runs_of(charge).size();
    if (first.starts_with("201")) {
      EXPECT_EQ(found, 1u) << "an acknowledged batch run was lost";
    }
    EXPECT_LE(found, 1u);
    // A creation names no run that could be found again, so the screen
    // asks again only for a charge whose run the list does not show.
    const std::string again = found == 0 ? Said(create(charge)) : "not (the list shows it)";
    const std::vector<std::string> runs = runs_of(charge);
    EXPECT_EQ(runs.size(), 1u);
    print(step, Said(first), std::to_string(found) + " runs", again,
          std::to_string(runs.size()) + " run" + (runs.empty() ? "" : " " + runs[0]), true);
  }

  const std::vector<std::string> batch_steps = {"after the signature", "after the status write",
                                                "before the answer"};
  std::string weights;
  for (int k = 0; k < 10; ++k) weights += std::string(k ? "," : "") + "5000";
  for (std::size_t i = 0; i < batch_steps.size(); ++i) {
    const std::string step = "batch run release: " + batch_steps[i];
    SCOPED_TRACE(step);
    const std::string charge = "KR" + std::to_string(i + 1);
    ASSERT_TRUE(create(charge).starts_with("201"));
    const std::string number = runs_of(charge).at(0);
    ASSERT_TRUE(Curl("PUT", "/api/v1/batch-production/" + number + "/weights",
                     R"({"weighedAmountsMg":[)" + weights + "]}")
                    .starts_with("200"));
    const std::string path = "/api/v1/batch-production/" + number + "/release";
    const std::string first = KillAt(step, [&] { return Curl("POST", path, password); });
    ASSERT_FALSE(HasFatalFailure());
    const auto state = [&] {
      const jsonx::Value run = Parsed(Curl("GET", "/api/v1/batch-production/" + number).substr(4));
      const jsonx::Value* release = run.Find("release");
      return run.Find("status")->text() +
             (release && !release->is_null() ? ", " + release->Find("integrity")->text() : "");
    };
    const std::string found = state();
    if (first.starts_with("200")) {
      EXPECT_EQ(found, "released, verified");
    }
    const std::string again = Curl("POST", path, password);
    EXPECT_TRUE(again.starts_with("200") ||
                again.find("batch.already_released") != std::string::npos)
        << again;
    const std::string now = state();
    EXPECT_EQ(now, "released, verified");
    print(step, Said(first), found, Said(again), now, true);
  }

  // Orders not yet confirmed, which the shop cancels.
  const std::vector<std::string> cancel_steps = {"after the claim", "after the status write",
                                                 "before the answer"};
  const std::vector<std::string> cancel_orders = {"DEMO-ORDER-021-[TEST]", "DEMO-ORDER-035-[TEST]",
                                                  "DEMO-ORDER-049-[TEST]"};
  for (std::size_t i = 0; i < cancel_steps.size(); ++i) {
    const std::string step = "cancellation: " + cancel_steps[i];
    const std::string& order = cancel_orders[i];
    SCOPED_TRACE(step);
    const std::string body = R"({"entries":[{"orderNumber":")" + order + R"("}]})";
    const std::string first =
        KillAt(step, [&] { return Curl("POST", "/api/v1/orders/cancel", body); });
    ASSERT_FALSE(HasFatalFailure());
    const std::string found = ShopStatus(order);
    if (first.starts_with("200") && first.find(R"("cancelled":1)") != std::string::npos) {
      EXPECT_EQ(found, "canceled") << "an acknowledged cancellation was lost";
    }
    const std::string again = Curl("POST", "/api/v1/orders/cancel", body);
    EXPECT_TRUE(again.starts_with("200")) << again;
    const int writes = ShopWrites("PATCH", order, "status");
    EXPECT_EQ(ShopStatus(order), "canceled");
    EXPECT_EQ(writes, 1) << "cancelled at the shop twice, or not at all";
    const std::string row = InboxRow(order);
    EXPECT_EQ(row.find(R"("statusPending":true)"), std::string::npos)
        << "a mark outlives the shop showing the cancellation";
    print(step, Said(first), "at the shop " + found, Said(again),
          "at the shop " + ShopStatus(order) + ", writes " + std::to_string(writes), true);
  }
}

}  // namespace
}  // namespace kalvento::app::wiring::crash_restart
