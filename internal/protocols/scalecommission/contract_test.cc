#include "internal/protocols/scalecommission/contract.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::scalecommission {
namespace contract_test {

Request Sniff(std::string port) { return Request{.action = "sniff", .port = std::move(port)}; }

SniffResult Attempt() {
  return SniffResult{.baud_rate = 9600,
                     .probe = "sbi",
                     .command_hex = "1b 50 0d 0a",
                     .bytes = 22,
                     .text = "N     +     7.250 g  \r\n",
                     .hex = "4e",
                     .lines = {"N     +     7.250 g  "},
                     .readable = true};
}

Result Sniffed() {
  Result r{.request = Sniff("/dev/ttyUSB0")};
  r.report = Report{.port = "/dev/ttyUSB0",
                    .outcome = "matched",
                    .baud_rate = 9600,
                    .dialect = "sbi",
                    .results = {Attempt()}};
  return r;
}

Result Listed(std::size_t n) {
  Result r{.request = {.action = "ports"}};
  r.ports.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    r.ports->push_back(
        Port{"/dev/ttyUSB" + std::to_string(i), "call-out device", 10, /*usable=*/true});
  }
  return r;
}

TEST(ScaleCommissionContract, Requests) {
  struct Case {
    const char* name;
    Request request;
    bool valid;
  };
  const std::string longest(1024, 'p');
  const std::vector<Case> cases = {
      {"ports", {.action = "ports"}, true},
      {"ports with a port", {.action = "ports", .port = "/dev/ttyUSB0"}, false},
      {"ports sbi only", {.action = "ports", .sbi_only = true}, false},
      {"ports with a dialect", {.action = "ports", .dialect = "pnj"}, false},
      {"unknown action", {.action = "Sniff", .port = "/dev/ttyUSB0"}, false},
      {"sniff", Sniff("/dev/ttyUSB0"), true},
      {"sniff without port", Sniff(""), false},
      {"leading blank", Sniff(" /dev/ttyUSB0"), false},
      {"trailing blank", Sniff("/dev/ttyUSB0 "), false},
      {"TAB", Sniff("/dev/tty\tUSB0"), false},
      {"DEL", Sniff("/dev/ttyUSB0\x7f"), false},
      {"C1 control", Sniff("/dev/tty\u0085USB0"), false},
      {"broken UTF-8", Sniff("/dev/tty\xc3"), false},
      {"1024 bytes", Sniff(longest), true},
      {"1025 bytes", Sniff(longest + "p"), false},
      {"pnj", {.action = "sniff", .port = "COM3", .dialect = "pnj"}, true},
      {"PNJ", {.action = "sniff", .port = "COM3", .dialect = "PNJ"}, false},
      {"pnj sbi only",
       {.action = "sniff", .port = "COM3", .sbi_only = true, .dialect = "pnj"},
       false},
      {"sbi only", {.action = "sniff", .port = "COM3", .sbi_only = true}, true},
      {"umlaut", Sniff("/dev/serial/by-id/usb-Waage_Küche"), true},
  };
  for (const Case& tc : cases) EXPECT_EQ(tc.request.Valid(), tc.valid) << tc.name;
}

TEST(ScaleCommissionContract, Results) {
  struct Case {
    const char* name;
    std::function<void(Result&)> change;
    bool valid;
    Result base = Sniffed();
  };
  const std::vector<Case> cases = {
      {"matched", [](Result&) {}, true},
      {"128 ports", [](Result&) {}, true, Listed(128)},
      {"129 ports", [](Result&) {}, false, Listed(129)},
      {"no ports", [](Result&) {}, true, Listed(0)},
      {"score 0 usable", [](Result& r) { r.ports->front().score = 0; }, false, Listed(1)},
      {"score 0 unusable",
       [](Result& r) {
         r.ports->front().score = 0;
         r.ports->front().usable = false;
       },
       true, Listed(1)},
      {"score 1000", [](Result& r) { r.ports->front().score = 1000; }, true, Listed(1)},
      {"score 1001", [](Result& r) { r.ports->front().score = 1001; }, false, Listed(1)},
      {"usable below 1", [](Result& r) { r.ports->front().usable = false; }, false, Listed(1)},
      {"1025-byte device", [](Result& r) { r.ports->front().device = std::string(1025, 'd'); },
       false, Listed(1)},
      {"long description", [](Result& r) { r.ports->front().description = std::string(4097, 'd'); },
       false, Listed(1)},
      {"ports with a report", [](Result& r) { r.report = Sniffed().report; }, false, Listed(1)},
      {"ports request invalid", [](Result& r) { r.request.dialect = "pnj"; }, false, Listed(1)},
      {"sniff without report", [](Result& r) { r.report.reset(); }, false},
      {"sniff with an empty ports list", [](Result& r) { r.ports.emplace(); }, false},
      {"another port", [](Result& r) { r.report->port = "/dev/ttyUSB1"; }, false},
      {"other letter case", [](Result& r) { r.report->port = "/dev/TTYUSB0"; }, false},
      {"matched at rate 0", [](Result& r) { r.report->baud_rate = 0; }, false},
      {"matched above 4000000", [](Result& r) { r.report->baud_rate = 4'000'001; }, false},
      {"matched without dialect", [](Result& r) { r.report->dialect.clear(); }, false},
      {"noise",
       [](Result& r) {
         r.report->outcome = "noise";
         r.report->baud_rate = 0;
         r.report->dialect.clear();
       },
       true},
      {"noise with a dialect",
       [](Result& r) {
         r.report->outcome = "noise";
         r.report->baud_rate = 0;
       },
       false},
      {"unknown outcome",
       [](Result& r) {
         r.report->outcome = "Silent";
         r.report->baud_rate = 0;
         r.report->dialect.clear();
       },
       false},
      {"65-byte dialect", [](Result& r) { r.report->dialect = std::string(65, 'd'); }, false},
      {"64 results", [](Result& r) { r.report->results.assign(64, Attempt()); }, true},
      {"65 results", [](Result& r) { r.report->results.assign(65, Attempt()); }, false},
      {"result at rate 0", [](Result& r) { r.report->results[0].baud_rate = 0; }, false},
      {"65-byte probe", [](Result& r) { r.report->results[0].probe = std::string(65, 'p'); },
       false},
      {"257-byte command",
       [](Result& r) { r.report->results[0].command_hex = std::string(257, 'c'); }, false},
      {"2049 bytes", [](Result& r) { r.report->results[0].bytes = 2049; }, false},
      {"negative bytes", [](Result& r) { r.report->results[0].bytes = -1; }, false},
      {"601-byte text", [](Result& r) { r.report->results[0].text = std::string(601, 't'); },
       false},
      {"1801-byte hex", [](Result& r) { r.report->results[0].hex = std::string(1801, 'h'); },
       false},
      {"10 lines", [](Result& r) { r.report->results[0].lines.assign(10, "S S 1 g"); }, true},
      {"11 lines", [](Result& r) { r.report->results[0].lines.assign(11, "S S 1 g"); }, false},
      {"2048-byte line", [](Result& r) { r.report->results[0].lines[0] = std::string(2048, 'l'); },
       true},
      {"2049-byte line", [](Result& r) { r.report->results[0].lines[0] = std::string(2049, 'l'); },
       false},
      {"4097-byte error", [](Result& r) { r.report->results[0].error = std::string(4097, 'e'); },
       false},
  };
  for (const Case& tc : cases) {
    Result r = tc.base;
    tc.change(r);
    EXPECT_EQ(r.Valid(), tc.valid) << tc.name;
  }
}

TEST(ScaleCommissionContract, JsonForm) {
  Result listed = Listed(0);
  EXPECT_EQ(jsonx::Encode(listed).value(), R"({"action":"ports"})");

  Result sniffed = Sniffed();
  sniffed.report->results[0] = SniffResult{.baud_rate = 1200};
  EXPECT_EQ(jsonx::Encode(sniffed).value(),
            R"({"action":"sniff","port":"/dev/ttyUSB0","report":{"port":"/dev/ttyUSB0",)"
            R"("outcome":"matched","baudRate":9600,"dialect":"sbi","results":[{"baudRate":1200,)"
            R"("probe":"","commandHex":"","bytes":0,"text":"","hex":"","lines":[],)"
            R"("readable":false,"error":""}]}})");

  // An empty "ports" member read from the wire is kept apart from none.
  for (const char* text : {R"({"action":"sniff","port":"COM3","ports":[]})",
                           R"({"action":"sniff","port":"COM3","ports":null})"}) {
    Result decoded;
    ASSERT_TRUE(jsonx::Decode(text, decoded, jsonx::DecodeOptions::Strict()).has_value()) << text;
    ASSERT_TRUE(decoded.ports.has_value()) << text;
    EXPECT_TRUE(decoded.ports->empty());
  }
  Result absent;
  ASSERT_TRUE(jsonx::Decode(R"({"action":"ports"})", absent).has_value());
  EXPECT_FALSE(absent.ports.has_value());
  EXPECT_TRUE(absent.Valid());

  Result round;
  const Result original = Sniffed();
  ASSERT_TRUE(jsonx::Decode(jsonx::Encode(original).value(), round).has_value());
  EXPECT_EQ(round, original);
}

}  // namespace contract_test
}  // namespace kalvento::scalecommission
