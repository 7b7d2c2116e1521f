#include "agentkit/diagnostics/scrub.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "agentkit/diagnostics/diagnostics_test_support.h"
#include "agentkit/diagnostics/report.h"

namespace kalvento::agentkit::diagnostics {
namespace {

using testing::RecordingSink;

TEST(CleanTextTest, ReplacesSecretsAndPersonalData) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"database address", "connect to postgres://kv:geheim@db.example:5432/kv failed",
       "connect to [url] failed"},
      {"address scheme in any case", "GET HTTPS://Example.com/a?b=1 next", "GET [url] next"},
      {"address ends at a quote", "url=\"http://h/x\"", "url=\"[url]\""},
      {"e-mail address", "mail to anna.schmidt+rx@apotheke-mitte.de now", "mail to [email] now"},
      {"authorisation header as a whole", "Authorization: Bearer abc.DEF-123_x", "[redacted]"},
      {"bearer token without key word", "sent Bearer abc123== upstream",
       "sent [credential] upstream"},
      {"basic credentials", "basic dXNlcjpwYXNz", "[credential]"},
      {"first pair only", "patient=Max Mustermann; order=42", "[redacted]; order=42"},
      {"quoted value with its quotes", "customer: \"Erika Muster\", id=1", "[redacted], id=1"},
      {"single-quoted value", "password = 'a b c' rest", "[redacted] rest"},
      {"quoted key in JSON", "{\"api_key\": \"abc\", \"n\": 1}", "{\"[redacted], \"n\": 1}"},
      {"value up to a brace", "{token=abc}", "{[redacted]}"},
      {"plural is no key word", "tokens=5 left", "tokens=5 left"},
      {"key word inside a word", "mytoken=5", "mytoken=5"},
      {"macOS home", "open /Users/anna/Library/x.log", "open [home]/Library/x.log"},
      {"Linux home", "at /home/bob/src/a.cc:3", "at [home]/src/a.cc:3"},
      {"Windows home", "C:\\Users\\anna\\AppData\\x", "[home]\\AppData\\x"},
      {"Windows home other drive, lower case", "d:\\users\\bob\\x", "[home]\\x"},
      {"plain text stays", "printer 3 is offline", "printer 3 is offline"},
      {"invalid byte inside a secret",
       "password=ab\xff"
       "cd; x=1",
       "[redacted]; x=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanText(c.in), c.want);
  }
}

TEST(CleanTextTest, BoundsTheResult) {
  EXPECT_EQ(CleanText(std::string(20000, 'a')), std::string(2048, 'a'));
  // "ä" is two bytes; the cut after 2048 bytes splits it and it goes.
  EXPECT_EQ(CleanText(std::string(2047, 'a') + "\xc3\xa4" + "b"), std::string(2047, 'a'));
  // Only the first 16384 bytes are scrubbed: an address behind them is cut
  // off before it could be matched.
  std::string text = std::string(16380, 'x') + " http://secret.example/";
  EXPECT_EQ(CleanText(text), std::string(2048, 'x'));
}

TEST(SourceFileTest, ShortensPaths) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"Windows build path at the source root",
       "C:\\build\\ws\\kalvento-server\\internal\\app\\run.cc",
       "kalvento-server/internal/app/run.cc"},
      {"browser script with query and fragment",
       "https://10.0.0.5:8443/assets/index-4f2a.js?v=3#L1", "assets/index-4f2a.js"},
      {"bundle path stays whole", "assets/app.js", "assets/app.js"},
      {"source path stays whole", "src/views/Order.vue", "src/views/Order.vue"},
      {"no marker keeps the last element", "/opt/build/pkg/file.cc", "file.cc"},
      {"last occurrence of a marker", "/a/kalvento-server/x/kalvento-server/y.cc",
       "kalvento-server/y.cc"},
      {"earlier marker wins over later ones", "/w/src/kalvento-devices/scale/src/b.cc",
       "kalvento-devices/scale/src/b.cc"},
      {"home path without marker", "/home/anna/work/file.cc", "file.cc"},
      {"home path below a marker is scrubbed", "/x/src/home/bob/a.ts", "src[home]/a.ts"},
      {"trailing slash", "dir/sub/", "sub"},
      {"root", "/", "/"},
      {"empty", "", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SourceFile(c.in), c.want);
  }
}

Details Make(std::string message, std::string code = "", std::int64_t status = 0) {
  Details d;
  d.message = std::move(message);
  d.code = std::move(code);
  d.status = status;
  return d;
}

Exception Named(std::string type, int frames) {
  Exception e{.type = std::move(type), .value = "v", .frames = {}};
  for (int i = 0; i < frames; ++i) {
    e.frames.push_back(
        Frame{.function = "f" + std::to_string(i), .filename = "a.cc", .lineno = i, .colno = 0});
  }
  return e;
}

TEST(CleanDetailsTest, CutsListsAndDropsInvalidFields) {
  EXPECT_EQ(CleanDetails(std::nullopt), std::nullopt);

  Details in;
  in.message = "mail an a@b.de";
  for (int i = 0; i < 10; ++i) in.exceptions.push_back(Named("e" + std::to_string(i), 1));
  in.exceptions.back() = Named("e9", 60);
  in.exceptions.back().frames[59].lineno = -4;
  in.exceptions.back().frames[59].colno = -1;
  in.exceptions.back().frames[59].filename = "/home/x/kalvento-server/a.cc";
  std::optional<Details> out = CleanDetails(in);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->message, "mail an [email]");
  ASSERT_EQ(out->exceptions.size(), 8u);
  EXPECT_EQ(out->exceptions.front().type, "e2");
  ASSERT_EQ(out->exceptions.back().frames.size(), 50u);
  EXPECT_EQ(out->exceptions.back().frames.front().function, "f10");
  const Frame& last = out->exceptions.back().frames.back();
  EXPECT_EQ(last.lineno, 0);
  EXPECT_EQ(last.colno, 0);
  EXPECT_EQ(last.filename, "kalvento-server/a.cc");

  struct Case {
    const char* name;
    std::string code;
    std::int64_t status;
    std::string want_code;
    std::int64_t want_status;
  };
  const Case cases[] = {
      {"valid code, lowest status", "print.ink_empty", 100, "print.ink_empty", 100},
      {"code with a space, highest status", "print ink", 599, "", 599},
      {"code of 101 characters, status 99", std::string(101, 'a'), 99, "", 0},
      {"code of 100 characters, status 600", std::string(100, 'a'), 600, std::string(100, 'a'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Details> d = CleanDetails(Make("", c.code, c.status));
    EXPECT_EQ(d->code, c.want_code);
    EXPECT_EQ(d->status, c.want_status);
  }
}

TEST(ValidFrontendDetailsTest, Limits) {
  auto with_frame = [](std::int64_t lineno, std::int64_t colno) {
    Details d;
    d.exceptions.push_back(Exception{
        .type = "TypeError",
        .value = "x",
        .frames = {
            Frame{.function = "f", .filename = "assets/a.js", .lineno = lineno, .colno = colno}}});
    return d;
  };
  struct Case {
    const char* name;
    std::optional<Details> details;
    bool want;
  };
  Details too_many;
  too_many.exceptions.assign(9, Exception{});
  Details eight;
  eight.exceptions.assign(8, Exception{});
  Details long_type = with_frame(1, 1);
  long_type.exceptions[0].type = std::string(101, 'T');
  Details long_value = with_frame(1, 1);
  long_value.exceptions[0].value = std::string(8193, 'v');
  Details many_frames = with_frame(1, 1);
  many_frames.exceptions[0].frames.assign(51, Frame{});
  Details long_function = with_frame(1, 1);
  long_function.exceptions[0].frames[0].function = std::string(2049, 'f');
  Details long_filename = with_frame(1, 1);
  long_filename.exceptions[0].frames[0].filename = std::string(2049, 'f');
  const Case cases[] = {
      {"absent", std::nullopt, true},
      {"line 1,000,000,000", with_frame(1'000'000'000, 0), true},
      {"line -1", with_frame(-1, 0), false},
      {"column above the limit", with_frame(1, 1'000'000'001), false},
      {"message of 8192 bytes", Make(std::string(8192, 'm')), true},
      {"message of 8193 bytes", Make(std::string(8193, 'm')), false},
      {"carrying a code", Make("", "internal.error"), false},
      {"carrying a status", Make("", "", 500), false},
      {"eight exceptions", eight, true},
      {"nine exceptions", too_many, false},
      {"type of 101 bytes", long_type, false},
      {"value of 8193 bytes", long_value, false},
      {"51 frames", many_frames, false},
      {"function of 2049 bytes", long_function, false},
      {"file name of 2049 bytes", long_filename, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidFrontendDetails(c.details), c.want);
  }
}

TEST(EmitDetailsTest, HandsOnlyAllowlistedReports) {
  struct Case {
    const char* name;
    std::string_view project;
    std::string source;
    std::string category;
    std::string want_platform;  // empty: dropped
  };
  const Case cases[] = {
      {"browser error of the web project", kServerWeb, "vue", "TypeError", "javascript"},
      {"browser error of the back-end project", kServerBackend, "vue", "TypeError", ""},
      {"back-end source for the web project", kServerWeb, "http", "internal-error", ""},
      {"unknown browser category", kDesktopWeb, "error", "Warning", ""},
      {"unhandled rejection", kPortalWeb, "unhandledrejection", "Unknown", "javascript"},
      {"panic before response", kDesktopBackend, "http", "panic-before-response", "native"},
      {"back-end log error", kServerBackend, "backend", "internal-error", "native"},
      {"back-end source with a panic category", kServerBackend, "backend", "panic-after-response",
       ""},
      {"unknown project", "server", "backend", "internal-error", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    EmitDetails(&sink, c.project, c.source, c.category, Make("to a@b.de"));
    std::vector<Event> events = sink.events();
    if (c.want_platform.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    const Event& e = events[0];
    EXPECT_EQ(e.platform, c.want_platform);
    EXPECT_EQ(e.level, "error");
    EXPECT_EQ(e.tags, (Tags{std::string(c.project), c.source, c.category}));
    EXPECT_EQ(e.fingerprint,
              (std::array<std::string, 3>{std::string(c.project), c.source, c.category}));
    ASSERT_TRUE(e.details);
    EXPECT_EQ(e.details->message, "to [email]");
  }
}

TEST(EmitDetailsTest, NeverDisturbsTheCaller) {
  class Throwing : public Sink {
   public:
    errs::Result<void> CaptureEvent(const Event&) override { throw std::runtime_error("boom"); }
    void Close() override {}
  };
  Throwing sink;
  EXPECT_NO_THROW(EmitDetails(&sink, kServerBackend, "backend", "internal-error", Details{}));
  EXPECT_NO_THROW(EmitDetails(nullptr, kServerBackend, "backend", "internal-error", Details{}));
}

}  // namespace
}  // namespace kalvento::agentkit::diagnostics
