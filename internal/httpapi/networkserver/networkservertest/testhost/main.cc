// A server for the network gate's two-process tests, composed by the
// composition root as a native server composes it: the store on the given
// database with its set-up completed (a pharmacy whose staff sign in at a
// fake account service on a port of its own, or a demonstration), the
// management's pairing and paired-workstation list, the print coordinator
// and the network runtime on the API's TLS 1.3 server under a CA and leaf
// made as an installation makes them. Each admitted workstation gets a relay
// binding on a device broker of the host's own, so the host can queue
// device commands for it. The console is in-process only, so its steps come
// as JSON lines on standard input:
//
//   {"step":"login"}                      the administrator signs in
//   {"step":"list"}                       the live pairing candidates
//   {"step":"approve","id":…}             approves a candidate
//   {"step":"clients"}                    the paired workstations, and the
//                                         names the quit prompt would list
//   {"step":"revoke","device":…}          revokes a workstation
//   {"step":"relay-print","device":…,"bytes":N}
//                                         queues a print of N random bytes
//                                         and waits for its outcome
//   {"step":"relay-scale","device":…}     queues a balance status query
//   {"step":"journal"}                    the bound pharmacy's journal head
//   {"step":"quit"}
//
//   testhost --database URL --dir DIR [--demo] [--shop]
//
// With --shop the pharmacy's shop is the shop platform's simulator over
// HTTPS on this machine (seeded with the demonstration's orders for the
// bound pharmacy), which the server trusts as a stand-in, so a refresh
// fills the office inbox; without it the partner settings name a dashboard
// nobody serves.
//
// On start it writes the server connection document to DIR/connection.json
// and answers {"ok":true,"ready":true,...}.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/server/native_server.h"
#include "app/wiring/new_handler.h"
#include "app/wiring/server_management_parts.h"
#include "internal/httpapi/chain/server.h"
#include "internal/httpapi/networkserver/networkservertest/lines.h"
#include "internal/integrations/shop/demo.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/kernel/config/config.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/services/accounts/accountstest/account_service.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/server_tls.h"
#include "internal/services/network/networkhardware/broker.h"
#include "internal/services/network/networkhardware/networkhardwaretest/queue.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/service.h"
#include "internal/services/setup/partner.h"
#include "internal/services/standins/stand_ins.h"
#include "internal/services/startup/config.h"
#include "internal/store/postgres/store.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::httpapi::networkserver::networkservertest {
namespace {

namespace nh = networkhardware;
namespace sm = servermanagement;
namespace shoptest = integrations::shop::shoptest;

// Both handles on the database need the same key: OpenStore builds its cipher from it, and Start
// gives it to the runtime as master_key. Changing only one of the two would leave the runtime with
// another key than the one the set-up was sealed under.
const std::string kMasterKey(32, 'k');
// Set by CompleteSetup and presented again by Login, in the demonstration too, so both have to
// read this one constant.
constexpr std::string_view kAdminPassword = "Kräutergarten am Markt";
// Relay queues commands under this owner, and the callback handed to nh::Bound answers with it for
// every session, so the two sides name the same owner.
constexpr std::string_view kRelayOwner = "relay-test";

// The pharmacy the fake account service knows, and one of another
// pharmacy whose staff must not pair with this server.
accounts::accountstest::FakeUser NordUser() {
  // The process test signs in with these literals and expects the tenant "apotheke-nord" after the
  // redeem; NordShop uses the same pharmacy id. Change them together.
  return {.email = "anna@nord.example",
          .password = "Anna-Nord-1",
          .code = "",
          .id = "user-nord-1",
          .pharmacy_id = "apotheke-nord",
          .username = "anna",
          .display_name = "Anna Nord"};
}
// Differs from NordUser in the pharmacy, which is what counts: the process test pairs Nord's
// workstation first, then expects a prepare with this login to fail with "authz.forbidden".
accounts::accountstest::FakeUser SuedUser() {
  return {.email = "sven@sued.example",
          .password = "Sven-Sued-1",
          .code = "",
          .id = "user-sued-1",
          .pharmacy_id = "apotheke-sued",
          .username = "sven",
          .display_name = "Sven Süd"};
}

// A null shop selects the fixed settings below. The pointer is only read during the call, and the
// same shop gives the same values, so CompleteSetup can call this once for the check and once for
// the completion.
setup::Partner PartnerValues(const shoptest::Platform* shop) {
  if (shop != nullptr) {
    return setup::Partner{
        .api_key = std::string(shoptest::kKey),
        .interim = {.host = shop->DashboardURL(),
                    .email = std::string(shoptest::kDashboardEmail),
                    .password = ossl::SecretBytes(std::string(shoptest::kDashboardPassword))}};
  }
  // These values are never tried against a real dashboard during set-up, because the verification
  // callback in CompleteSetup ignores the partner it is given.
  return setup::Partner{.api_key = "key-1",
                        .interim = {.host = "https://dash.example",
                                    .email = "a@example.org",
                                    .password = ossl::SecretBytes("pw-1")}};
}

// The shop of the pharmacy the staff of NordUser belong to: the
// demonstration's orders, at a rate no test reaches.
errs::Result<std::unique_ptr<shoptest::Platform>> NordShop() {
  KV_ASSIGN_OR_RETURN(const date::time_zone* zone, clock::LoadZone("Europe/Berlin"));
  KV_ASSIGN_OR_RETURN(integrations::shop::State state,
                      integrations::shop::DemoPharmacyAt(clock::Now(), zone));
  shoptest::PlatformOptions options;
  options.pharmacy = tenant::MustParse("apotheke-nord");
  options.state = std::move(state);
  options.prefix = "/api/v1";
  options.rate_limit = 100000;
  return std::make_unique<shoptest::Platform>(std::move(options));
}

// Opens a handle of the host's own, apart from the one the runtime opens for itself from the same
// URL. A cipher or connection failure is returned to Start, which then ends without an answer of
// ready.
errs::Result<std::shared_ptr<store::Store>> OpenStore(const std::string& url) {
  KV_ASSIGN_OR_RETURN(auto cipher, store::sealing::NewStoreCipher(kMasterKey));
  KV_ASSIGN_OR_RETURN(std::shared_ptr<store::postgres::Store> st,
                      store::postgres::Open(ctx::Background(), url, std::move(cipher), {}));
  return std::shared_ptr<store::Store>(std::move(st));
}

// What the console's set-up does before the first workstation pairs.
errs::Result<void> CompleteSetup(std::shared_ptr<store::Store> st, bool demo,
                                 const shoptest::Platform* shop) {
  // Takes the place of asking the partner: whatever settings come in, the answer is this one
  // pharmacy, so set-up needs no network.
  auto verification = std::make_shared<setup::PartnerVerification>(
      [](const ctx::Context&, const setup::Partner&) -> errs::Result<setup::DiscoveredPharmacy> {
        return setup::DiscoveredPharmacy{.name = "Apotheke Nord",
                                         .street = "Hafenstraße 1",
                                         .postal_code = "24103",
                                         .city = "Kiel"};
      });
  // The service works on the store by reference and lives only for this call; the shared pointer
  // taken as parameter keeps the store open meanwhile. The last callback reports that no tenant is
  // known.
  KV_ASSIGN_OR_RETURN(std::shared_ptr<sm::Service> service,
                      sm::New(*st, ossl::RandomBytes, clock::Now, verification,
                              [](const ctx::Context&) -> errs::Result<std::optional<tenant::ID>> {
                                return std::optional<tenant::ID>();
                              }));
  const ctx::Context c = ctx::Background();
  // A demonstration has no partner, so it passes empty settings and returns before the check.
  if (demo) return service->CompleteSetup(c, "de", {}, kAdminPassword, true, "");
  // The check runs first with the same values that are then completed; when it fails, the function
  // returns and the set-up is not completed.
  KV_TRY(service->CheckPartner(c, PartnerValues(shop)));
  return service->CompleteSetup(c, "de", PartnerValues(shop), kAdminPassword, false, "");
}

// Binding port 0 lets the system choose a free port. The number has to be known before the server
// listens, because the origin and the listener's certificate are made from it. An empty string
// means that no port could be bound.
std::string FreePort() {
  auto probe = httpx::Listen("127.0.0.1:0");
  if (!probe) return "";
  const std::string addr = probe->Addr();
  return addr.substr(addr.rfind(':') + 1);
}

// 16 random bytes become 32 hex digits. When no random bytes can be had, 32 zeros keep the length
// the same. Relay uses the result as a notice id.
std::string Hex32() {
  auto bytes = ossl::RandomBytes(16);
  return bytes ? encoding::EncodeHex(*bytes) : std::string(32, '0');
}

// Holds a whole server and the fakes around it for the life of the process. Start builds
// everything and must succeed before Step is called; Step runs one command on the caller's thread
// while the server answers workstations from a thread of its own; Stop shuts down whatever was
// built, also after a failed Start. The two threads meet in bindings_, which the relay factory
// fills on admission and the relay steps read. Callbacks given to the runtime capture this, so a
// Host has to stay in place until Stop has returned.
class Host {
 public:
  // Only stores the arguments. The work that can fail is left to Start, which can return an error.
  Host(std::string database, std::string dir, bool demo, bool shop)
      : database_(std::move(database)), dir_(std::move(dir)), demo_(demo), with_shop_(shop) {}

  // The order matters: the shop comes before the set-up that names its URL, the set-up before the
  // runtime that reads the store, the listener before the configuration that carries it, and the
  // connection document last, once the server has been started.
  errs::Result<Value> Start() {
    accounts_.AddUser(NordUser());
    accounts_.AddUser(SuedUser());
    if (with_shop_) {
      KV_ASSIGN_OR_RETURN(shop_, NordShop());
    }
    // Stays open after the set-up, because Journal reads through it.
    KV_ASSIGN_OR_RETURN(probe_, OpenStore(database_));
    KV_TRY(CompleteSetup(probe_, demo_, shop_.get()));

    const std::string port = FreePort();
    const std::string origin = "https://127.0.0.1:" + port;
    // This one listener feeds the runtime's configuration, the TLS server and the exported
    // document, so the CA a workstation is given is the one the server's leaf was made under.
    KV_ASSIGN_OR_RETURN(listener_,
                        bootstrap::GenerateServerListener("127.0.0.1:" + port, origin, clock::Now(),
                                                          ossl::RandomBytes));
    config::Config inner;
    inner.deployment = config::kServer;
    inner.database.dsn = database_;
    inner.master_key = ossl::SecretBytes(kMasterKey);
    inner.data_dir = dir_ + "/data";
    inner.log_dir = dir_ + "/log";
    inner.account_base_url = accounts_.Origin();
    app::startup::Config config(std::move(inner));
    config.SetNativeServer(listener_);

    app::wiring::Options options;
    options.config = config;
    options.logger = logx::Default();
    options.socketless_native = true;
    if (shop_) {
      // The partner traffic reaches the shop's simulator and nothing else.
      KV_ASSIGN_OR_RETURN(httpx::CertPool roots,
                          httpx::CertPool::FromPEM(shop_->ca_pem() + accounts_.server().CAPEM()));
      // The two CA texts are joined into one pool, so both the shop's simulator and the fake
      // account service verify. The account service's keys go along for the same reason.
      options.stand_ins =
          standins::StandIns{.roots = std::move(roots), .account_keys = accounts_.Keys()};
    }
    // Only the HTTP client and the keys are replaced; the rest of the configuration stays as the
    // runtime filled it in.
    options.network_account_client =
        [this](accounts::Config c) -> errs::Result<std::shared_ptr<const accounts::Client>> {
      c.http = accounts_.server().HTTPClient();
      c.keys = accounts_.Keys();
      KV_ASSIGN_OR_RETURN(accounts::Client client, accounts::Client::New(std::move(c)));
      return std::make_shared<const accounts::Client>(std::move(client));
    };
    // Notes which binding a device was admitted with, so a later relay step can address it by
    // device id alone. Assigning by id replaces an earlier entry, so a device admitted again under
    // a new generation is reached under that one.
    options.network_relay = [this](const tenant::ID& tenant, const networkpairing::Device& device) {
      nh::Binding binding{tenant, device.id, device.instance_id, device.enrollment_generation};
      {
        // The inner block frees the lock before the binding is moved on. The map takes its copy
        // first; after the move below, the local value is spent.
        sync::MutexLock lock(mu_);
        bindings_[device.id] = binding;
      }
      return std::make_shared<nh::Bound>(&broker_, std::move(binding),
                                         [](const ctx::Context&, std::string_view) {
                                           return std::pair{std::string(kRelayOwner), true};
                                         });
    };
    KV_ASSIGN_OR_RETURN(built_, app::wiring::NewHandler(std::move(options)));
    // Management() dereferences the pointer without a check of its own, and the TLS server needs
    // the handler, so both are settled here once for all later steps.
    if (!built_.management || !built_.runtime->NetworkHandler()) {
      return errs::Fail(errs::New("testhost: the runtime has no network handler"));
    }
    KV_ASSIGN_OR_RETURN(httpx::TLSConfig tls, listener_.TLSConfig(clock::Now()));
    KV_ASSIGN_OR_RETURN(
        httpapi::chain::ListeningServer listening,
        httpapi::chain::NewTLSServer(listener_.listen_addr, built_.runtime->NetworkHandler(),
                                     std::nullopt, tls));
    server_ = std::move(listening.server);
    // Keeps the end short: Child waits 200 times 50 ms, 10 seconds, after quit and then kills the
    // process, and a workstation's long poll may still be open.
    server_->SetShutdownGrace(std::chrono::seconds(1));
    auto [serving, stop] = ctx::WithCancel(ctx::Background());
    stop_ = stop;
    // The async policy is needed: with the default one the call could be deferred until get(), and
    // nothing would be served while steps run. The lambda is mutable because it moves the listener
    // out of its capture.
    served_ = std::async(std::launch::async,
                         [this, serving = serving, l = std::move(listening.listener)]() mutable {
                           return server_->Serve(serving, std::move(l));
                         });

    KV_ASSIGN_OR_RETURN(const std::string document,
                        bootstrap::ExportServerConnectionMode(listener_, clock::Now(), demo_));
    const std::string path = dir_ + "/connection.json";
    // The temporary stream closes at the end of this statement, so the document is written out
    // before the ready answer sends the test to read it.
    std::ofstream(path) << document;
    return Ok({{"ready", Value::Bool(true)},
               {"connection", Str(path)},
               {"origin", Str(origin)},
               {"accounts", Str(accounts_.Origin())}});
  }

  // Each part is tested first, since Start may have failed at any point. Serving is cancelled
  // before the wait, which would otherwise not end, and the runtime is closed only after the
  // server has stopped using its handler. Errors are dropped, as nothing is left to act on them.
  void Stop() {
    if (stop_) stop_();
    if (served_.valid()) errs::Discard(served_.get());
    if (built_.runtime) errs::Discard(built_.runtime->Close());
    if (probe_) errs::Discard(probe_->Close());
  }

  // The answer starts as the unknown-step error and is replaced by the one name that matches:
  // "foo" stays "testhost: unknown step foo". A failed step becomes an answer with ok false and
  // the host goes on. Run handles "quit" before it gets here.
  Value Step(const Value& step) {
    const std::string name = Text(step, "step");
    errs::Result<Value> answer = errs::Fail(errs::New("testhost: unknown step " + name));
    if (name == "login") answer = Login();
    if (name == "list") answer = List();
    if (name == "approve") answer = Approve(Text(step, "id"));
    if (name == "clients") answer = Clients();
    if (name == "revoke") answer = Revoke(Text(step, "device"));
    if (name == "relay-print") answer = RelayPrint(Text(step, "device"), Int(step, "bytes"));
    if (name == "relay-scale") answer = RelayScale(Text(step, "device"));
    if (name == "journal") answer = Journal();
    return answer ? *answer : Failed(answer.error());
  }

 private:
  const app::wiring::ServerManagementParts& Management() const { return *built_.management; }

  // Keeps the session token that List and Approve present, so this step has to come before those
  // two. The other steps do not use it.
  errs::Result<Value> Login() {
    KV_ASSIGN_OR_RETURN(token_,
                        Management().service->Login(ctx::Background(), "admin", kAdminPassword,
                                                    Management().sessions.get()));
    return Ok();
  }

  // A candidate does not leave the list by being redeemed: the process test still counts one after
  // its workstation is active.
  errs::Result<Value> List() {
    KV_ASSIGN_OR_RETURN(const std::vector<sm::CandidateView> candidates,
                        Management().pairing->List(ctx::Background(), token_));
    Value list = Value::MakeArray();
    for (const sm::CandidateView& c : candidates) {
      Value v = Value::MakeObject();
      v.Add("id", Str(c.id));
      v.Add("pharmacyId", Str(c.pharmacy_id));
      v.Add("deviceId", Str(c.device_id));
      v.Add("name", Str(c.name));
      v.Add("approved", Value::Bool(c.approved));
      v.Add("consumed", Value::Bool(c.consumed));
      list.array().push_back(std::move(v));
    }
    return Ok({{"candidates", std::move(list)}});
  }

  errs::Result<Value> Approve(const std::string& id) {
    KV_TRY(Management().pairing->Approve(ctx::Background(), token_, id));
    return Ok();
  }

  // Presence and the online names are asked for one after the other, so a workstation that comes
  // or goes in between may show in only one of them.
  errs::Result<Value> Clients() {
    std::shared_ptr<networkpairing::Clients> clients = built_.runtime->Clients();
    KV_ASSIGN_OR_RETURN(const std::vector<networkpairing::Client> listed,
                        clients->List(ctx::Background()));
    Value list = Value::MakeArray();
    for (const networkpairing::Client& c : listed) {
      Value v = Value::MakeObject();
      v.Add("id", Str(c.id));
      v.Add("name", Str(c.name));
      v.Add("version", Str(c.version));
      v.Add("presence", Str(c.presence));
      v.Add("revoked", Value::Bool(c.revoked_at.has_value()));
      list.array().push_back(std::move(v));
    }
    KV_ASSIGN_OR_RETURN(const std::vector<std::string> names,
                        app::server::OnlineClientNames(ctx::Background(), *clients));
    Value online = Value::MakeArray();
    for (const std::string& n : names) online.array().push_back(Str(n));
    return Ok({{"clients", std::move(list)}, {"online", std::move(online)}});
  }

  // Takes the id that the clients step reports. The entry in bindings_ stays, so a later relay
  // step still finds the old binding.
  errs::Result<Value> Revoke(const std::string& device) {
    KV_TRY(built_.runtime->Clients()->Revoke(ctx::Background(), device));
    return Ok();
  }

  // Returns a copy, so the caller holds no lock while it queues and waits. A device without an
  // entry is an error, not an empty binding.
  errs::Result<nh::Binding> BindingOf(const std::string& device) {
    sync::MutexLock lock(mu_);
    auto found = bindings_.find(device);
    if (found == bindings_.end()) {
      return errs::Fail(errs::New("testhost: the workstation has not been admitted yet"));
    }
    return found->second;
  }

  // Queues the command for the workstation and waits for its outcome.
  errs::Result<std::string> Relay(const std::string& device, nh::Command command) {
    KV_ASSIGN_OR_RETURN(const nh::Binding binding, BindingOf(device));
    const clock::Instant now = clock::Now();
    // The notice is filled in here for both kinds of command, with the generation and tenant taken
    // from the binding the command is queued for.
    command.notice.id = Hex32();
    command.notice.generation = binding.generation;
    command.notice.tenant = binding.tenant.String();
    command.notice.expires_at = now + std::chrono::minutes(1);
    // Copied now because the command is moved into the queue next, and the id is the only handle
    // on its state and result.
    const std::string id = command.notice.id;
    KV_TRY(queue_.Enqueue(binding, std::string(kRelayOwner), std::move(command),
                          now + std::chrono::minutes(1), now + std::chrono::seconds(40)));
    // 45 seconds outlast the 40-second instant given to Enqueue and stay below the 90 seconds
    // Child::Ask waits by default, so the test gets an answer with a state instead of a null
    // value.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    // Running out of time is no error: the id is returned all the same, and the caller reports
    // whatever state the command is in.
    while (queue_.State(id) != "completed" && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return id;
  }

  errs::Result<Value> RelayPrint(const std::string& device, std::int64_t bytes) {
    KV_ASSIGN_OR_RETURN(std::string document, ossl::RandomBytes(static_cast<std::size_t>(bytes)));
    // Has to be taken before the document is moved into the job. The process test compares it with
    // the digest the workstation computed over what it received.
    const std::string digest = encoding::EncodeHex(ossl::SHA256(document));
    nh::Command command{.notice = {.kind = std::string(nh::kKindPrint)}};
    nh::PrintJob& job = command.job.emplace();
    job.printer = "Etiketten";
    job.copies = 1;
    job.document = {"etikett.pdf", "application/pdf", std::move(document)};
    KV_ASSIGN_OR_RETURN(const std::string id, Relay(device, std::move(command)));
    const std::optional<nh::Result> result = queue_.StoredResult(id);
    return Ok({{"id", Str(id)},
               {"digest", Str(digest)},
               {"state", Str(queue_.State(id))},
               {"printed", Value::Bool(result && result->dispatch && result->dispatch->printed)}});
  }

  // Takes the same way as a print, without a document. Connected is false as well when no result
  // has arrived.
  errs::Result<Value> RelayScale(const std::string& device) {
    nh::Command command{.notice = {.kind = std::string(nh::kKindScaleStatus)}};
    command.scale = scalecontrol::Request{"status", 0};
    KV_ASSIGN_OR_RETURN(const std::string id, Relay(device, std::move(command)));
    const std::optional<nh::Result> result = queue_.StoredResult(id);
    return Ok({{"id", Str(id)},
               {"state", Str(queue_.State(id))},
               {"connected", Value::Bool(result && result->scale && result->scale->connected)}});
  }

  // Finds the tenant through the bound installation, so no step has to name it. The test compares
  // seq before and after a repeated completion to see that no row was added.
  errs::Result<Value> Journal() {
    const sm::ReadRepository records(*probe_);
    KV_ASSIGN_OR_RETURN(const sm::LoadedInstallation bound,
                        sm::LoadBound(ctx::Background(), &records));
    auto head = probe_->Journal().Head(ctx::Background(), bound.installation.tenant);
    // Without a head to read, seq is 0.
    return Ok({{"seq", Value::Int(head ? head->seq : 0)}});
  }

  const std::string database_;
  const std::string dir_;
  const bool demo_;
  const bool with_shop_;
  // Declared before built_ and server_, so it is destroyed after them; the account client they use
  // is set up from it.
  accounts::accountstest::AccountService accounts_;
  std::unique_ptr<shoptest::Platform> shop_;
  std::shared_ptr<store::Store> probe_;
  bootstrap::ServerListener listener_;
  app::wiring::Built built_;
  std::unique_ptr<httpapi::chain::Server> server_;
  ctx::CancelFunc stop_;
  // A future from std::async blocks in its destructor until the thread ends, so Stop must have
  // cancelled serving before the Host goes away.
  std::future<errs::Result<void>> served_;
  std::string token_;

  // The document limit is 4 << 20, 4,194,304 bytes; the process test's print of 1 << 20, 1,048,576
  // bytes, fits four times over.
  nh::Broker broker_{clock::Now, nh::Limits{.document_bytes = 4 << 20,
                                            .claim_bytes = 16 << 20,
                                            .print_reservation = 16 << 20}};
  // Holds a pointer to broker_, which therefore has to be declared first.
  nh::networkhardwaretest::Queue queue_{&broker_};
  sync::Mutex mu_;
  std::map<std::string, nh::Binding> bindings_ KV_GUARDED_BY(mu_);
};

// Exit codes: 0 after quit or the end of input, 1 when the host did not start, 2 for missing
// arguments.
int Run(int argc, char** argv) {
  std::string database;
  std::string dir;
  bool demo = false;
  bool shop = false;
  // A value option in last place is ignored and leaves its string empty, which the check below
  // catches. Unknown arguments are skipped. arg is a copy, so moving i on to the value does not
  // disturb the comparisons that follow.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--database" && i + 1 < argc) database = argv[++i];
    if (arg == "--dir" && i + 1 < argc) dir = argv[++i];
    if (arg == "--demo") demo = true;
    if (arg == "--shop") shop = true;
  }
  if (database.empty() || dir.empty()) {
    std::cerr << "usage: testhost --database URL --dir DIR [--demo] [--shop]\n";
    return 2;
  }
  Host host(database, dir, demo, shop);
  errs::Result<Value> started = host.Start();
  // The error is answered as a line, so the test can show it, and Stop still runs because the
  // store or the server may already be up.
  if (!started) {
    Answer(Failed(started.error()));
    host.Stop();
    return 1;
  }
  Answer(*started);
  // The end of input ends the loop like quit does, so the host does not outlive a test that has
  // gone away. Steps run strictly one after another: a relay step holds up the next one until it
  // returns.
  while (std::optional<Value> step = NextStep()) {
    if (Text(*step, "step") == "quit") break;
    Answer(host.Step(*step));
  }
  // The shutdown comes before the last answer, so that ok tells that serving has ended and the
  // stores were closed.
  host.Stop();
  Answer(Ok());
  return 0;
}

}  // namespace
}  // namespace kalvento::httpapi::networkserver::networkservertest

int main(int argc, char** argv) {
  return kalvento::httpapi::networkserver::networkservertest::Run(argc, argv);
}
