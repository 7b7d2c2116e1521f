// Pairing, the gate, the relay and printing between two processes: the
// server host composed by the composition root on the test's database, and
// workstation drivers walking their own pairing records over TLS 1.3 under
// the exported connection document's CA.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app/apptest/runtime_store_test_support.h"
#include "internal/httpapi/networkserver/networkservertest/child.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/server_tls.h"

namespace kalvento::httpapi::networkserver::networkservertest {
namespace {

using std::chrono::seconds;

std::string Dump(const Value& answer) { return jsonx::Encode(answer).value_or("?"); }

class NetworkGateProcessTest : public app::apptest::MigratedStoreTest {
 protected:
  // Starts the host; its ready answer.
  Value StartHost(bool demo) {
    std::vector<std::string> args = {"--database", URL(), "--dir", dir_.Join("host")};
    if (demo) args.push_back("--demo");
    std::filesystem::create_directories(dir_.Join("host"));
    host_ = std::make_unique<Child>(KV_TESTHOST, args, dir_.Join("host.log"));
    const Value ready = host_->Read(seconds(120));
    EXPECT_TRUE(Bool(ready, "ready")) << Dump(ready) << host_->Log();
    return ready;
  }
  std::unique_ptr<Child> Workstation(const std::string& name) {
    auto ws = std::make_unique<Child>(KV_TESTWORKSTATION,
                                      std::vector<std::string>{"--dir", dir_.Join(name)},
                                      dir_.Join(name + ".log"));
    EXPECT_TRUE(Bool(ws->Read(), "ready")) << ws->Log();
    return ws;
  }
  // Sends a step and expects it done; the answer.
  Value Must(Child& child, const Value& step, seconds limit = seconds(90)) {
    const Value answer = child.Ask(step, limit);
    EXPECT_TRUE(Bool(answer, "ok")) << Dump(step) << " -> " << Dump(answer) << "\n" << child.Log();
    return answer;
  }

  // The installation the fake account service knows: every workstation
  // acts as it there.
  Value Begin(const std::string& connection, const std::string& name, const std::string& origin,
              bool stale = false) {
    return StepOf("begin",
                  {{"connection", Str(connection)},
                   {"name", Str(name)},
                   {"instanceId", Str("inst-test")},
                   {"instanceSecret", Str(encoding::kRawURLBase64.Encode(std::string(32, '\x5C')))},
                   {"accountOrigin", Str(origin)},
                   {"stale", Value::Bool(stale)}});
  }
  static Value Staff(std::string_view step, std::string_view email, std::string_view password) {
    return StepOf(step, {{"email", Str(email)}, {"password", Str(password)}});
  }

  // Pairs the workstation through the console's approval; the redeem's
  // answer.
  Value Pair(Child& ws, const Value& staff_prepare, const Value& staff_redeem) {
    const Value prepared = Must(ws, staff_prepare);
    Must(*host_, StepOf("login"));
    Must(*host_, StepOf("approve", {{"id", Str(Text(prepared, "candidateId"))}}));
    EXPECT_TRUE(Bool(Must(ws, StepOf("poll")), "approved"));
    return Must(ws, staff_redeem);
  }

  std::unique_ptr<Child> host_;
};

TEST_F(NetworkGateProcessTest, APharmacysWorkstationPairsIsAdmittedRelaysAndIsRevoked) {
  const Value ready = StartHost(/*demo=*/false);
  ASSERT_TRUE(Bool(ready, "ready"));
  const std::string connection = Text(ready, "connection");
  const std::string accounts = Text(ready, "accounts");

  // An empty directory pairs from an attempt whose window has ended: the
  // attempt is renewed and the pairing goes on.
  auto kasse = Workstation("kasse");
  Must(*kasse, Begin(connection, "Kasse 1", accounts, /*stale=*/true));
  const Value prepared = Must(*kasse, Staff("prepare", "anna@nord.example", "Anna-Nord-1"));
  EXPECT_TRUE(Bool(prepared, "renewed"));
  EXPECT_EQ(Text(prepared, "pharmacyId"), "apotheke-nord");
  Must(*host_, StepOf("login"));
  const Value listed = Must(*host_, StepOf("list"));
  ASSERT_EQ(listed.Find("candidates")->array().size(), 1u) << Dump(listed);
  Must(*host_, StepOf("approve", {{"id", Str(Text(prepared, "candidateId"))}}));
  EXPECT_TRUE(Bool(Must(*kasse, StepOf("poll")), "approved"));
  const Value redeemed = Must(*kasse, Staff("redeem", "anna@nord.example", "Anna-Nord-1"));
  EXPECT_EQ(Text(redeemed, "state"), "active");
  EXPECT_EQ(Text(redeemed, "tenant"), "apotheke-nord");

  const Value identity = Must(*kasse, StepOf("identity"));
  EXPECT_EQ(Int(identity, "status"), 200);
  EXPECT_NE(Text(identity, "body").find(R"({"tenant":"apotheke-nord","deviceId":")"),
            std::string::npos)
      << Dump(identity);
  EXPECT_NE(Text(identity, "body")
                .find(R"(","instanceId":"inst-test","enrollmentGeneration":")" +
                      Text(redeemed, "generation") + "\"}"),
            std::string::npos)
      << Dump(identity);
  const Value clients = Must(*host_, StepOf("clients"));
  ASSERT_EQ(clients.Find("clients")->array().size(), 1u) << Dump(clients);
  const Value& client = clients.Find("clients")->array()[0];
  EXPECT_EQ(Text(client, "presence"), "online");
  EXPECT_EQ(Text(client, "version"), "9.1.0-test");
  ASSERT_EQ(clients.Find("online")->array().size(), 1u) << Dump(clients);
  EXPECT_EQ(clients.Find("online")->array()[0].text(), "Kasse 1");

  // Another pharmacy's member of staff cannot pair with this server.
  auto sued = Workstation("sued");
  Must(*sued, Begin(connection, "Kasse Süd", accounts));
  const Value refused = sued->Ask(Staff("prepare", "sven@sued.example", "Sven-Sued-1"));
  EXPECT_FALSE(Bool(refused, "ok"));
  EXPECT_NE(Text(refused, "error").find("authz.forbidden"), std::string::npos) << Dump(refused);

  // A driver given another CA for the same origin refuses the server.
  auto other = bootstrap::GenerateServerListener("127.0.0.1:1", Text(ready, "origin"), clock::Now(),
                                                 ossl::RandomBytes);
  ASSERT_TRUE(other) << other.error().Message();
  const std::string other_connection = dir_.Join("other-connection.json");
  std::ofstream(other_connection) << *bootstrap::ExportServerConnectionMode(*other, clock::Now(),
                                                                            false);
  auto stranger = Workstation("stranger");
  Must(*stranger, Begin(other_connection, "Kasse 9", accounts));
  const Value distrusted = stranger->Ask(Staff("prepare", "anna@nord.example", "Anna-Nord-1"));
  EXPECT_FALSE(Bool(distrusted, "ok")) << Dump(distrusted);
  EXPECT_EQ(Must(*host_, StepOf("list")).Find("candidates")->array().size(), 1u);

  // The gate: no token, a malformed token.
  for (const char* token : {"", "not-a-token"}) {
    SCOPED_TRACE(token);
    const Value answer =
        Must(*kasse, StepOf("request", {{"path", Str("/api/v1/info")}, {"token", Str(token)}}));
    EXPECT_EQ(Int(answer, "status"), 401) << Dump(answer);
    EXPECT_NE(Text(answer, "body").find(R"("code":"auth.required")"), std::string::npos);
  }

  // The relay: a member of staff signed in at the workstation, a print of
  // 1 MiB and a balance status query, each while a second poll of the
  // workstation is refused.
  EXPECT_EQ(Int(Must(*kasse, Staff("signin", "anna@nord.example", "Anna-Nord-1")), "status"), 200);
  const std::string device = Text(client, "id");
  const Value polling = Must(*kasse, StepOf("relay-serve"));
  EXPECT_EQ(Int(polling, "secondPoll"), 503) << Dump(polling);
  const Value printed = Must(
      *host_, StepOf("relay-print", {{"device", Str(device)}, {"bytes", Value::Int(1 << 20)}}));
  EXPECT_EQ(Text(printed, "state"), "completed");
  EXPECT_TRUE(Bool(printed, "printed"));
  const Value served = kasse->Read();
  EXPECT_TRUE(Bool(served, "ok")) << Dump(served) << kasse->Log();
  EXPECT_EQ(Text(served, "kind"), "print");
  EXPECT_EQ(Int(served, "bytes"), 1 << 20);
  EXPECT_EQ(Text(served, "digest"), Text(printed, "digest"));
  EXPECT_EQ(Int(served, "ackStatus"), 204);

  Must(*kasse, StepOf("relay-serve"));
  const Value status = Must(*host_, StepOf("relay-scale", {{"device", Str(device)}}));
  EXPECT_EQ(Text(status, "state"), "completed");
  EXPECT_TRUE(Bool(status, "connected"));
  EXPECT_EQ(Text(kasse->Read(), "kind"), "scale.status");

  // Revoked while a long poll waits: the poll ends at once, the next
  // request is refused, and the list shows it offline.
  Must(*kasse, StepOf("relay-wait"));
  Must(*host_, StepOf("revoke", {{"device", Str(device)}}));
  const Value ended = kasse->Read();
  EXPECT_TRUE(Bool(ended, "ok")) << Dump(ended);
  EXPECT_EQ(Int(ended, "status"), 204) << Dump(ended);
  EXPECT_LT(Int(ended, "millis"), 10'000) << Dump(ended);
  EXPECT_EQ(Int(Must(*kasse, StepOf("identity")), "status"), 401);
  const Value after = Must(*host_, StepOf("clients"));
  EXPECT_EQ(Text(after.Find("clients")->array()[0], "presence"), "offline") << Dump(after);
  EXPECT_TRUE(after.Find("online")->array().empty());
}

TEST_F(NetworkGateProcessTest, AWorkstationPrintsABatchThroughTheServer) {
  const Value ready = StartHost(/*demo=*/true);
  ASSERT_TRUE(Bool(ready, "ready"));
  auto kasse = Workstation("kasse");
  Must(*kasse,
       StepOf("begin", {{"connection", Str(Text(ready, "connection"))}, {"name", Str("Kasse 1")}}));
  const Value redeemed = Pair(*kasse, Staff("prepare", "demo@demo.kalvento.invalid", "x"),
                              Staff("redeem", "demo@demo.kalvento.invalid", "x"));
  ASSERT_EQ(Text(redeemed, "tenant"), "demo") << Dump(redeemed);
  EXPECT_EQ(Int(Must(*kasse, Staff("signin", "demo@demo.kalvento.invalid", "x")), "status"), 200);

  // The demonstration's snapshot may still be warming when the server says it is ready: the
  // list answers 503 until it is, so a loaded machine gets a few more tries.
  Value inbox = Must(*kasse, StepOf("orders"));
  for (int tries = 0; tries < 100 && Int(inbox, "status") == 503; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    inbox = Must(*kasse, StepOf("orders"));
  }
  ASSERT_GE(inbox.Find("orders")->array().size(), 3u) << Dump(inbox);
  Value orders = Value::MakeArray();
  for (int i = 0; i < 3; ++i) orders.array().push_back(inbox.Find("orders")->array()[i]);
  Value labels = Value::MakeArray();
  labels.array().push_back(Value::Int(1));
  const Value printed = Must(*kasse, StepOf("print", {{"orders", orders}, {"docs", labels}}));
  EXPECT_EQ(Int(printed, "total"), 3);
  EXPECT_EQ(Int(printed, "receipts"), 3);
  for (const Value& d : printed.Find("documents")->array()) {
    EXPECT_EQ(Text(d, "format"), "application/pdf");
    EXPECT_TRUE(Bool(d, "digestMatches"));
    // A demonstration prints in rehearsal: the workstation reports it so.
    EXPECT_EQ(Text(d, "outcome"), "simulated");
  }

  // The last completion once more: the same answer, no journal row.
  const std::int64_t rows = Int(Must(*host_, StepOf("journal")), "seq");
  EXPECT_GT(rows, 0);
  const Value again = Must(*kasse, StepOf("repeat-complete"));
  EXPECT_EQ(Text(again, "state"), "completed");
  EXPECT_TRUE(Bool(again, "receipt"));
  EXPECT_EQ(Int(Must(*host_, StepOf("journal")), "seq"), rows);
}

}  // namespace
}  // namespace kalvento::httpapi::networkserver::networkservertest
