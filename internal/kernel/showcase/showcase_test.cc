#include "internal/kernel/showcase/showcase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/logx/capture_handler.h"

namespace kalvento::showcase {
namespace showcase_test {

config::Lookup With(std::optional<std::string> value) {
  return [value](std::string_view name) -> std::optional<std::string> {
    if (name != "KALVENTO_SHOWCASE_MODE") return std::nullopt;
    return value;
  };
}

const tenant::ID kPharmacy = tenant::MustParse("nord");

// Counters and a writer that note every call in one shared list, so a case
// can tell which of them were asked and in which order.
struct Calls {
  std::vector<std::string> asked;

  Source Counting(std::string name, std::int64_t n) {
    return {name, [this, name, n](const ctx::Context&, const tenant::ID& t) {
              asked.push_back(name + "@" + t.String());
              return errs::Result<std::int64_t>(n);
            }};
  }
  Source Failing(std::string name, errs::Error err) {
    return {
        name,
        [this, name, err](const ctx::Context&, const tenant::ID&) -> errs::Result<std::int64_t> {
          asked.push_back(name);
          return errs::Fail(err);
        }};
  }
  SettingsWriter Writer(errs::Error err) {
    return [this, err](const ctx::Context&, const tenant::ID& t) -> errs::Result<void> {
      asked.push_back("writer@" + t.String());
      if (err) return errs::Fail(err);
      return {};
    };
  }
};

std::string Attributes(const logx::Record& record) {
  std::string out;
  for (const logx::Attr& a : record.attrs) {
    if (!out.empty()) out += ' ';
    out += a.key + "=" + a.value.String();
  }
  return out;
}

constexpr char kRefusal[] = "showcase: NICHT aktiviert \u2014 ";
constexpr char kRealData[] =
    "KALVENTO_SHOWCASE_MODE ist gesetzt, aber dieser Mandant enthält echte Daten (Protokolle, "
    "Defektur-Ansätze oder Konten). Der Showroom-Modus bleibt aus, damit ein Livebetrieb nicht "
    "als Demo etikettiert wird.";
constexpr char kUnknown[] =
    "KALVENTO_SHOWCASE_MODE ist gesetzt, aber ob dieser Mandant echte Daten enthält, lässt sich "
    "nicht feststellen. Der Showroom-Modus bleibt aus.";
constexpr char kNoWriter[] =
    "KALVENTO_SHOWCASE_MODE ist gesetzt, aber die Einstellungen sind nicht schreibbar. Der "
    "Showroom-Modus bleibt aus.";
constexpr char kNotSaved[] =
    "KALVENTO_SHOWCASE_MODE ist gesetzt, aber die Demo-Einstellungen konnten nicht gespeichert "
    "werden. Der Showroom-Modus bleibt aus.";

TEST(ApplyTest, EveryOutcome) {
  const errs::Error boom = errs::New("boom");
  const errs::Error disk = errs::New("settings: disk full");
  struct Case {
    std::string name;
    config::Lookup lookup;
    std::function<std::vector<Source>(Calls&)> sources;
    std::optional<errs::Error> writer;  // nullopt: no writer
    Decision want;
    logx::Level level;
    std::string message;
    std::string attrs;
    std::string err;  // "" for none
    std::vector<std::string> asked;
  };
  auto never_asked = [](Calls& c) { return std::vector<Source>{c.Counting("Protokolle", 7)}; };
  const Case cases[] = {
      {"no lookup",
       config::Lookup(),
       never_asked,
       errs::Error(),
       {false, "not_requested", ""},
       logx::Level::kDebug,
       "showcase: KALVENTO_SHOWCASE_MODE ist nicht gesetzt \u2014 normaler Betrieb",
       "",
       "",
       {}},
      {"zero does not request",
       With("0"),
       never_asked,
       errs::Error(),
       {false, "not_requested", ""},
       logx::Level::kDebug,
       "showcase: KALVENTO_SHOWCASE_MODE ist nicht gesetzt \u2014 normaler Betrieb",
       "",
       "",
       {}},
      {"real data stops at the first source that counts",
       With("1"),
       [&](Calls& c) {
         return std::vector<Source>{c.Counting("Protokolle", 0), c.Counting("Defektur-Ansätze", 2),
                                    c.Failing("Konten", boom)};
       },
       errs::Error(),
       {false, "real_data_present", kRealData},
       logx::Level::kWarn,
       std::string(kRefusal) + kRealData,
       "env=KALVENTO_SHOWCASE_MODE quelle=Defektur-Ansätze",
       "",
       {"Protokolle@nord", "Defektur-Ansätze@nord"}},
      {"a failing counter blocks before later evidence",
       With(" TRUE "),
       [&](Calls& c) {
         return std::vector<Source>{c.Failing("Protokolle", boom),
                                    c.Counting("Defektur-Ansätze", 5)};
       },
       errs::Error(),
       {false, "evidence_unavailable", kUnknown},
       logx::Level::kWarn,
       std::string(kRefusal) + kUnknown,
       "env=KALVENTO_SHOWCASE_MODE quelle=Protokolle fehler=showcase: cannot count Protokolle: "
       "boom",
       "",
       {"Protokolle"}},
      {"a source without a counter",
       With("1"),
       [&](Calls& c) {
         return std::vector<Source>{c.Counting("Protokolle", 0), Source{"Konten", {}}};
       },
       errs::Error(),
       {false, "evidence_unavailable", kUnknown},
       logx::Level::kWarn,
       std::string(kRefusal) + kUnknown,
       "env=KALVENTO_SHOWCASE_MODE quelle=Konten fehler=showcase: evidence source \"Konten\" has "
       "no counter",
       "",
       {"Protokolle@nord"}},
      {"no sources and a working writer",
       With("true"),
       [](Calls&) { return std::vector<Source>{}; },
       errs::Error(),
       {true, "requested", ""},
       logx::Level::kInfo,
       "showcase: aktiv \u2014 alle Daten sind Rerizazodaten",
       "env=KALVENTO_SHOWCASE_MODE mandant=nord",
       "",
       {"writer@nord"}},
      {"no writer",
       With("1"),
       [](Calls& c) {
         return std::vector<Source>{c.Counting("Protokolle", 0), c.Counting("Konten", 0)};
       },
       std::nullopt,
       {false, "overrides_not_stored", kNoWriter},
       logx::Level::kError,
       std::string(kRefusal) + kNoWriter,
       "",
       "showcase: KALVENTO_SHOWCASE_MODE is set but no settings writer was wired",
       {"Protokolle@nord", "Konten@nord"}},
      {"the writer fails",
       With("1"),
       [](Calls& c) { return std::vector<Source>{c.Counting("Protokolle", 0)}; },
       disk,
       {false, "overrides_not_stored", kNotSaved},
       logx::Level::kError,
       std::string(kRefusal) + kNotSaved,
       "fehler=settings: disk full",
       "settings: disk full",
       {"Protokolle@nord", "writer@nord"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    auto capture = std::make_shared<logx::CaptureHandler>();
    const std::vector<Source> sources = c.sources(calls);
    const Applied got =
        Apply(ctx::Background(), c.lookup, kPharmacy, sources,
              c.writer ? calls.Writer(*c.writer) : SettingsWriter(), logx::Logger(capture));
    EXPECT_EQ(got.decision.active, c.want.active);
    EXPECT_EQ(got.decision.reason_word, c.want.reason_word);
    EXPECT_EQ(got.decision.message, c.want.message);
    EXPECT_EQ(got.err ? got.err.Message() : "", c.err);
    EXPECT_EQ(calls.asked, c.asked);
    const auto records = capture->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_EQ(Attributes(records[0]), c.attrs);
    if (c.writer && *c.writer) {
      EXPECT_TRUE(got.err == *c.writer) << "the writer's failure is returned unchanged";
    }
  }
}

TEST(ApplyTest, WithoutALoggerTheDefaultLogs) {
  logx::ScopedDefaultCapture capture;
  const Applied got =
      Apply(ctx::Background(), With("1"), kPharmacy, {},
            [](const ctx::Context&, const tenant::ID&) -> errs::Result<void> { return {}; });
  EXPECT_TRUE(got.decision.active);
  ASSERT_EQ(capture.handler().Records().size(), 1u);
  EXPECT_EQ(capture.handler().Records()[0].level, logx::Level::kInfo);
}

TEST(DecideTest, RealDataRefuses) {
  const Decision refused = Decide(true);
  EXPECT_FALSE(refused.active);
  EXPECT_EQ(refused.reason_word, "real_data_present");
  EXPECT_EQ(refused.message, kRealData);
  const Decision allowed = Decide(false);
  EXPECT_TRUE(allowed.active);
  EXPECT_EQ(allowed.reason_word, "requested");
  EXPECT_EQ(allowed.message, "");
}

}  // namespace showcase_test
}  // namespace kalvento::showcase
