// The workstation's print flow against a real TLS listener playing the
// server's network printing route: the flow journal from begin to end, and
// an interrupted flow settled before the next print, never printed twice.

#include "internal/services/network/desktopprinting/network_printing.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/networkclient/networkclient_test_support.h"
#include "internal/httpapi/station/station.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::desktopprinting {
namespace {

namespace np = networkprinting;
namespace lh = services::localhardware;
namespace st = domain::stations;

// The record's print-flow journal: it refuses what the record refuses.
class FlowJournal final : public lh::PrintFlowJournal {
 public:
  errs::Result<std::optional<lh::LocalPrintFlow>> PrintFlow(const ctx::Context&) override {
    std::lock_guard hold(mu);
    return flow;
  }
  errs::Result<void> SavePrintFlow(const ctx::Context&, const lh::LocalPrintFlow& f) override {
    std::lock_guard hold(mu);
    if (!lh::ValidLocalPrintFlow(f)) return errs::Fail(errs::New("invalid flow"));
    flow = f;
    return {};
  }
  std::mutex mu;
  std::optional<lh::LocalPrintFlow> flow;
};

class FlowPrinters final : public domain::printing::Dispatcher,
                           public domain::printing::LocalPrintProfiles {
 public:
  errs::Result<domain::printing::Dispatch> Dispatch(
      const ctx::Context&, const domain::printing::DeviceJob& job) override {
    std::lock_guard hold(mu);
    jobs.push_back(job.document.bytes);
    return domain::printing::Dispatch{.printed = true};
  }
  errs::Result<st::PrintProfile> PrintProfile(const ctx::Context&, const tenant::ID&,
                                              const st::StationID&) override {
    st::PrintProfile p;
    p.default_config.printer = "Etiketten";
    return p;
  }
  errs::Result<st::PrintProfile> SavePrintProfile(const ctx::Context&, const tenant::ID&,
                                                  const st::StationID&,
                                                  const st::PrintProfile& p) override {
    return p;
  }
  std::mutex mu;
  std::vector<std::string> jobs;
};

// The server's side: every preparation plans two documents of order A-1;
// `refuse` names the action answered with the status instead.
class NetworkPrintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::networkclient::fixtures::PairedServer paired = app::networkclient::fixtures::ServePaired(
        [this](httpx::ResponseWriter& w, httpx::Request& r) { Answer(w, r); });
    ASSERT_TRUE(paired.client);
    server_ = std::move(paired.server);
    client_ = paired.client;
    printing_ = std::make_unique<NetworkDesktopPrinting>(
        client_, httpapi::station::From, printers_.get(), printers_.get(), journal_.get());
  }

  void Answer(httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.url.path == "/api/v1/auth/login") {
      w.header().Add("Set-Cookie", "kalvento_session=s-1; Path=/; HttpOnly; Secure");
      w.WriteHeader(200);
      return;
    }
    np::Call call;
    const std::string body = r.body ? httpx::ReadAll(*r.body).value_or("") : "";
    ASSERT_TRUE(jsonx::Decode(body, call)) << body;
    std::lock_guard hold(mu_);
    calls_.push_back(
        call.action + " " + std::to_string(call.index) +
        (call.result ? " " + std::string(np::kPrintStates.Name(call.result->state)) : ""));
    if (call.action == refuse_action_) {
      w.header().Set("Content-Type", "application/json");
      w.WriteHeader(refuse_status_);
      errs::Discard(w.Write(R"({"error":{"code":")" + refuse_code_ + R"("}})"));
      return;
    }
    const domain::printing::Plan plan{.order = "A-1", .printer = "Etiketten", .copies = 1};
    np::Answer answer{.id = call.id,
                      .actor = {.tenant = "apotheke-nord",
                                .device_id = "d-1",
                                .workstation = "kasse-1",
                                .user_id = "u-1",
                                .generation = "g-1"},
                      .state = np::AnswerState::kBegun,
                      .index = call.index,
                      .total = 2,
                      .plans = {plan, plan}};
    if (call.action == np::kActionNext) {
      const std::string bytes = call.id.substr(0, 4) + "-" + std::to_string(call.index);
      answer.state = np::AnswerState::kPrepared;
      answer.prepared = domain::printing::PreparedDocument{
          .plan = plan, .document = {.name = "label", .format = "application/pdf", .bytes = bytes}};
      answer.document_digest = encoding::EncodeHex(ossl::SHA256(bytes));
    } else if (call.action != np::kActionBegin) {
      answer.state = call.action == np::kActionCancel ? np::AnswerState::kCancelled
                                                      : np::AnswerState::kCompleted;
    }
    w.header().Set("Content-Type", "application/json");
    errs::Discard(w.Write(*jsonx::Encode(answer)));
  }

  void Refusing(std::string_view action, int status, std::string_view code) {
    std::lock_guard hold(mu_);
    refuse_action_ = action;
    refuse_status_ = status;
    refuse_code_ = code;
  }
  // The calls the server saw since the last look.
  std::vector<std::string> Calls() {
    std::lock_guard hold(mu_);
    return std::exchange(calls_, {});
  }
  errs::Result<domain::printing::Outcome> Print() {
    return printing_->Do(httpapi::station::WithID(ctx::Background(), "kasse-1"),
                         *tenant::Parse("apotheke-nord"), {}, domain::printing::Request{});
  }

  std::unique_ptr<httpx::servertest::TestServer> server_;
  std::shared_ptr<app::networkclient::Client> client_;
  std::shared_ptr<FlowPrinters> printers_ = std::make_shared<FlowPrinters>();
  std::shared_ptr<FlowJournal> journal_ = std::make_shared<FlowJournal>();
  std::unique_ptr<NetworkDesktopPrinting> printing_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::string refuse_action_;
  int refuse_status_ = 0;
  std::string refuse_code_;
};

TEST_F(NetworkPrintingTest, AFlowIsJournaledFromItsBeginToItsEnd) {
  ASSERT_TRUE(Print());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"begin 0", "next 0", "complete 0 printed", "next 1",
                                               "complete 1 printed"}));
  ASSERT_TRUE(journal_->flow);
  const lh::LocalPrintFlow& flow = *journal_->flow;
  EXPECT_EQ(flow.actor.user_id, "u-1");
  ASSERT_EQ(flow.results.size(), 2u);
  EXPECT_EQ(flow.results[1].result.state, np::PrintState::kPrinted);
  EXPECT_NE(flow.finished_at, clock::Instant{});
  EXPECT_TRUE(flow.terminal_code.empty());
  EXPECT_EQ(printers_->jobs.size(), 2u);
}

TEST_F(NetworkPrintingTest, AnInterruptedFlowIsSettledBeforeTheNextAndNeverPrintedTwice) {
  // A flow cut off after its first document: the journal as the crash
  // left it.
  ASSERT_TRUE(Print());
  const std::string first_id = journal_->flow->id;
  // Cut the finished flow back to its state after the first document.
  journal_->flow->results.resize(1);
  journal_->flow->finished_at = {};
  printers_->jobs.clear();
  Calls();

  // Without a signed-in session nothing can be reported: the flow stays.
  auto at_start = printing_->Recover(ctx::Background());
  ASSERT_FALSE(at_start);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(journal_->flow->finished_at, clock::Instant{});
  ASSERT_TRUE(client_->Exchange(ctx::Background(), "POST", "/api/v1/auth/login", "{}"));
  Calls();

  // The server's session has ended: the next print fails and the flow stays.
  Refusing(np::kActionComplete, 401, "auth.required");
  auto refused = Print();
  ASSERT_FALSE(refused);
  EXPECT_EQ(journal_->flow->id, first_id);
  EXPECT_EQ(journal_->flow->finished_at, clock::Instant{});
  EXPECT_TRUE(printers_->jobs.empty());
  Calls();

  // Signed in again: the old flow is reported (nothing reprinted), ended,
  // and the new print runs.
  Refusing("", 0, "");
  ASSERT_TRUE(Print());
  const std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "complete 0 printed");
  EXPECT_EQ(calls[1], "cancel 0");
  EXPECT_EQ(calls[2], "begin 0");
  EXPECT_NE(journal_->flow->id, first_id);
  EXPECT_EQ(printers_->jobs.size(), 2u) << "only the new flow's documents are printed";
}

TEST_F(NetworkPrintingTest, ADocumentIsJournaledUncertainBeforeThePrinterSeesIt) {
  // The printer looks at the journal while it prints.
  struct Watching final : domain::printing::Dispatcher {
    std::shared_ptr<FlowJournal> journal;
    std::vector<np::PrintState> seen;
    errs::Result<domain::printing::Dispatch> Dispatch(const ctx::Context&,
                                                      const domain::printing::DeviceJob&) override {
      seen.push_back(journal->flow->results.back().result.state);
      return domain::printing::Dispatch{.printed = true};
    }
  };
  auto watching = std::make_shared<Watching>();
  watching->journal = journal_;
  const NetworkDesktopPrinting printing(client_, httpapi::station::From, printers_.get(),
                                        watching.get(), journal_.get());
  ASSERT_TRUE(printing.Do(httpapi::station::WithID(ctx::Background(), "kasse-1"),
                          *tenant::Parse("apotheke-nord"), {}, domain::printing::Request{}));
  EXPECT_EQ(watching->seen,
            (std::vector<np::PrintState>{np::PrintState::kUncertain, np::PrintState::kUncertain}));
}

TEST_F(NetworkPrintingTest, AFlowTheServerRefusesEndsHereWithItsCode) {
  ASSERT_TRUE(client_->Exchange(ctx::Background(), "POST", "/api/v1/auth/login", "{}"));
  ASSERT_TRUE(Print());
  journal_->flow->finished_at = {};
  Refusing(np::kActionComplete, 409, "resource.conflict");
  ASSERT_TRUE(printing_->Recover(ctx::Background()));
  EXPECT_EQ(journal_->flow->terminal_code, "resource.conflict");
  EXPECT_NE(journal_->flow->finished_at, clock::Instant{});
}

}  // namespace
}  // namespace kalvento::desktopprinting
