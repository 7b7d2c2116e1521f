/*
 * Logs through loggers backed by in-memory handlers and checks what arrives: which levels pass,
 * the order of attributes and how groups nest. A hand-written wrapper exercises the contract
 * between Logger and Handler, in which Enabled is asked first and Handle runs only when it agrees.
 * Two tests swap the process-wide default logger and put the earlier one back, since other tests
 * in the process share it. The last three check values directly: the kind a C++ type turns into,
 * its text, access as the wrong kind, and equality.
 */
#include "internal/platform/logx/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::logx {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A wrapper in the way a diagnostics layer wraps the process handler: it
// inspects every record of error level whatever the inner handler's level,
// keeps the attributes added on the way for that inspection, and forwards a
// record only when the inner handler wants it and it is not a panic line.
class Inspector final : public Handler {
 public:
  struct Seen {
    std::string message;
    std::vector<Attr> attrs;  // the added ones, then the record's
  };
  // Held by shared_ptr outside the handler, because WithAttrs and WithGroup build new Inspectors;
  // they append to the same list, so records of derived loggers end up in one place.
  struct Log {
    sync::Mutex mu;
    std::vector<Seen> seen KV_GUARDED_BY(mu);
  };

  Inspector(std::shared_ptr<Handler> inner, std::shared_ptr<Log> log, std::vector<Attr> added = {})
      : inner_(std::move(inner)), log_(std::move(log)), added_(std::move(added)) {}

  // Logger::Log drops a record when this returns false, so errors must be let through here even if
  // the inner handler refuses them; otherwise Handle would not see them.
  bool Enabled(const ctx::Context& c, Level level) const override {
    return inner_->Enabled(c, level) || level >= Level::kError;
  }
  errs::Result<void> Handle(const ctx::Context& c, const Record& r) const override {
    if (r.level >= Level::kError) {
      Seen s{r.message, added_};
      s.attrs.insert(s.attrs.end(), r.attrs.begin(), r.attrs.end());
      // The lock covers only the append and ends with this block, so the inner handler is called
      // without it.
      sync::MutexLock lock(log_->mu);
      log_->seen.push_back(std::move(s));
    }
    // The inner level has to be asked again, since Enabled also admits errors the inner handler
    // does not want. A record held back still counts as success.
    if (r.message == "handler panicked" || !inner_->Enabled(c, r.level)) return {};
    return inner_->Handle(c, r);
  }
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
    std::vector<Attr> added = added_;
    // Copies the attributes before the next statement moves them into the inner handler; the other
    // way round, the wrapper would lose them.
    added.insert(added.end(), attrs.begin(), attrs.end());
    return std::make_shared<Inspector>(inner_->WithAttrs(std::move(attrs)), log_, std::move(added));
  }
  // Only the inner handler learns the group name. The wrapper keeps its attributes flat, so the
  // inner line has "req.status" where the wrapper records plain "status".
  std::shared_ptr<Handler> WithGroup(std::string_view name) const override {
    return std::make_shared<Inspector>(inner_->WithGroup(name), log_, added_);
  }

 private:
  std::shared_ptr<Handler> inner_;
  std::shared_ptr<Log> log_;
  std::vector<Attr> added_;
};

TEST(LoggerTest, WrappingHandlerSeesRecordsAndFilters) {
  auto inner = std::make_shared<CaptureHandler>(Level::kWarn);
  auto seen = std::make_shared<Inspector::Log>();
  const Logger log(std::make_shared<Inspector>(inner, seen));

  // Info is 0, below both the inner handler's Warn (4) and the wrapper's own threshold, Error (8).
  EXPECT_FALSE(log.Enabled(ctx::Background(), Level::kInfo));
  log.Info("dropped by both");
  log.Warn("written only");
  const Logger request = log.With("requestId", "r1").WithGroup("req");
  request.Error("request", "status", 503, "code", "internal.unavailable");
  // Reaches the wrapper's list but not the inner lines, because the message matches the one Handle
  // holds back.
  log.Error("handler panicked", "panic", "boom");

  EXPECT_THAT(inner->Lines(), ElementsAre("level=WARN msg=\"written only\"",
                                          "level=ERROR msg=request requestId=r1 "
                                          "req.status=503 req.code=internal.unavailable"));
  ASSERT_EQ(seen->seen.size(), 2u);
  EXPECT_EQ(seen->seen[0].message, "request");
  EXPECT_THAT(seen->seen[0].attrs, ElementsAre(String("requestId", "r1"), Int64("status", 503),
                                               String("code", "internal.unavailable")));
  EXPECT_EQ(seen->seen[1].message, "handler panicked");
}

TEST(LoggerTest, ErrorsReachWrapperAboveInnerLevel) {
  // The inner handler takes nothing below a level above error; the wrapper
  // still sees the error record, and nothing is written.
  auto inner = std::make_shared<CaptureHandler>(Level(12));
  auto seen = std::make_shared<Inspector::Log>();
  // Error is 8: the wrapper accepts it by its own rule, then the inner check 8 >= 12 fails and
  // forwarding stops.
  Logger(std::make_shared<Inspector>(inner, seen)).Error("failed", "error", errs::New("x"));
  EXPECT_EQ(seen->seen.size(), 1u);
  EXPECT_TRUE(inner->Records().empty());
}

TEST(LoggerTest, RecordCarriesClockLevelAndAttrsInOrder) {
  const clock::Instant at = clock::Instant{} + 1000h;
  auto capture = std::make_shared<CaptureHandler>();
  // Key-value pairs and a ready-made attribute may be mixed in one call: five arguments give three
  // attributes. The order b, a, c shows that they are not sorted.
  Logger(capture, [&] {
    return at;
  }).Log(ctx::Background(), Level(2), "m", "b", 2, Bool("a", true), "c", "x");
  const auto records = capture->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].time, at);
  EXPECT_EQ(records[0].level, Level(2));
  EXPECT_EQ(records[0].message, "m");
  EXPECT_THAT(records[0].attrs, ElementsAre(Int64("b", 2), Bool("a", true), String("c", "x")));
}

TEST(LoggerTest, DisabledLevelsNeverReachHandle) {
  auto capture = std::make_shared<CaptureHandler>(Level::kInfo);
  Logger log(capture);
  log.Debug("no");
  // -1 is the nearest level below Info (0), so this pins the threshold exactly.
  log.Log(ctx::Background(), Level(-1), "no");
  log.Info("yes");
  EXPECT_THAT(capture->Lines(), ElementsAre("level=INFO msg=yes"));
}

TEST(LoggerTest, CaptureFoldsAddedAttrsAndGroups) {
  auto capture = std::make_shared<CaptureHandler>();
  Logger log(capture);
  // An attribute belongs to the groups open when it was added: "a" stays at the top, "b" lands in
  // g, and "c", given in the call itself, in h inside g.
  log.With("a", 1).WithGroup("g").With("b", 2).WithGroup("h").Info("m", "c", 3);
  log.WithGroup("g").WithGroup("h").Info("empty groups");
  const auto records = capture->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_THAT(records[0].attrs,
              ElementsAre(Int("a", 1), Group("g", Int("b", 2), Group("h", Int("c", 3)))));
  // Groups that receive no attribute leave no trace, not even an empty group.
  EXPECT_TRUE(records[1].attrs.empty());
  EXPECT_THAT(capture->Lines(),
              ElementsAre("level=INFO msg=m a=1 g.b=2 g.h.c=3", "level=INFO msg=\"empty groups\""));
  capture->Clear();
  EXPECT_TRUE(capture->Records().empty());
}

TEST(LoggerTest, DiscardAndNilHandler) {
  const Logger discard;
  // Even a level far above Error is refused, and loggers derived from the discarding one refuse it
  // too.
  for (Level l : {Level::kDebug, Level::kError, Level(100)}) {
    EXPECT_FALSE(discard.With("k", 1).WithGroup("g").Enabled(ctx::Background(), l));
  }
  discard.Error("nothing happens");
  try {
    Logger log(nullptr);
    FAIL() << "no panic";
  } catch (const errs::Panic& p) {
    EXPECT_STREQ(p.what(), "no Handler");
  }
}

TEST(LoggerTest, DefaultLoggerCanBeReplaced) {
  // Default returns a copy, which shares ownership of the old handler and so keeps it alive while
  // the slot holds another.
  const Logger before = Default();
  auto capture = std::make_shared<CaptureHandler>();
  SetDefault(Logger(capture));
  Default().Warn("error reporting unavailable");
  SetDefault(before);
  EXPECT_THAT(capture->Lines(), ElementsAre("level=WARN msg=\"error reporting unavailable\""));
}

TEST(LoggerTest, ScopedCaptureTakesTheDefaultAndPutsItBack) {
  const Logger before = Default();
  {
    ScopedDefaultCapture outer;
    {
      ScopedDefaultCapture inner(Level::kWarn);
      Default().Info("below the level");
      Default().Warn("inner");
      // The info record is dropped, not passed on to the outer capture, whose own check further
      // down finds only "outer".
      EXPECT_THAT(inner.Lines(), ElementsAre("level=WARN msg=inner"));
    }
    Default().Info("outer");
    EXPECT_THAT(outer.Lines(), ElementsAre("level=INFO msg=outer"));
  }
  // Copies of a Logger share their handler, so equal pointers show that the original default is
  // back after both scopes.
  EXPECT_EQ(Default().Handler(), before.Handler());
}

TEST(ValueTest, KindsOfCppValues) {
  const errs::Error e = errs::New("boom");
  const clock::Instant t = clock::Instant{} + 90s;
  struct Case {
    const char* name;
    Value value;
    Kind kind;
    std::string text;
  };
  // The less obvious rows: a char counts as an unsigned number, so 'A' is 65; the largest 64-bit
  // size would read as -1 if it were stored signed; a vector of Attr becomes a group, while a
  // vector of strings stays kAny and is only printed; Level(6) prints through its own String, 2
  // above Warn.
  const Case cases[] = {
      {"int", AnyValue(-3), Kind::kInt64, "-3"},
      {"short", AnyValue(static_cast<short>(4)), Kind::kInt64, "4"},
      {"unsigned", AnyValue(5u), Kind::kUint64, "5"},
      {"size", AnyValue(std::size_t{18446744073709551615u}), Kind::kUint64, "18446744073709551615"},
      {"char is a byte", AnyValue('A'), Kind::kUint64, "65"},
      {"float", AnyValue(0.25f), Kind::kFloat64, "0.25"},
      {"bool", AnyValue(false), Kind::kBool, "false"},
      {"literal", AnyValue("x y"), Kind::kString, "x y"},
      {"string", AnyValue(std::string("s")), Kind::kString, "s"},
      {"duration", AnyValue(1500ms), Kind::kDuration, "1.5s"},
      {"instant", AnyValue(t), Kind::kTime, "1970-01-01T00:01:30Z"},
      {"coarse instant", AnyValue(std::chrono::sys_seconds{90s}), Kind::kTime,
       "1970-01-01T00:01:30Z"},
      {"error", AnyValue(e), Kind::kError, "boom"},
      {"group", AnyValue(std::vector<Attr>{Int("a", 1), String("b", "x")}), Kind::kGroup,
       "[a=1 b=x]"},
      {"null", AnyValue(nullptr), Kind::kAny, "<none>"},
      {"absent", Value(), Kind::kAny, "<none>"},
      {"stringer", AnyValue(Level(6)), Kind::kAny, "WARN+2"},
      {"printable", AnyValue(std::vector<std::string>{"a", "b"}), Kind::kAny, "[a b]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.kind(), c.kind);
    EXPECT_EQ(c.value.String(), c.text);
  }
  EXPECT_EQ(AnyValue(t).Time(), t);
  EXPECT_EQ(AnyValue(e).Err(), e);
  EXPECT_EQ(AnyValue(1500ms).Duration(), 1500ms);
}

TEST(ValueTest, WrongKindAccessPanics) {
  try {
    (void)StringValue("x").Int64();
    FAIL() << "no panic";
  } catch (const errs::Panic& p) {
    EXPECT_STREQ(p.what(), "Value kind is String, not Int64");
  }
  // An absent value has kind kAny, so asking it for a group panics instead of giving an empty
  // list.
  EXPECT_THROW((void)Value().Group(), errs::Panic);
}

TEST(ValueTest, Equality) {
  const errs::Error e = errs::New("boom");
  EXPECT_EQ(Group("g", "a", 1), Group("g", Int("a", 1)));
  EXPECT_NE(Group("g", "a", 1), Group("g", Int("a", 2)));
  // The kind is part of equality: a signed 1 and an unsigned 1 differ.
  EXPECT_NE(Int("a", 1), Uint64("a", 1));
  EXPECT_EQ(Err("e", e), Err("e", e));
  // Two errors with the same text are still different; only the same error object compares equal
  // to itself.
  EXPECT_NE(Err("e", e), Err("e", errs::New("boom")));
  // NaN keeps its floating-point rule and is unequal even to NaN, so such attributes cannot be
  // matched by equality.
  EXPECT_NE(Float64("f", std::nan("")), Float64("f", std::nan("")));
}

}  // namespace
}  // namespace kalvento::logx
