// A workstation for the network gate's two-process tests. It pairs as a
// workstation does, walking its pairing records in its own directory from
// the server connection document (the pending record, the attempt with its
// candidate window, renewed when the window has ended, the candidate, the
// network activation and the activation), and speaks to the server only
// over TLS under that document's CA. Once active it uses the device token
// of its activated profile: it signs a member of staff in, prints a batch
// through the network print calls and serves relay commands with the relay
// frame reader. Steps come as JSON lines on standard input:
//
//   {"step":"begin","connection":PATH,"name":…,"instanceId":…,
//    "instanceSecret":…,"accountOrigin":…,"stale":true?}
//                                   the pending record and the first attempt
//                                   (a stale one: drawn from a window that
//                                   ended eleven minutes ago)
//   {"step":"prepare","email":…,"password":…}
//   {"step":"poll"}
//   {"step":"redeem","email":…,"password":…}
//   {"step":"identity"}
//   {"step":"request","method":…,"path":…,"body":…,"token":…?}
//   {"step":"signin","email":…,"password":…}
//   {"step":"orders"}                the order numbers of the inbox
//   {"step":"print","orders":[…],"docs":[…]}
//   {"step":"repeat-complete"}       the last completion once more
//   {"step":"relay-serve"}           waits for a command, runs and
//                                    acknowledges it
//   {"step":"relay-wait"}            a poll, timed
//
// Both relay steps answer twice: first {"polling":true,"secondPoll":N}
// once a second poll was refused while the first waits, then the outcome.
//
//   testworkstation --dir DIR [--key-hex HEX]
//
// The records are sealed under a fixed test key, or under the key given
// (the key a desktop program of the test finds in its key storage).

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/doctype/doctype.h"
#include "internal/httpapi/networkserver/networkservertest/lines.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/network_activation.h"
#include "internal/services/bootstrap/pairing_attempt.h"
#include "internal/services/bootstrap/pairing_pending.h"
#include "internal/services/network/networkhardware/codec.h"
#include "internal/services/network/networkhardware/records.h"
#include "internal/services/network/networkjoin/pairing_steps.h"
#include "internal/services/network/networkprinting/records.h"

namespace kalvento::httpapi::networkserver::networkservertest {
namespace {

namespace bs = bootstrap;
namespace nh = networkhardware;
namespace np = networkprinting;

const std::string kTestMasterKey(32, 'w');
constexpr std::string_view kClientVersion = "9.1.0-test";

struct Reply {
  int status = 0;
  httpx::Header header;
  std::string body;
};

std::string Hex32() {
  auto bytes = ossl::RandomBytes(16);
  return bytes ? encoding::EncodeHex(*bytes) : std::string(32, '0');
}

class Workstation {
 public:
  Workstation(std::string dir, std::string key) : dir_(std::move(dir)), key_(std::move(key)) {}

  Value Step(const Value& step) {
    const std::string name = Text(step, "step");
    errs::Result<Value> answer = errs::Fail(errs::New("testworkstation: unknown step " + name));
    if (name == "begin") answer = Begin(step);
    if (name == "prepare") answer = Prepare(step);
    if (name == "poll") answer = Poll();
    if (name == "redeem") answer = Redeem(step);
    if (name == "identity") answer = Request("GET", "/api/v1/network-setup/identity", "");
    if (name == "request") {
      answer = Request(Text(step, "method", "GET"), Text(step, "path"), Text(step, "body"),
                       step.Find("token") ? std::optional(Text(step, "token")) : std::nullopt);
    }
    if (name == "signin") answer = SignIn(step);
    if (name == "orders") answer = Orders();
    if (name == "print") answer = Print(step);
    if (name == "repeat-complete") answer = RepeatComplete();
    if (name == "relay-serve") answer = RelayServe();
    if (name == "relay-wait") answer = RelayWait();
    return answer ? *answer : Failed(answer.error());
  }

 private:
  // The pairing steps.

  errs::Result<Value> Begin(const Value& step) {
    KV_TRY(keyvault::EnsurePrivateDirectory(dir_));
    std::ifstream file(Text(step, "connection"));
    std::stringstream document;
    document << file.rdbuf();
    bs::PairingInput input;
    input.server_connection = document.str();
    input.device_name = Text(step, "name");
    input.instance_id = Text(step, "instanceId");
    input.instance_secret = Text(step, "instanceSecret");
    input.account_origin = Text(step, "accountOrigin");
    KV_ASSIGN_OR_RETURN(const bs::PairingPending pending,
                        bs::NewPairingPending(input, clock::Now(), ossl::RandomBytes));
    KV_TRY(bs::CreatePairingPending(dir_, key_, pending));
    KV_TRY(bs::InitializePairingAttempt(
        dir_, key_, [](std::string_view path, std::string_view bytes, std::int64_t cap) {
          return keyvault::CreateCiphertext(path, bytes, cap);
        }));
    if (Bool(step, "stale")) {
      // As if the attempt had been drawn before a long pause.
      const clock::Instant then = clock::Now() - std::chrono::minutes(11);
      const networksetup::CandidateWindow window{
          then, std::chrono::floor<std::chrono::seconds>(then) + networksetup::kCandidateWindow,
          pending.account_origin};
      KV_TRY(bs::CreatePairingAttempt(dir_, key_, ossl::RandomBytes, window));
    }
    return Ok({{"deviceId", Str(pending.device_id)}});
  }

  // The workstation's pairing steps over its records, the server's answers
  // read through the exchange below (no device token before activation).
  networkjoin::PairingSteps Steps() {
    networkjoin::ServerCall call = [this](const ctx::Context&, const bs::ServerConnection& server,
                                          std::string_view path,
                                          const std::string& body) -> errs::Result<std::string> {
      KV_ASSIGN_OR_RETURN(Reply reply, Exchange(server, "POST", path, body, {}));
      if (reply.status != 200) {
        return errs::Fail(
            errs::Errorf("testworkstation: %s answered %d %s", path, reply.status, reply.body));
      }
      return std::move(reply.body);
    };
    return networkjoin::PairingSteps(ctx::Background(), dir_, ossl::SecretBytes(key_), clock::Now(),
                                     std::move(call));
  }

  static networksetup::UserCredentials User(const Value& step) {
    networksetup::UserCredentials user;
    user.email = Text(step, "email");
    user.password = ossl::SecretBytes(Text(step, "password"));
    return user;
  }

  // Asks for a candidate; an attempt whose window has ended by the server's
  // clock is renewed first.
  errs::Result<Value> Prepare(const Value& step) {
    KV_ASSIGN_OR_RETURN(workstationforms::PairingResult result,
                        Steps().Prepare(User(step), /*renew=*/false));
    const bool renewed = result.phase == "renewal-required";
    if (renewed) {
      KV_ASSIGN_OR_RETURN(result, Steps().Prepare(User(step), /*renew=*/true));
    }
    if (!result.candidate) return errs::Fail(errs::New("testworkstation: no candidate"));
    return Ok({{"candidateId", Str(result.candidate->id)},
               {"pharmacyId", Str(result.candidate->pharmacy_id)},
               {"renewed", Value::Bool(renewed)}});
  }

  errs::Result<Value> Poll() {
    KV_ASSIGN_OR_RETURN(const workstationforms::PairingResult result, Steps().Poll());
    if (!result.candidate) return errs::Fail(errs::New("testworkstation: " + result.phase));
    return Ok({{"approved", Value::Bool(result.candidate->approved)},
               {"consumed", Value::Bool(result.candidate->consumed)}});
  }

  errs::Result<Value> Redeem(const Value& step) {
    KV_TRY(Steps().Redeem(User(step)));
    KV_ASSIGN_OR_RETURN(const bs::Inspection inspected,
                        bs::InspectActivation(dir_, key_, "desktop"));
    KV_ASSIGN_OR_RETURN(const networksetup::Identity identity,
                        bs::LoadNetworkActivationIdentity(dir_, key_));
    return Ok({{"state", Str(inspected.state)},
               {"tenant", Str(identity.tenant)},
               {"generation", Str(identity.enrollment_generation)}});
  }

  // The active profile's connection: origin, CA and device token.
  errs::Result<bs::ServerConnection> ActiveServer() {
    KV_ASSIGN_OR_RETURN(const bs::Inspection inspected,
                        bs::InspectActivation(dir_, key_, "desktop"));
    if (inspected.state != bs::kStateActive || !inspected.profile.connection) {
      return errs::Fail(errs::New("testworkstation: not active"));
    }
    return *inspected.profile.connection;
  }

  // One request to the server: the device token of the active profile (or
  // the one given), the client version and the session cookie.
  errs::Result<Reply> Exchange(const bs::ServerConnection& server, std::string_view method,
                               std::string_view path, const std::string& body,
                               std::optional<std::string> token,
                               std::chrono::seconds limit = std::chrono::seconds(60)) {
    httpx::ClientOptions options;
    KV_ASSIGN_OR_RETURN(httpx::CertPool roots, httpx::CertPool::FromPEM(server.ca_certificate));
    options.roots = std::move(roots);
    const httpx::Client client(std::move(options));
    KV_ASSIGN_OR_RETURN(
        httpx::ClientRequest request,
        httpx::NewClientRequest(
            method, server.origin + std::string(path),
            body.empty() && method == "GET" ? std::nullopt : std::optional<std::string>(body)));
    if (!body.empty()) request.header.Set("Content-Type", "application/json");
    if (token && !token->empty()) request.header.Set("Authorization", "Bearer " + *token);
    request.header.Set("X-Kalvento-Client-Version", std::string(kClientVersion));
    if (!cookie_.empty()) request.header.Set("Cookie", cookie_);
    auto [c, cancel] = ctx::WithTimeout(ctx::Background(), limit);
    auto answer = client.Do(c, std::move(request));
    if (!answer) {
      cancel();
      return errs::Fail(answer.error());
    }
    Reply reply{answer->status, answer->header, ""};
    auto text = httpx::ReadAll(*answer->body);
    cancel();
    if (text) reply.body = std::move(*text);
    return reply;
  }

  errs::Result<Reply> Active(std::string_view method, std::string_view path,
                             const std::string& body,
                             std::chrono::seconds limit = std::chrono::seconds(60)) {
    KV_ASSIGN_OR_RETURN(const bs::ServerConnection server, ActiveServer());
    return Exchange(server, method, path, body, server.device_token, limit);
  }

  errs::Result<Value> Request(const std::string& method, const std::string& path,
                              const std::string& body, std::optional<std::string> token = {}) {
    KV_ASSIGN_OR_RETURN(const bs::ServerConnection server, ActiveServer());
    KV_ASSIGN_OR_RETURN(const Reply reply,
                        Exchange(server, method, path, body, token ? token : server.device_token));
    return Ok({{"status", Value::Int(reply.status)}, {"body", Str(reply.body)}});
  }

  errs::Result<Value> SignIn(const Value& step) {
    Value login = Value::MakeObject();
    login.Add("email", Str(Text(step, "email")));
    login.Add("password", Str(Text(step, "password")));
    KV_ASSIGN_OR_RETURN(const std::string body, jsonx::Encode(login));
    KV_ASSIGN_OR_RETURN(const Reply reply, Active("POST", "/api/v1/auth/login", body));
    const std::string set = reply.header.Get("Set-Cookie");
    if (reply.status == 200 && !set.empty()) cookie_ = set.substr(0, set.find(';'));
    return Ok({{"status", Value::Int(reply.status)}, {"body", Str(reply.body)}});
  }

  errs::Result<Value> Orders() {
    KV_ASSIGN_OR_RETURN(const Reply reply, Active("GET", "/api/v1/orders?maxAgeDays=14", ""));
    KV_ASSIGN_OR_RETURN(const Value listed, jsonx::Parse(reply.body));
    Value numbers = Value::MakeArray();
    if (const Value* orders = listed.Find("orders")) {
      for (const Value& o : orders->array()) {
        if (const Value* n = o.Find("orderNumber")) numbers.array().push_back(*n);
      }
    }
    return Ok({{"status", Value::Int(reply.status)}, {"orders", std::move(numbers)}});
  }

  // The network print calls.

  errs::Result<np::Answer> PrintCall(const np::Call& call) {
    KV_ASSIGN_OR_RETURN(const std::string body, jsonx::Encode(call));
    KV_ASSIGN_OR_RETURN(const Reply reply, Active("POST", "/api/v1/print/local", body));
    if (reply.status != 200) {
      return errs::Fail(errs::Errorf("testworkstation: %s answered %d %s", call.action,
                                     reply.status, reply.body));
    }
    np::Answer answer;
    KV_TRY(jsonx::Decode(reply.body, answer));
    return answer;
  }

  errs::Result<Value> Print(const Value& step) {
    np::Call begin{.action = std::string(np::kActionBegin), .id = Hex32(), .kind = "batch"};
    domain::printing::BatchRequest& batch = begin.batch.emplace();
    if (const Value* orders = step.Find("orders")) {
      for (const Value& o : orders->array()) batch.orders.push_back(o.text());
    }
    if (const Value* docs = step.Find("docs")) {
      for (const Value& d : docs->array()) {
        batch.documents.push_back(domain::printing::BatchDocument{
            .doc = domain::doctype::Type(static_cast<std::uint8_t>(std::stoi(d.text()))),
            .copies = 1});
      }
    }
    begin.profile.default_config.printer = "Etiketten";
    KV_ASSIGN_OR_RETURN(const np::Answer begun, PrintCall(begin));
    int receipts = 0;
    Value documents = Value::MakeArray();
    for (std::int64_t i = 0; i < begun.total; ++i) {
      KV_ASSIGN_OR_RETURN(
          const np::Answer next,
          PrintCall({.action = std::string(np::kActionNext), .id = begin.id, .index = i}));
      if (!next.prepared) return errs::Fail(errs::New("testworkstation: nothing prepared"));
      // The document the server prepared, as its digest names it.
      const std::string digest = encoding::EncodeHex(ossl::SHA256(next.prepared->document.bytes));
      Value d = Value::MakeObject();
      d.Add("format", Str(next.prepared->document.format));
      d.Add("bytes", Value::Int(static_cast<std::int64_t>(next.prepared->document.bytes.size())));
      d.Add("digestMatches", Value::Bool(digest == next.document_digest));
      // A document prepared for a rehearsal is not printed, only reported.
      const np::PrintState outcome =
          next.prepared->simulated ? np::PrintState::kSimulated : np::PrintState::kPrinted;
      d.Add("outcome", Str(np::kPrintStates.Name(outcome)));
      last_complete_ = np::Call{.action = std::string(np::kActionComplete),
                                .id = begin.id,
                                .index = i,
                                .result = np::Result{.state = outcome}};
      documents.array().push_back(std::move(d));
      KV_ASSIGN_OR_RETURN(const np::Answer completed, PrintCall(*last_complete_));
      receipts += completed.receipt.has_value();
    }
    return Ok({{"total", Value::Int(begun.total)},
               {"receipts", Value::Int(receipts)},
               {"documents", std::move(documents)}});
  }

  errs::Result<Value> RepeatComplete() {
    if (!last_complete_) return errs::Fail(errs::New("testworkstation: nothing completed yet"));
    KV_ASSIGN_OR_RETURN(const np::Answer again, PrintCall(*last_complete_));
    return Ok({{"state", Str(np::kAnswerStates.Name(again.state))},
               {"receipt", Value::Bool(again.receipt.has_value())}});
  }

  // The relay.

  std::future<errs::Result<Reply>> StartPoll() {
    return std::async(std::launch::async,
                      [this] { return Active("POST", "/api/v1/network/hardware/poll", "{}"); });
  }

  // Two polls of this workstation at once: the one answered first must be
  // the refused second, while the other waits at the broker. Tells the test
  // (an extra line) that the workstation now waits for a command, and gives
  // the waiting poll.
  errs::Result<std::future<errs::Result<Reply>>> Polling() {
    std::future<errs::Result<Reply>> first = StartPoll();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::future<errs::Result<Reply>> second = StartPoll();
    while (true) {
      for (std::future<errs::Result<Reply>>* done : {&first, &second}) {
        if (done->wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) continue;
        KV_ASSIGN_OR_RETURN(const Reply refused, done->get());
        Answer(Ok({{"polling", Value::Bool(true)}, {"secondPoll", Value::Int(refused.status)}}));
        return std::move(done == &first ? second : first);
      }
    }
  }

  errs::Result<Value> RelayServe() {
    KV_ASSIGN_OR_RETURN(std::future<errs::Result<Reply>> waiting, Polling());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    std::optional<Reply> polled;
    while (!polled && std::chrono::steady_clock::now() < until) {
      KV_ASSIGN_OR_RETURN(Reply reply, waiting.get());
      if (reply.status == 200) {
        polled = std::move(reply);
      } else if (reply.status == 204) {
        waiting = StartPoll();
      } else {
        return errs::Fail(errs::Errorf("testworkstation: poll answered %d", reply.status));
      }
    }
    if (!polled) return errs::Fail(errs::New("testworkstation: no command came"));
    nh::Notice notice;
    KV_TRY(jsonx::Decode(polled->body, notice));
    nh::ClaimRequest claim{notice.id};
    KV_ASSIGN_OR_RETURN(const std::string claim_body, jsonx::Encode(claim));
    KV_ASSIGN_OR_RETURN(const Reply framed,
                        Active("POST", "/api/v1/network/hardware/claim", claim_body));
    if (framed.status != 200) {
      return errs::Fail(errs::Errorf("testworkstation: claim answered %d", framed.status));
    }
    nh::TextReader reader(framed.body);
    KV_ASSIGN_OR_RETURN(const nh::Command command,
                        nh::ReadFrame(ctx::Background(), reader,
                                      nh::Limits{.document_bytes = 4 << 20,
                                                 .claim_bytes = 16 << 20,
                                                 .print_reservation = 16 << 20}));
    nh::Result result;
    std::string digest;
    std::int64_t bytes = 0;
    if (command.job) {
      digest = encoding::EncodeHex(ossl::SHA256(command.job->document.bytes));
      bytes = static_cast<std::int64_t>(command.job->document.bytes.size());
      result.dispatch = domain::printing::Dispatch{.printed = true};
    } else {
      result.scale = scalecontrol::Snapshot{
          .connected = true, .simulated = true, .commands = {"tare", "zero"}};
    }
    KV_ASSIGN_OR_RETURN(const std::string ack, nh::EncodeJSON(result, 1 << 20));
    KV_ASSIGN_OR_RETURN(const Reply acked,
                        Active("POST", "/api/v1/network/hardware/ack/" + notice.id, ack));
    return Ok({{"kind", Str(notice.kind)},
               {"digest", Str(digest)},
               {"bytes", Value::Int(bytes)},
               {"ackStatus", Value::Int(acked.status)}});
  }

  // A poll that waits for no command: how it ended and how long after the
  // workstation said it waits.
  errs::Result<Value> RelayWait() {
    KV_ASSIGN_OR_RETURN(std::future<errs::Result<Reply>> waiting, Polling());
    const auto started = std::chrono::steady_clock::now();
    KV_ASSIGN_OR_RETURN(const Reply reply, waiting.get());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    return Ok({{"status", Value::Int(reply.status)}, {"millis", Value::Int(took.count())}});
  }

  const std::string dir_;
  const std::string key_;
  std::string cookie_;
  std::optional<np::Call> last_complete_;
};

int Run(int argc, char** argv) {
  std::string dir;
  std::string key = kTestMasterKey;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) dir = argv[++i];
    if (arg == "--key-hex" && i + 1 < argc) {
      auto decoded = encoding::DecodeHex(argv[++i]);
      if (!decoded || decoded->size() != 32) dir.clear();
      if (decoded) key = *decoded;
    }
  }
  if (dir.empty()) {
    std::cerr << "usage: testworkstation --dir DIR\n";
    return 2;
  }
  Workstation workstation(dir, key);
  Answer(Ok({{"ready", Value::Bool(true)}}));
  while (std::optional<Value> step = NextStep()) {
    if (Text(*step, "step") == "quit") break;
    Answer(workstation.Step(*step));
  }
  return 0;
}

}  // namespace
}  // namespace kalvento::httpapi::networkserver::networkservertest

int main(int argc, char** argv) {
  return kalvento::httpapi::networkserver::networkservertest::Run(argc, argv);
}
