#include "internal/services/localhardware/print_journal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/services/localhardware/localhardware_test_support.h"

namespace kalvento::services::localhardware {
namespace {

using fixtures::PrintState;
using fixtures::RunningFlow;

TEST(WorkstationPrintJournal, PrintStateValidityCases) {
  using networkprinting::MediaSelection;
  using networkprinting::PaperMismatch;
  auto mismatch = [](double width) {
    return PaperMismatch{.printer = "Zebra",
                         .media = "roll",
                         .expected_width_mm = width,
                         .expected_height_mm = 30,
                         .actual_width_mm = 50,
                         .actual_height_mm = 30};
  };
  struct Case {
    const char* name;
    std::function<void(LocalPrintState&)> change;
    bool valid;
  };
  auto result = [](LocalPrintResult r) { return [r](LocalPrintState& s) { s.result = r; }; };
  const Case cases[] = {
      {"no result, not acknowledged", [](LocalPrintState&) {}, true},
      {"no result but acknowledged", [](LocalPrintState& s) { s.acknowledged = true; }, false},
      {"printed and acknowledged",
       [](LocalPrintState& s) {
         s.result = LocalPrintResult{.state = networkprinting::PrintState::kPrinted};
         s.acknowledged = true;
       },
       true},
      {"pending with its code and a message",
       result({.state = networkprinting::PrintState::kPending,
               .code = "print.pending",
               .message = "queued"}),
       true},
      {"pending with another code",
       result({.state = networkprinting::PrintState::kPending, .code = "print.failed"}), false},
      {"uncertain with its code",
       result(
           {.state = networkprinting::PrintState::kUncertain, .code = "print.agent_unreachable"}),
       true},
      {"uncertain without code", result({.state = networkprinting::PrintState::kUncertain}), false},
      {"printed with a message",
       result({.state = networkprinting::PrintState::kPrinted, .message = "ok"}), false},
      {"deduplicated", result({.state = networkprinting::PrintState::kDeduplicated}), true},
      {"simulated is no local state", result({.state = networkprinting::PrintState::kSimulated}),
       false},
      {"no state", result({.state = networkprinting::PrintState::kUnset}), false},
      {"failed without code", result({.state = networkprinting::PrintState::kFailed}), false},
      {"failed with a line feed in its message",
       result({.state = networkprinting::PrintState::kFailed,
               .code = "print.failed",
               .message = "a\nb"}),
       true},
      {"a code with a line feed",
       result({.state = networkprinting::PrintState::kFailed, .code = "print.\nfailed"}), false},
      {"a code of 129 bytes",
       result({.state = networkprinting::PrintState::kFailed, .code = std::string(129, 'c')}),
       false},
      {"a code of 128 bytes",
       result({.state = networkprinting::PrintState::kFailed, .code = std::string(128, 'c')}),
       true},
      {"a message of 4097 bytes",
       result({.state = networkprinting::PrintState::kFailed,
               .code = "c",
               .message = std::string(4097, 'm')}),
       false},
      {"a reason of 257 bytes",
       result({.state = networkprinting::PrintState::kFailed,
               .code = "c",
               .reason = std::string(257, 'r')}),
       false},
      {"a media selection on failed",
       result({.state = networkprinting::PrintState::kFailed,
               .code = "print.paper_unavailable",
               .media_selection = MediaSelection{.printer = "Zebra", .media = "roll"}}),
       true},
      {"a media selection on printed",
       result({.state = networkprinting::PrintState::kPrinted,
               .media_selection = MediaSelection{.printer = "Zebra"}}),
       false},
      {"a reason on printed",
       result({.state = networkprinting::PrintState::kPrinted, .reason = "why"}), false},
      {"a mismatch of 100000 mm",
       result({.state = networkprinting::PrintState::kFailed,
               .code = "c",
               .paper_mismatch = mismatch(100'000)}),
       true},
      {"a mismatch of 100000.5 mm",
       result({.state = networkprinting::PrintState::kFailed,
               .code = "c",
               .paper_mismatch = mismatch(100'000.5)}),
       false},
      {"a negative size",
       result({.state = networkprinting::PrintState::kFailed,
               .code = "c",
               .paper_mismatch = mismatch(-1)}),
       false},
      {"a size that is not a number",
       result({.state = networkprinting::PrintState::kFailed,
               .code = "c",
               .paper_mismatch = mismatch(std::numeric_limits<double>::quiet_NaN())}),
       false},
      {"a platform tenant", [](LocalPrintState& s) { s.identity.tenant = "__platform__"; }, false},
      {"an upper-case id",
       [](LocalPrintState& s) { s.identity.id = "00112233445566778899AABBCCDDEEFF"; }, false},
      {"an upper-case job digest", [](LocalPrintState& s) { s.job_digest = std::string(64, 'C'); },
       false},
      {"a short request digest", [](LocalPrintState& s) { s.identity.request_digest.pop_back(); },
       false},
      {"no workstation", [](LocalPrintState& s) { s.identity.workstation.clear(); }, true},
      {"a user with a blank around it", [](LocalPrintState& s) { s.identity.user_id = " u"; },
       false},
      {"no generation", [](LocalPrintState& s) { s.identity.generation.clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalPrintState state = PrintState();
    c.change(state);
    EXPECT_EQ(ValidLocalPrint(state), c.valid);
  }
  EXPECT_TRUE(ValidLocalPrint(std::nullopt));
}

std::string HexSHA256(std::string_view text) { return encoding::EncodeHex(ossl::SHA256(text)); }

// A flow whose begin text is kept as the server wrote it: digests over the
// text itself.
LocalPrintFlow StoredFormFlow(std::string begin) {
  LocalPrintFlow f = RunningFlow();
  f.begin = std::move(begin);
  f.digest = HexSHA256(f.begin);
  std::string anonymous = f.begin;
  const std::string member = "\"id\":\"" + f.id + "\"";
  const std::size_t at = anonymous.find(member);
  if (at != std::string::npos) anonymous.replace(at, member.size(), "\"id\":\"\"");
  f.fingerprint = HexSHA256(anonymous);
  return f;
}

TEST(WorkstationPrintJournal, PrintFlowValidityCases) {
  const clock::Instant finished = clock::Instant(std::chrono::seconds(1'800'000'000));
  const LocalPrintFlowResult printed{
      .plan = fixtures::FlowPlan(),
      .result = networkprinting::Result{.state = networkprinting::PrintState::kPrinted}};
  const std::string spaced =
      R"({"id":")" + std::string(fixtures::kFlowID) + R"(", "action": "begin","kind":"single"})";
  struct Case {
    const char* name;
    std::function<LocalPrintFlow()> flow;
    bool valid;
  };
  auto changed = [](std::function<void(LocalPrintFlow&)> change) {
    return [change]() {
      LocalPrintFlow f = RunningFlow();
      change(f);
      return f;
    };
  };
  const Case cases[] = {
      {"a running flow", changed([](LocalPrintFlow&) {}), true},
      {"finished with every result", changed([&](LocalPrintFlow& f) {
         f.results = {printed};
         f.finished_at = finished;
       }),
       true},
      {"finished with a result missing",
       changed([&](LocalPrintFlow& f) { f.finished_at = finished; }), false},
      {"finished without plans", changed([&](LocalPrintFlow& f) {
         f.plans.clear();
         f.finished_at = finished;
       }),
       false},
      {"ended in a registered fault", changed([&](LocalPrintFlow& f) {
         f.terminal_code = "print.failed";
         f.finished_at = finished;
       }),
       true},
      {"a terminal code without finishing time",
       changed([](LocalPrintFlow& f) { f.terminal_code = "print.failed"; }), false},
      {"an unregistered terminal code", changed([&](LocalPrintFlow& f) {
         f.terminal_code = "print.nothing_like_it";
         f.finished_at = finished;
       }),
       false},
      {"101 plans", changed([](LocalPrintFlow& f) { f.plans.assign(101, fixtures::FlowPlan()); }),
       false},
      {"100 plans", changed([](LocalPrintFlow& f) { f.plans.assign(100, fixtures::FlowPlan()); }),
       true},
      {"more results than plans", changed([&](LocalPrintFlow& f) {
         f.results = {printed, printed};
       }),
       false},
      {"a result of another plan", changed([&](LocalPrintFlow& f) {
         LocalPrintFlowResult other = printed;
         other.plan.printer = "Laser";
         f.results = {other};
       }),
       false},
      {"a simulated result", changed([&](LocalPrintFlow& f) {
         f.results = {{.plan = fixtures::FlowPlan(),
                       .result = {.state = networkprinting::PrintState::kSimulated},
                       .simulated = true}};
       }),
       true},
      {"a simulated result that says printed", changed([&](LocalPrintFlow& f) {
         f.results = {{.plan = fixtures::FlowPlan(),
                       .result = {.state = networkprinting::PrintState::kPrinted},
                       .simulated = true}};
       }),
       false},
      {"a real result that says simulated", changed([&](LocalPrintFlow& f) {
         f.results = {{.plan = fixtures::FlowPlan(),
                       .result = {.state = networkprinting::PrintState::kSimulated}}};
       }),
       false},
      {"an upper-case id",
       changed([](LocalPrintFlow& f) { f.id = "00112233445566778899AABBCCDDEEFF"; }), false},
      {"an upper-case digest", changed([](LocalPrintFlow& f) {
         for (char& ch : f.digest) ch = static_cast<char>(std::toupper(ch));
       }),
       false},
      {"a fingerprint of another call",
       changed([](LocalPrintFlow& f) { f.fingerprint = f.digest; }), false},
      {"a begin text of another id",
       changed([](LocalPrintFlow& f) { f.id = std::string(32, 'e'); }), false},
      {"a begin text of another action", changed([](LocalPrintFlow& f) {
         networkprinting::Call next = fixtures::BeginCall();
         next.action = "next";
         f.begin = jsonx::Encode(next).value();
       }),
       false},
      {"a begin text that is no call", changed([](LocalPrintFlow& f) { f.begin = "not json"; }),
       false},
      {"a begin text over 65536 bytes",
       changed([](LocalPrintFlow& f) { f.begin.append(65'537 - f.begin.size(), ' '); }), false},
      {"an actor without generation",
       changed([](LocalPrintFlow& f) { f.actor.generation.clear(); }), true},
      {"an actor with a blank user",
       changed([](LocalPrintFlow& f) { f.actor.user_id = "user 1 "; }), false},
      {"the platform as actor tenant",
       changed([](LocalPrintFlow& f) { f.actor.tenant = "__platform__"; }), false},
      {"a begin text digested as stored", [&]() { return StoredFormFlow(spaced); }, true},
      {"the id member twice, digested as stored",
       [&]() {
         return StoredFormFlow(R"({"id":")" + std::string(fixtures::kFlowID) +
                               R"(","action":"begin","x":{"id":")" +
                               std::string(fixtures::kFlowID) + R"("}})");
       },
       false},
      {"the id member twice, digested as encoded", changed([](LocalPrintFlow& f) {
         f.begin.insert(f.begin.size() - 1, R"(,"extra":{"id":")" + f.id + R"("})");
       }),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidLocalPrintFlow(c.flow()), c.valid);
  }
  EXPECT_TRUE(ValidLocalPrintFlow(std::nullopt));
}

TEST(WorkstationPrintJournal, JsonFormsReadBack) {
  LocalPrintState state = PrintState();
  state.result = LocalPrintResult{.state = networkprinting::PrintState::kPrinted};
  const std::string text = jsonx::Encode(state).value();
  EXPECT_NE(text.find(R"("Result":{"State":"printed","Code":"","Message":"","Reason":"",)"
                      R"("PaperMismatch":null,"MediaSelection":null},"Acknowledged":false})"),
            std::string::npos)
      << text;
  LocalPrintState back;
  ASSERT_TRUE(jsonx::Decode(text, back, jsonx::DecodeOptions::Strict()));
  EXPECT_TRUE(SameLocalPrint(state, back));
  back.acknowledged = true;
  EXPECT_FALSE(SameLocalPrint(state, back));
  EXPECT_FALSE(SameLocalPrint(state, std::nullopt));

  LocalPrintFlow flow = RunningFlow();
  const std::string flow_text = jsonx::Encode(flow).value();
  EXPECT_NE(flow_text.find(R"("FinishedAt":"0001-01-01T00:00:00Z","TerminalCode":""})"),
            std::string::npos)
      << flow_text;
  LocalPrintFlow flow_back;
  ASSERT_TRUE(jsonx::Decode(flow_text, flow_back, jsonx::DecodeOptions::Strict()));
  EXPECT_EQ(flow_back, flow);
  EXPECT_TRUE(ValidLocalPrintFlow(flow_back));
}

}  // namespace
}  // namespace kalvento::services::localhardware
