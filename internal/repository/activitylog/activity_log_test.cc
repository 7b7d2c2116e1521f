#include "internal/repository/activitylog/activity_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/apptest/test_support.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::repository::activitylog {
namespace {

namespace apptest = ::kalvento::app::apptest;
using apptest::Slurp;
using apptest::TempDir;

const clock::Instant kAt = clock::ParseRFC3339("2025-03-07T09:15:00.5Z").value();

domain::monitoring::ActivityEvent Minimal() {
  domain::monitoring::ActivityEvent e;
  e.time = kAt;
  e.method = "GET";
  e.status = 200;
  return e;
}

domain::monitoring::ActivityEvent Full() {
  domain::monitoring::ActivityEvent full = Minimal();
  full.request_id = "r1";
  full.user_id = "u1";
  full.role = "pharmacist";
  full.tenant_id = "nord";
  full.device_id = "d1";
  full.method = "POST";
  full.route = "/api/v1/orders/{id}";
  full.status = 409;
  full.code = "resource.conflict";
  return full;
}

TEST(ActivityLogTest, WritesOneLineWithOptionalMembersLeftOut) {
  apptest::TempDir tmp;
  auto log = OpenActivityLog(tmp.path());
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->Record(Minimal()));
  ASSERT_TRUE((*log)->Record(Full()));
  const std::string path = (*log)->Path();
  ASSERT_TRUE((*log)->Close());
  EXPECT_EQ(apptest::Slurp(path),
            "{\"time\":\"2025-03-07T09:15:00.5Z\",\"method\":\"GET\",\"status\":200}\n"
            "{\"time\":\"2025-03-07T09:15:00.5Z\",\"requestId\":\"r1\",\"userId\":\"u1\","
            "\"role\":\"pharmacist\",\"tenant\":\"nord\",\"deviceId\":\"d1\",\"method\":"
            "\"POST\",\"route\":\"/api/v1/orders/{id}\",\"status\":409,\"code\":"
            "\"resource.conflict\"}\n");
  EXPECT_TRUE((*log)->Health());
}

TEST(ActivityLogTest, InvalidEventsWriteNothingAndStayInHealth) {
  struct Case {
    const char* name;
    std::function<void(domain::monitoring::ActivityEvent&)> spoil;
  };
  const Case cases[] = {
      {"query in route", [](auto& e) { e.route = "/api/v1/orders?x=1"; }},
      {"fragment in route", [](auto& e) { e.route = "/a#b"; }},
      {"status 99", [](auto& e) { e.status = 99; }},
      {"status 600", [](auto& e) { e.status = 600; }},
      {"empty method", [](auto& e) { e.method = ""; }},
      {"33-byte method", [](auto& e) { e.method = std::string(33, 'G'); }},
      {"zero time", [](auto& e) { e.time = clock::kZeroInstant; }},
      {"257-byte role", [](auto& e) { e.role = std::string(257, 'r'); }},
      {"tab in user id", [](auto& e) { e.user_id = "a\tb"; }},
      {"line feed in user id", [](auto& e) { e.user_id = "a\nb"; }},
      {"C1 control in code", [](auto& e) { e.code = "x\xc2\x85y"; }},
      {"invalid UTF-8", [](auto& e) { e.tenant_id = "\xff"; }},
      // Long texts are read eight bytes at a time: a bad byte in the
      // second word, in the last byte, and in a tail shorter than a word.
      {"line feed at byte 9", [](auto& e) { e.user_id = "abcdefghi\njklmnop"; }},
      {"DEL as the last of 16", [](auto& e) { e.device_id = "abcdefghijklmno\x7f"; }},
      {"tab as the last of 11", [](auto& e) { e.request_id = "abcdefghij\t"; }},
      {"invalid UTF-8 after a word", [](auto& e) { e.tenant_id = "abcdefgh\xff"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::TempDir tmp;
    auto log = OpenActivityLog(tmp.path());
    ASSERT_TRUE(log);
    domain::monitoring::ActivityEvent e = Minimal();
    c.spoil(e);
    auto recorded = (*log)->Record(e);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), kErrInvalidActivity);
    EXPECT_EQ(apptest::Slurp((*log)->Path()), "");
    // A later success does not clear the failure.
    ASSERT_TRUE((*log)->Record(Minimal()));
    EXPECT_EQ((*log)->Health().error(), kErrInvalidActivity);
  }
  domain::monitoring::ActivityEvent longest = Minimal();
  longest.role = std::string(256, 'r');
  EXPECT_TRUE(ValidActivityEvent(longest));
  domain::monitoring::ActivityEvent edges = Minimal();
  edges.user_id = "~ !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}";  // every edge of printable
  edges.device_id = "Gerät-Küche-7";                            // clean UTF-8 past a word
  EXPECT_TRUE(ValidActivityEvent(edges));
}

TEST(ActivityLogTest, AClosedLogRefusesEveryRecord) {
  apptest::TempDir tmp;
  auto log = OpenActivityLog(tmp.path());
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->Record(Minimal()));
  ASSERT_TRUE((*log)->Close());
  domain::monitoring::ActivityEvent invalid = Minimal();
  invalid.status = 0;
  for (const auto& e : {Minimal(), invalid}) {
    auto recorded = (*log)->Record(e);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), logfile::kErrFileClosed);
  }
  EXPECT_EQ((*log)->Health().error(), logfile::kErrFileClosed);
  EXPECT_EQ(apptest::Slurp((*log)->Path()),
            "{\"time\":\"2025-03-07T09:15:00.5Z\",\"method\":\"GET\",\"status\":200}\n");
}

// The line as the JSON writer builds it, member by member.
std::string WrittenLine(const domain::monitoring::ActivityEvent& e) {
  jsonx::Writer w;
  w.BeginObject();
  w.Key("time").String(clock::FormatRFC3339Nano(e.time));
  const auto optional = [&w](std::string_view key, const std::string& value) {
    if (!value.empty()) w.Key(key).String(value);
  };
  optional("requestId", e.request_id);
  optional("userId", e.user_id);
  optional("role", e.role);
  optional("tenant", e.tenant_id);
  optional("deviceId", e.device_id);
  w.Key("method").String(e.method);
  optional("route", e.route);
  w.Key("status").Int(e.status);
  optional("code", e.code);
  w.EndObject();
  return std::move(w).Finish().value();
}

TEST(ActivityLogTest, LineHasTheJSONWritersBytesForAwkwardValues) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<void(domain::monitoring::ActivityEvent&)> set;
  };
  const Case cases[] = {
      {"minimal", [](auto&) {}},
      {"whole second",
       [](auto& e) { e.time = clock::ParseRFC3339("2025-03-07T09:15:00Z").value(); }},
      {"one nanosecond", [](auto& e) { e.time = kAt + 1ns; }},
      {"trailing zeros", [](auto& e) { e.time = kAt + 20us; }},
      {"before 1970", [](auto& e) { e.time = clock::Instant(-1500ms); }},
      {"just after 1970", [](auto& e) { e.time = clock::Instant(250ms); }},
      {"quotes and backslashes", [](auto& e) { e.user_id = R"(a"b\c)"; }},
      {"HTML characters", [](auto& e) { e.route = "GET /a/<b>&c"; }},
      {"letters outside ASCII", [](auto& e) { e.tenant_id = "apotheke-müller-ß"; }},
      {"line separators", [](auto& e) { e.device_id = "a\u2028b\u2029c"; }},
      {"controls and invalid bytes", [](auto& e) { e.code = std::string("a\n\x01\xff\x7f", 5); }},
      {"every member", [](auto& e) { e = Full(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    domain::monitoring::ActivityEvent e = Minimal();
    c.set(e);
    EXPECT_EQ(ActivityLine(e).value(), WrittenLine(e));
  }
  // Texts long enough to be looked at a word at a time, with one byte the
  // writer escapes (or DEL, which it does not) at every place.
  for (const char awkward : {'"', '\\', '<', '>', '&', '\x7f', '\x1f', '\xc3'}) {
    for (std::size_t at = 0; at < 17; ++at) {
      std::string text = "abcdefghijklmnopq";
      text[at] = awkward;
      SCOPED_TRACE(text);
      domain::monitoring::ActivityEvent e = Full();
      e.route = text;
      EXPECT_EQ(ActivityLine(e).value(), WrittenLine(e));
    }
  }
}

TEST(ActivityFaultsTest, SyntheticEntryLeadsWhileTheLogIsUnhealthy) {
  logx::ScopedDefaultCapture capture;
  std::shared_ptr<RuntimeActivity> activity = OpenRuntimeActivity(logx::Default(), "");
  ASSERT_EQ(capture.handler().Records().size(), 1u);
  EXPECT_EQ(capture.handler().Records()[0].message, "activity recording unavailable");
  EXPECT_FALSE(activity->Record(Minimal()));

  auto ring = std::make_shared<domain::monitoring::ErrorRing>([] { return kAt; });
  ActivityFaults faults(
      std::make_unique<FaultRing>(ring), [activity] { return activity->Health(); },
      [] { return kAt; });
  const tenant::ID nord = tenant::MustParse("nord");
  faults.Record(nord, "get", "/api/v1/orders?x=1", "internal.unavailable");
  faults.Record(nord, "POST", "/api/v1/stock", "stock.negative");

  auto one = faults.Recent(nord, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].method, "WRITE");
  EXPECT_EQ(one[0].path, "activity.jsonl");
  EXPECT_EQ(one[0].error, "Error (internal.unavailable)");
  EXPECT_EQ(one[0].at, "2025-03-07T09:15:00Z");

  auto all = faults.Recent(nord, 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].path, "/api/v1/stock");
  EXPECT_EQ(all[2].method, "GET");
  EXPECT_TRUE(faults.Recent(tenant::ID(), 10).empty());
  for (const auto& entry : faults.Recent(nord, 0)) EXPECT_NE(entry.method, "WRITE");

  ActivityFaults healthy(
      std::make_unique<FaultRing>(ring), [] { return errs::Result<void>{}; }, [] { return kAt; });
  EXPECT_EQ(healthy.Recent(nord, 10).size(), 2u);
}

// The request log records the route pattern in the path's place when the
// activity log fails; the list shows paths as requested, not escaped.
TEST(FaultRingTest, ListsPathsAsRequested) {
  struct Case {
    const char* name;
    std::string recorded;
    std::string shown;
  };
  const Case cases[] = {
      {"route pattern", "GET /api/v1/orders/{number}", "GET /api/v1/orders/{number}"},
      {"plain path", "/api/v1/stock", "/api/v1/stock"},
      {"letters outside ASCII", "/api/v1/staff/\u00E4/pin", "/api/v1/staff/\u00E4/pin"},
      {"an escape the client sent stays decoded", "/api/v1/a%20b", "/api/v1/a b"},
      {"control bytes stay escaped", std::string("/x\x01y"), "/x%01y"},
      {"an escaped control byte stays escaped", "/x%7Fy", "/x%7Fy"},
  };
  const tenant::ID nord = tenant::MustParse("nord");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultRing ring(std::make_shared<domain::monitoring::ErrorRing>([] { return kAt; }));
    ring.Record(nord, "GET", c.recorded, "internal.unavailable");
    const auto listed = ring.Recent(nord, 1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, c.shown);
  }
}

}  // namespace
}  // namespace kalvento::repository::activitylog
