/*
 * Exercises the text handler from the outside: loggers and handlers are fed records, and the bytes
 * reaching the writer are compared with whole expected lines. A fixture pairs a handler with a
 * string that collects its output and a logger whose clock stands still, so a line is the same on
 * every run. The table test pins down layout and quoting, and later tests cover derived handlers,
 * level filtering, the replace hook, write errors and threads. Handlers are driven by two routes,
 * records passed to Handle and attributes emitted straight into a sink through HandleAttrs, and
 * one test requires both to give the same bytes.
 */
#include "internal/platform/logx/text_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <variant>

#include "internal/platform/format/format.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::logx {
namespace {

using namespace std::chrono_literals;

// The odd nanoseconds make dropped digits visible: 09:15:00.123456789 has to appear in a line as
// 09:15:00.123Z.
const clock::Instant kNow =
    std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + 9h + 15min + 123456789ns;

// A handler writing into a string, and a logger over it stamped with kNow.
struct Fixture {
  // Options are taken by value and moved into the handler, so a test can pass a braced set of them
  // or nothing at all.
  explicit Fixture(TextHandlerOptions options = {})
      : text(std::make_shared<std::string>()),
        handler(std::make_shared<TextHandler>(
            [t = text](std::string_view line) -> errs::Result<void> {
              // Appends and never clears, so lines logged through one fixture pile up in order and
              // a test can compare them all in one string.
              t->append(line);
              return {};
            },
            std::move(options))),
        log(handler, [] { return kNow; }) {}

  // Declared first because members are initialised in declaration order: the handler's writer
  // copies this pointer, and the logger in turn takes the handler. Moving it below them would hand
  // the writer an unset pointer.
  std::shared_ptr<std::string> text;
  std::shared_ptr<TextHandler> handler;
  Logger log;
};

// An attribute with an empty key is not always dropped: the cases expect Int("", 0) to vanish but
// the pair "" and 2 to be written as ""=2. A key position holding something other than a string or
// an attribute uses up that one item under !BADKEY, so in "k", 1, 2, Int("n", 3) the attribute n
// still comes out whole.
TEST(TextHandlerTest, LineFormat) {
  const errs::Error not_found = errs::New("store: not found");
  struct Case {
    const char* name;
    std::function<void(const Logger&)> log;
    // Holds neither the time nor the final newline; the loop at the end adds both.
    std::string want;  // after "time=2025-03-07T09:15:00.123Z "
  };
  // The level cases count from the nearest name below: Level(10) is ERROR+2 because ERROR stands
  // at 8.
  const Case cases[] = {
      {"request line",
       [](const Logger& l) {
         // The duration picks its own unit, so 1500us reads 1.5ms, and only the message needs
         // quotes because of its space.
         l.Info("request done", "method", "GET", "status", 200, "duration", 1500us);
       },
       R"(level=INFO msg="request done" method=GET status=200 duration=1.5ms)"},
      {"attr values and pairs mixed",
       [](const Logger& l) { l.Warn("m", Int64("a", -1), "b", true, Uint64("c", 7)); },
       "level=WARN msg=m a=-1 b=true c=7"},
      {"quoting of values",
       [](const Logger& l) {
         // Quotes are expected for an empty text, a space, an equals sign, a quote, a control
         // character such as newline, a no-break space, a byte that is not valid UTF-8 and the
         // replacement character. A lone backslash, an umlaut and DEL stay bare, so a backslash is
         // not doubled in an unquoted value.
         l.Info("m", "empty", "", "space", "a b", "eq", "a=b", "quote", R"(a"b)", "newline", "a\nb",
                "backslash", R"(a\b)", "umlaut", "Grüße", "nbsp", "a\u00a0b", "invalid", "a\xff",
                "replacement", "\uFFFD", "del", "a\x7f");
       },
       "level=INFO msg=m empty=\"\" space=\"a b\" eq=\"a=b\" quote=\"a\\\"b\" "
       "newline=\"a\\nb\" backslash=a\\b umlaut=Grüße nbsp=\"a\\u00a0b\" "
       "invalid=\"a\\xff\" replacement=\"\uFFFD\" del=a\x7f"},
      {"quoting decided past the first eight bytes",
       [](const Logger& l) {
         // Lengths straddle eight-byte steps. The space in "abcdefgh " is the ninth byte, just
         // past the first step, and the equals sign in eq16 is the last byte of the second. The
         // DEL and umlaut cases check the opposite, that a byte which needs no quotes does not
         // cause them there either.
         l.Info("m", "plain16", "abcdefghijklmnop", "plain11", "abcdefghijk", "space9", "abcdefgh ",
                "eq16", "abcdefghijklmno=", "quote12", "abcdefghijk\"", "del9", "abcdefgh\x7f",
                "umlaut10", "abcdefghü", "tab10", "abcdefghi\t");
       },
       "level=INFO msg=m plain16=abcdefghijklmnop plain11=abcdefghijk space9=\"abcdefgh \" "
       "eq16=\"abcdefghijklmno=\" quote12=\"abcdefghijk\\\"\" del9=abcdefgh\x7f "
       "umlaut10=abcdefghü tab10=\"abcdefghi\\t\""},
      {"quoting of keys", [](const Logger& l) { l.Info("m", "my key", 1, "", 2); },
       R"(level=INFO msg=m "my key"=1 ""=2)"},
      {"numbers, durations and instants",
       [](const Logger& l) {
         // An instant given as a value is cut to milliseconds like the line's own time, and whole
         // minutes keep their seconds: 15min reads 15m0s.
         l.Info("m", "half", 0.5, "big", 1e21, "small", 1e-7, "nan", std::nan(""), "d", 15min,
                "zero", 0s, "at", kNow + 1h);
       },
       "level=INFO msg=m half=0.5 big=1e+21 small=1e-07 nan=NaN d=15m0s zero=0s "
       "at=2025-03-07T10:15:00.123Z"},
      {"errors by their message",
       [=](const Logger& l) {
         l.Error("response: request failed", Err("error", not_found), "err", errs::Error(),
                 "wrapped", errs::Errorf("load: %w", not_found));
       },
       R"(level=ERROR msg="response: request failed" error="store: not found" err=<none> )"
       R"(wrapped="load: store: not found")"},
      {"other values as text",
       [](const Logger& l) {
         // Types without an attribute kind of their own go through their text form; the list is
         // quoted because "[1 2]" contains a space.
         l.Info("m", "level", Level::kWarn, "list", std::vector<int>{1, 2});
       },
       R"(level=INFO msg=m level=WARN list="[1 2]")"},
      {"groups as dotted keys",
       [](const Logger& l) {
         // The prefix ends with the group: "after" follows both groups and carries no dotted part.
         l.Info("m", Group("req", "method", "GET", Group("user", "id", 7)), "after", 1);
       },
       "level=INFO msg=m req.method=GET req.user.id=7 after=1"},
      {"empty group left out, unnamed group inlined",
       [](const Logger& l) {
         // Emptiness spreads outwards: outer holds nothing but an empty group, so neither name
         // leaves a trace.
         l.Info("m", Group("none", std::vector<Attr>{}), Group("", "x", 1, "y", 2),
                Group("outer", Group("inner", std::vector<Attr>{})));
       },
       "level=INFO msg=m x=1 y=2"},
      {"empty attribute dropped",
       [](const Logger& l) { l.Info("m", Attr{}, Int("", 0), "k", "v"); }, "level=INFO msg=m k=v"},
      {"bad keys", [](const Logger& l) { l.Info("m", "k", 1, 2, Int("n", 3), "dangling"); },
       "level=INFO msg=m k=1 !BADKEY=2 n=3 !BADKEY=dangling"},
      {"attr in a value position", [](const Logger& l) { l.Info("m", "k", Int("n", 3)); },
       R"(level=INFO msg=m k="n=3")"},
      {"levels between names", [](const Logger& l) { l.Log(ctx::Background(), Level(10), "m"); },
       "level=ERROR+2 msg=m"},
      {"message quoting", [](const Logger& l) { l.Info(""); }, R"(level=INFO msg="")"},
      {"group name quoting", [](const Logger& l) { l.Info("m", Group("a b", "c", 1)); },
       R"(level=INFO msg=m "a b.c"=1)"},
  };
  // A new fixture for each case keeps the string down to a single line, so the comparison also
  // catches stray extra output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.log(f.log);
    EXPECT_EQ(*f.text, "time=2025-03-07T09:15:00.123Z " + c.want + "\n");
  }
}

// A group name applies to what is added after it and not before, which is why a stays bare while b
// becomes g.b and c becomes g.h.c.
TEST(TextHandlerTest, DerivedHandlers) {
  Fixture f(TextHandlerOptions{.omit_time = true});
  // This logger is derived from three times below. The later lines show no b and no g, so deriving
  // must leave the parent as it was.
  const Logger base = f.log.With("a", 1);
  base.WithGroup("g").With("b", 2).WithGroup("h").Info("m", "c", 3);
  // With no attribute after it, the open group writes nothing.
  base.WithGroup("g").Info("only outer");
  base.With(Group("req", "id", "x")).Info("grouped attrs");
  // Starts from f.log and not from base, otherwise a=1 would appear twice.
  f.log.With("a", 1).With("b", 2).Info("twice");
  // An empty group name opens no group, so k has no leading dot.
  f.log.WithGroup("").Info("empty group name", "k", 1);
  EXPECT_EQ(*f.text,
            "level=INFO msg=m a=1 g.b=2 g.h.c=3\n"
            "level=INFO msg=\"only outer\" a=1\n"
            "level=INFO msg=\"grouped attrs\" a=1 req.id=x\n"
            "level=INFO msg=twice a=1 b=2\n"
            "level=INFO msg=\"empty group name\" k=1\n");
}

TEST(TextHandlerTest, TimeLeftOutWhenUnknownOrOmitted) {
  Fixture f;
  // Shares the fixture's handler, so its line lands in f.text although f.log is never used. A
  // default instant counts as no time, and the whole time field is left out.
  Logger unknown(f.handler, [] { return clock::Instant{}; });
  unknown.Info("no time");
  Fixture omitted(TextHandlerOptions{.omit_time = true});
  omitted.log.Info("omitted");
  EXPECT_EQ(*f.text, "level=INFO msg=\"no time\"\n");
  EXPECT_EQ(*omitted.text, "level=INFO msg=omitted\n");
}

// The first fixture sets no level, which fixes the default: Debug is held back and Info passes.
TEST(TextHandlerTest, MinimumLevel) {
  Fixture info;
  info.log.Debug("hidden");
  EXPECT_FALSE(info.log.Enabled(ctx::Background(), Level::kDebug));
  EXPECT_TRUE(info.log.Enabled(ctx::Background(), Level::kInfo));
  EXPECT_EQ(*info.text, "");

  Fixture warn(TextHandlerOptions{.level = Level::kWarn, .omit_time = true});
  warn.log.Info("hidden");
  // Levels are compared as numbers, so 5 passes a threshold of WARN, which is 4, and is shown as
  // WARN+1.
  warn.log.Log(ctx::Background(), Level(5), "shown");
  // A derived handler has to keep the threshold of the one it came from.
  warn.log.With("k", 1).Info("hidden too");
  EXPECT_EQ(*warn.text, "level=WARN+1 msg=shown\n");
}

TEST(TextHandlerTest, ReplaceAttr) {
  // Records each call of the hook as its open groups and key joined by slashes, in the order the
  // calls happen.
  std::vector<std::string> seen;
  Fixture f(TextHandlerOptions{
      .replace_attr = [&seen](std::span<const std::string> groups, Attr a) -> Attr {
        std::string path;
        for (const auto& g : groups) path += g + "/";
        seen.push_back(path + a.key);
        // Returning an empty attribute removes the field, and this works for the built-in time as
        // well as for a caller's own key.
        if (a.key == kTimeKey || a.key == "secret") return Attr{};
        // A built-in field may change its key too; the line then starts with severity=INFO.
        if (a.key == kLevelKey) return String("severity", a.value.String());
        if (a.key == "n") return Int("n", a.value.Int64() * 10);
        return a;
      }});
  // Both n attributes pass through the hook once, giving 10 and 20. Group h loses its only member
  // and so disappears.
  f.log.WithGroup("g").With("n", 1).Info("m", "secret", "x", Group("h", "secret", "y"), "n", 2);
  EXPECT_EQ(*f.text, "severity=INFO msg=m g.n=10 g.n=20\n");
  // The first entry is g/n, ahead of time: attributes given to With are run through the hook when
  // they are added, not when a line is logged. The built-in fields come without groups even though
  // g is open, and h itself is not offered, only its member.
  EXPECT_THAT(
      seen, ::testing::ElementsAre("g/n", "time", "level", "msg", "g/secret", "g/h/secret", "g/n"));
}

TEST(TextHandlerTest, WriteFailureReachesTheCaller) {
  const errs::Error broken = errs::New("disk full");
  // The writer fails on each call, and Handle must pass on that very error.
  TextHandler h([&](std::string_view) -> errs::Result<void> { return errs::Fail(broken); });
  auto result = h.Handle(ctx::Background(), Record{kNow, Level::kInfo, "m", {}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), broken);
  // The logger swallows it.
  Logger(std::make_shared<TextHandler>(h)).Info("m");
}

TEST(TextHandlerTest, ConcurrentLinesStayWhole) {
  // The sink writes byte by byte and yields, so unserialised writers would
  // interleave; derived handlers share the serialisation.
  std::string out;
  auto handler = std::make_shared<TextHandler>(
      [&out](std::string_view line) -> errs::Result<void> {
        for (char ch : line) {
          out.push_back(ch);
          // Gives way five times in a line, once after each equals sign, so other threads get many
          // chances to cut in.
          if (ch == '=') std::this_thread::yield();
        }
        return {};
      },
      TextHandlerOptions{.omit_time = true});
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  {
    // The enclosing block ends before the output is read: the threads join as this vector is
    // destroyed, and nothing appends to the string afterwards.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread logs through a handler of its own derived from the common one, so a lock
        // held per derived handler would not keep the lines apart.
        Logger log = Logger(handler).With("thread", t);
        for (int i = 0; i < kLines; ++i) log.Info("line", "i", i, "text", "some words here");
      });
    }
  }
  const std::regex whole(R"(level=INFO msg=line thread=\d+ i=\d+ text="some words here")");
  std::istringstream lines(out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // A single mixed or cut line fails the match and is printed.
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
  // Adds what the pattern cannot see, that no line was lost: 8 times 200 gives 1600.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(TextHandlerTest, ASerializedWriterIsCalledWithoutTheHandlersLock) {
  // The writer keeps its lines apart itself: two lines are inside it at
  // once, which the handler's own lock would never allow.
  std::mutex mu;
  std::condition_variable both_inside;
  int inside = 0;
  bool met = false;
  std::vector<std::string> lines;
  auto handler = std::make_shared<TextHandler>(
      SerializedWriter{[&](std::string_view line) -> errs::Result<void> {
        std::unique_lock lock(mu);
        ++inside;
        both_inside.notify_all();
        met = both_inside.wait_for(lock, 10s, [&] { return inside == 2; }) || met;
        // Copies the line while mu is held; both threads add to this vector.
        lines.emplace_back(line);
        return {};
      }},
      TextHandlerOptions{.omit_time = true});
  {
    // Both threads join at the end of the block, before the results are looked at. Either may
    // write first, hence the comparison without order.
    std::jthread a([&] { Logger(handler).Info("a"); });
    std::jthread b([&] { Logger(handler).With("k", 1).Info("b"); });
  }
  EXPECT_TRUE(met);
  EXPECT_THAT(lines, testing::UnorderedElementsAre("level=INFO msg=a\n", "level=INFO msg=b k=1\n"));
}

// Attributes handed over one by one, as a hot path hands them.
class ListedAttrs final : public AttrSource {
 public:
  using Item = std::variant<std::string, std::int64_t, bool, std::chrono::nanoseconds>;
  explicit ListedAttrs(std::vector<std::pair<std::string, Item>> items)
      : items_(std::move(items)) {}

  // A variant holds one alternative at a time, so exactly one of the four tests succeeds and each
  // item reaches the sink once, in list order.
  void Emit(AttrSink& sink) const override {
    for (const auto& [key, item] : items_) {
      if (const auto* text = std::get_if<std::string>(&item)) sink.String(key, *text);
      if (const auto* n = std::get_if<std::int64_t>(&item)) sink.Int(key, *n);
      if (const auto* b = std::get_if<bool>(&item)) sink.Bool(key, *b);
      if (const auto* d = std::get_if<std::chrono::nanoseconds>(&item)) sink.Duration(key, *d);
    }
  }

 private:
  std::vector<std::pair<std::string, Item>> items_;
};

// Short texts are looked at in overlapping halves, long ones a word at a
// time with the last word overlapping: a byte that forces quoting is found
// at every place of every length.
TEST(TextHandlerTest, AQuotingByteAnywhereInATextQuotesIt) {
  // One byte for each reason to quote: space, equals sign, quote, control character and invalid
  // UTF-8.
  for (const char awkward : {' ', '=', '"', '\t', '\xff'}) {
    // Runs from a single byte to two eight-byte words and one more. With every position in every
    // length that makes 153 texts for each awkward byte.
    for (std::size_t size = 1; size <= 17; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string text = std::string("abcdefghijklmnopq").substr(0, size);
        text[at] = awkward;
        SCOPED_TRACE(format::Quote(text));
        Fixture f({.omit_time = true});
        // The text serves as key and as value, so both places are checked by one line.
        f.log.Info("m", text, text);
        EXPECT_EQ(*f.text,
                  "level=INFO msg=m " + format::Quote(text) + "=" + format::Quote(text) + "\n");
      }
    }
  }
}

TEST(TextHandlerTest, AttrsWrittenInPlaceMatchTheRecordsLine) {
  using Items = std::vector<std::pair<std::string, ListedAttrs::Item>>;
  // The nul entry passes its length, since the literal alone would end at the zero byte.
  const Items awkward = {
      {"empty", std::string()},
      {"plain", std::string("/api/v1/auth/session")},
      {"space", std::string("a b")},
      {"quote", std::string("say \"hi\"")},
      {"newline", std::string("a\nb\r\t")},
      {"eq", std::string("a=b")},
      {"backslash", std::string("a\\b")},
      {"umlaut", std::string("Grüße")},
      {"nbsp", std::string("a\u00a0b")},
      {"invalid", std::string("a\xff\xc3")},
      {"nul", std::string("a\0b", 3)},
      {"del", std::string("a\x7f")},
      {"my key", std::string("v")},
      {"", std::string("empty key")},
      {"negative", std::int64_t{-42}},
      {"large", std::int64_t{9223372036854775807}},
      {"zero", std::int64_t{0}},
      {"flag", true},
      {"off", false},
      {"duration", std::chrono::nanoseconds(1234567)},
      {"no time", std::chrono::nanoseconds(0)},
      {"long", std::chrono::nanoseconds(-90min)},
  };
  const ListedAttrs attrs(awkward);
  // Drops one attribute and returns the rest unchanged, so a route that skipped the hook would
  // show itself by a flag field.
  const auto replace = [](std::span<const std::string>, Attr a) -> Attr {
    if (a.key == "flag") return Attr{};
    return a;
  };
  struct Case {
    const char* name;
    TextHandlerOptions options;
    // Wraps the fixture's handler before use; whatever comes back still writes to the same string.
    std::function<std::shared_ptr<Handler>(std::shared_ptr<Handler>)> derive;
    std::string message;
  };
  const Case cases[] = {
      {"plain handler", {}, [](auto h) { return h; }, "request"},
      {"quoted message, no time", {.omit_time = true}, [](auto h) { return h; }, "a \"b\"\n"},
      {"added attributes and groups",
       {},
       [](auto h) { return h->WithAttrs({Int("pid", 7)})->WithGroup("req")->WithGroup("in"); },
       "request"},
      {"replace hook", {.replace_attr = replace}, [](auto h) { return h->WithGroup("g"); }, "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.options);
    const std::shared_ptr<Handler> h = c.derive(f.handler);
    ASSERT_TRUE(h->HandleAttrs(ctx::Background(), kNow, Level::kWarn, c.message, attrs));
    // Takes the first line out and empties the string, so that the record's line stands alone for
    // the comparison.
    const std::string direct = std::exchange(*f.text, "");
    ASSERT_TRUE(
        h->Handle(ctx::Background(), Record{kNow, Level::kWarn, c.message, AttrsOf(attrs)}));
    EXPECT_EQ(direct, *f.text);
    // Equal lines could both be wrong in the same way, for instance lacking their attributes; this
    // ties the result to one known quoted value.
    EXPECT_THAT(direct, ::testing::HasSubstr("quote=\"say \\\"hi\\\"\""));
  }
}

TEST(TextHandlerTest, InstantsWithMilliseconds) {
  // Instants before 1970 must round down and not towards zero: -1ns is 23:59:59.999 of the day
  // before, and -1500ms is 23:59:58.500.
  const clock::Instant cases[] = {
      kNow,
      clock::Instant(1ns),
      clock::Instant(-1ns),
      clock::Instant(-1500ms),
      // The ends of the range.
      clock::Instant::max(),
      clock::Instant::min(),
  };
  for (const clock::Instant t : cases) {
    SCOPED_TRACE(clock::FormatRFC3339Nano(t));
    Fixture f;
    // The same instant is the line's time and an attribute, so both places must agree with the
    // clock's text.
    Logger(f.handler, [t] { return t; }).Info("m", Time("at", t));
    const std::string millis = clock::FormatMillis(t);
    EXPECT_EQ(*f.text, "time=" + millis + " level=INFO msg=m at=" + millis + "\n");
  }
}

TEST(TextHandlerTest, AWriterThatLogsElsewhereKeepsBothLinesWhole) {
  Fixture inner(TextHandlerOptions{.omit_time = true});
  std::string outer_text;
  auto outer = std::make_shared<TextHandler>(
      [&](std::string_view line) -> errs::Result<void> {
        // Logging from inside the write, as a sink that reports its own
        // trouble would.
        inner.log.Info("written elsewhere", "bytes", static_cast<int>(line.size()));
        // Reads the view after the inner handler has built a line on the same thread. Were both to
        // build their lines in one common buffer, the outer text would be overwritten by now.
        outer_text.append(line);
        return {};
      },
      TextHandlerOptions{.omit_time = true});
  const ListedAttrs attrs({{"path", std::string("/a/long/enough/path/to/need/room")}});
  ASSERT_TRUE(outer->HandleAttrs(ctx::Background(), kNow, Level::kInfo, "request", attrs));
  // The first line went in through HandleAttrs; this one goes through a logger, so the nested
  // write is tried on both.
  Logger(outer).Info("again", "k", "v");
  const std::string first = "level=INFO msg=request path=/a/long/enough/path/to/need/room\n";
  const std::string second = "level=INFO msg=again k=v\n";
  EXPECT_EQ(outer_text, first + second);
  EXPECT_EQ(*inner.text,
            "level=INFO msg=\"written elsewhere\" bytes=" + std::to_string(first.size()) +
                "\nlevel=INFO msg=\"written elsewhere\" bytes=" + std::to_string(second.size()) +
                "\n");
}

}  // namespace
}  // namespace kalvento::logx
