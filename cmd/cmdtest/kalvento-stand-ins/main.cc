// The outside services of a pharmacy's own installation, as local stand-ins
// for the development scripts and the browser run: the account service, the
// sync service and the shop platform with its dashboard over HTTPS, a
// simulated balance on a TCP line, and the workstations' printers as a print
// service of their own (cupsd on a loopback port, every job kept as a PDF
// file). A test-only program: it is built with the tests and never
// installed.
//
//   kalvento-stand-ins --dir DIR --database-dsn DSN [--dialect mtsics]
//                      [--workstation ID=LABEL ...]
//
// It writes into DIR what a server and its set-up need: roots.pem (the
// stand-ins' certificate authorities), stand-ins.env (the server's settings
// that point at them, one NAME=VALUE a line), partner.json, complete.json and
// sign-in.json (the set-up wizard's bodies and the administrator's sign-in),
// control (the address of the control port, plain HTTP on 127.0.0.1:
// POST /balance/place with a weight such as "1.250 g", POST /balance/remove,
// GET /shop/orders/<number> answering {"status": ...}, POST
// /shop/orders/<number>/refuse-status: the shop refuses the next status write
// of the order with 503 and leaves it undone, GET /shop/mails answering
// {"mails": [{"prescriptionId", "status", "toCustomer", "bcc", "subject",
// "text"}]}: the customer mails the dashboard sent, GET /printer/jobs answering
// {"folder": ..., "jobs": [{"queue", "file", "bytes", "pdf"}]}), and the
// printed jobs under printed/<queue>/. Each --workstation is registered as a
// station of the pharmacy, as a workstation paired with its server would
// be, with a print profile that sends its labels to the queue "Etiketten"
// and its other papers to "Dokumente-A4", before stand-ins.env is written
// last. It runs until SIGINT or SIGTERM.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/apptest/paired_workstations_test_support.h"
#include "app/apptest/stand_ins_test_support.h"
#include "cmd/cmdtest/kalvento-stand-ins/balance_line.h"
#include "cmd/cmdtest/kalvento-stand-ins/print_service.h"
#include "devices/scale/weight.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::standins {
namespace {

struct Arguments {
  std::string dir;
  std::string dsn;
  std::string dialect = "mtsics";
  std::vector<app::apptest::Workstation> workstations;
};

bool Parse(int argc, char** argv, Arguments& out) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--dir") {
      out.dir = argv[i + 1];
    } else if (name == "--database-dsn") {
      out.dsn = argv[i + 1];
    } else if (name == "--dialect") {
      out.dialect = argv[i + 1];
    } else if (name == "--workstation") {
      auto workstation = app::apptest::ParseWorkstation(argv[i + 1]);
      if (!workstation) return false;
      out.workstations.push_back(*std::move(workstation));
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !out.dir.empty() && !out.dsn.empty();
}

// SIGINT and SIGTERM end the run: whichever thread takes the signal writes
// to this pipe, which the main thread waits on.
int stop_pipe[2] = {-1, -1};

extern "C" void OnStop(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], &byte, 1);
}

const devices::scale::Dialect* DialectNamed(std::string_view name) {
  for (const devices::scale::Dialect& d : devices::scale::Dialects()) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// Written whole under a temporary name, then renamed, so a reader never sees
// half a file.
void WriteFile(const std::string& path, std::string_view text) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw errs::Panic("stand-ins: cannot write " + partial);
  }
  std::filesystem::rename(partial, path);
}

void Answer(httpx::ResponseWriter& w, int status, std::string_view body = "") {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  if (!body.empty()) errs::Discard(w.Write(body));
}

// The jobs the printers received, oldest first.
std::string JobsBody(const PrintService& printers) {
  std::string body = R"({"folder":)" + *jsonx::Encode(printers.printed()) + R"(,"jobs":[)";
  bool first = true;
  for (const PrintedJob& job : printers.Jobs()) {
    if (!first) body += ",";
    first = false;
    body += R"({"queue":)" + *jsonx::Encode(job.queue) + R"(,"file":)" + *jsonx::Encode(job.file) +
            R"(,"bytes":)" + std::to_string(job.bytes) + R"(,"pdf":)" +
            (job.pdf ? "true" : "false") + "}";
  }
  return body + "]}";
}

// The customer mails the dashboard sent, oldest first.
std::string MailsBody(const integrations::shop::shoptest::Platform& platform) {
  jsonx::Value mails = jsonx::Value::MakeArray();
  for (const integrations::shop::shoptest::SentMail& m : platform.Mails()) {
    jsonx::Value mail = jsonx::Value::MakeObject();
    mail.Add("prescriptionId", jsonx::Value::String(m.prescription_id));
    mail.Add("status", jsonx::Value::String(m.status));
    mail.Add("toCustomer", jsonx::Value::Bool(m.to_customer));
    mail.Add("bcc", jsonx::Value::Bool(m.bcc_pharmacy));
    mail.Add("subject", jsonx::Value::String(m.subject));
    mail.Add("text", jsonx::Value::String(m.text));
    mails.array().push_back(std::move(mail));
  }
  jsonx::Value root = jsonx::Value::MakeObject();
  root.Add("mails", std::move(mails));
  return *jsonx::Encode(root);
}

// The control port: loads the balance's pan, tells the shop's order
// statuses, has the shop refuse the next status write of an order and lists
// the printed jobs, for whoever drives the working day.
httpx::Handler Control(app::apptest::StandIns& stand_ins, devices::scale::Simulator& balance,
                       const PrintService& printers) {
  return [&stand_ins, &balance, &printers](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::string& path = r.url.path;
    if (r.method == "GET" && path == "/printer/jobs") return Answer(w, 200, JobsBody(printers));
    if (r.method == "GET" && path == "/shop/mails") {
      return Answer(w, 200, MailsBody(stand_ins.platform()));
    }
    if (r.method == "POST" && path == "/balance/place") {
      auto body = r.body ? httpx::ReadAll(*r.body, 256) : errs::Result<std::string>("");
      auto weight = body ? devices::scale::ParseWeightText(*body) : errs::Fail(body.error());
      if (!weight) return Answer(w, 400, *jsonx::Encode(weight.error().Message()));
      if (auto placed = balance.Place(*weight); !placed) {
        return Answer(w, 422, *jsonx::Encode(placed.error().Message()));
      }
      return Answer(w, 204);
    }
    if (r.method == "POST" && path == "/balance/remove") {
      errs::Discard(balance.Remove());
      return Answer(w, 204);
    }
    constexpr std::string_view kOrders = "/shop/orders/";
    constexpr std::string_view kRefuseStatus = "/refuse-status";
    if (r.method == "POST" && path.starts_with(kOrders) && path.ends_with(kRefuseStatus) &&
        path.size() > kOrders.size() + kRefuseStatus.size()) {
      const std::string_view number = std::string_view(path).substr(
          kOrders.size(), path.size() - kOrders.size() - kRefuseStatus.size());
      stand_ins.platform().Script(
          "PATCH", "/api/v1/orders/" + app::apptest::ShopOrderPath(number) + "/status",
          integrations::shop::shoptest::Undone(503));
      return Answer(w, 204);
    }
    if (r.method == "GET" && path.starts_with(kOrders)) {
      auto order = stand_ins.platform().simulator().Order(
          ctx::Background(), tenant::MustParse(app::apptest::kLivePharmacy),
          std::string_view(path).substr(kOrders.size()));
      if (!order) return Answer(w, 404, *jsonx::Encode(order.error().Message()));
      return Answer(w, 200, R"({"status":)" + *jsonx::Encode(order->status) + "}");
    }
    Answer(w, 404);
  };
}

int Run(const Arguments& args) {
  const devices::scale::Dialect* dialect = DialectNamed(args.dialect);
  if (dialect == nullptr) {
    std::cerr << "kalvento-stand-ins: no balance dialect is called " << args.dialect << "\n";
    return 2;
  }
  if (::pipe(stop_pipe) != 0) throw errs::Panic("stand-ins: no pipe for the stop signals");
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);

  app::apptest::StandIns stand_ins;
  std::shared_ptr<devices::scale::Simulator> balance = devices::scale::Simulator::New(*dialect);
  BalanceLine line(balance);
  std::filesystem::create_directories(args.dir);
  const PrintService printers((std::filesystem::path(args.dir) / "printed").string());

  auto listener = httpx::Listen("127.0.0.1:0");
  if (!listener) throw errs::Panic("stand-ins: " + listener.error().Message());
  const std::string control = "http://" + listener->Addr();
  httpx::ServerOptions so;
  so.handler = Control(stand_ins, *balance, printers);
  so.error_log = logx::Logger();
  auto server = httpx::Server::Create(std::move(so));
  if (!server) throw errs::Panic("stand-ins: " + server.error().Message());
  std::jthread serve([s = server->get(), l = std::move(*listener)]() mutable {
    errs::Discard(s->Serve(std::move(l)));
  });

  const std::string roots = (std::filesystem::path(args.dir) / "roots.pem").string();
  WriteFile(roots, stand_ins.RootsPEM());
  WriteFile(args.dir + "/partner.json", stand_ins.PartnerCheckBody());
  WriteFile(args.dir + "/complete.json", stand_ins.CompletionBody(args.dsn));
  WriteFile(args.dir + "/sign-in.json", stand_ins.SignInBody());
  WriteFile(args.dir + "/control", control + "\n");
  std::vector<app::apptest::Workstation> workstations = args.workstations;
  for (app::apptest::Workstation& w : workstations) w.print_profile = PrintService::Profile();
  if (auto registered =
          app::apptest::RegisterWorkstations(args.dsn, app::apptest::kLivePharmacy, workstations);
      !registered) {
    throw errs::Panic(registered.error().Message());
  }
  WriteFile(args.dir + "/stand-ins.env",
            "KALVENTO_STAND_IN_ROOTS_FILE=" + roots + "\n" + "KALVENTO_STAND_IN_ACCOUNT_KEYS=" +
                stand_ins.AccountKeys() + "\n" + "KALVENTO_SYNC_URL=" + stand_ins.sync().Origin() +
                "\n" + "KALVENTO_SCALE_MODE=tcp\n" +
                "KALVENTO_SCALE_ADDRESS=127.0.0.1:" + std::to_string(line.port()) + "\n" +
                "KALVENTO_SCALE_DIALECT=" + dialect->name + "\n" +
                // The shop stand-in sells the labels, as the partner API does.
                "KALVENTO_CARRIER=partner-api\n" +
                // The workstations' printers are the local print service's
                // queues.
                "KALVENTO_PRINTING_MODE=local\n" + "CUPS_SERVER=" + printers.address() + "\n");
  std::cout << "kalvento-stand-ins: account service " << stand_ins.accounts().Origin()
            << ", shop platform " << stand_ins.platform().DashboardURL()
            << ", balance 127.0.0.1:" << line.port() << ", printers " << printers.address()
            << " (jobs in " << printers.printed() << "), control " << control << std::endl;

  char byte = 0;
  while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  errs::Discard((*server)->Close());
  return 0;
}

}  // namespace
}  // namespace kalvento::standins

int main(int argc, char** argv) {
  kalvento::standins::Arguments args;
  if (!kalvento::standins::Parse(argc, argv, args)) {
    std::cerr << "usage: kalvento-stand-ins --dir DIR --database-dsn DSN [--dialect NAME] "
                 "[--workstation ID=LABEL ...]\n";
    return 2;
  }
  try {
    return kalvento::standins::Run(args);
  } catch (const std::exception& e) {
    std::cerr << "kalvento-stand-ins: " << e.what() << "\n";
    return 1;
  }
}
