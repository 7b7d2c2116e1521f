/*
 * Exercises the error tree from building to reading: New, Errorf and Join make errors, Is, As and
 * Causes walk them, and Result with the KV_ macros carries them out of functions. Three payload
 * types each override a different hook, Matches, Extract or Causes, to show how a payload steers
 * the walk. The panic tests follow one path: a throw records a stack, a handler turns the
 * exception into an error, and the stack is read back from its PanicError payload.
 */
#include "internal/platform/errs/errs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kalvento::errs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A component payload: a fault with a code, equal to any other fault with the
// same code.
class CodedFault : public Node {
 public:
  explicit CodedFault(std::string code) : code_(std::move(code)) {}
  std::string Message() const override { return "fault " + code_; }
  bool Matches(const Error& target) const override {
    // A null node casts to null just like a node of another type, so both count as no match.
    auto other = dynamic_cast<const CodedFault*>(target.node());
    return other != nullptr && other->code_ == code_;
  }
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// Each call makes a new node, so two faults with one code are separate identities that only
// Matches can bring together.
Error Fault(std::string code) { return Error(std::make_shared<CodedFault>(std::move(code))); }

// Holds a payload that is not one of its causes and hands it out on request.
class Envelope : public Node {
 public:
  explicit Envelope(std::shared_ptr<const Node> inner) : inner_(std::move(inner)) {}
  std::string Message() const override { return "envelope"; }
  std::shared_ptr<const Node> Extract(const std::function<bool(const Node&)>& want) const override {
    // inner_ is dereferenced at once, so it must not be null; the returned pointer shares
    // ownership and can outlive the envelope.
    return want(*inner_) ? inner_ : nullptr;
  }

 private:
  std::shared_ptr<const Node> inner_;
};

TEST(ErrsTest, NewMakesDistinctIdentities) {
  Error a = New("same");
  Error b = New("same");
  EXPECT_EQ(a.Message(), "same");
  EXPECT_NE(a, b);
  EXPECT_TRUE(Is(a, a));
  EXPECT_FALSE(Is(a, b));
  EXPECT_TRUE(Causes(a).empty());
  EXPECT_FALSE(a.node()->HoldsList());
}

TEST(ErrsTest, AbsentErrors) {
  Error absent;
  Error present = New("x");
  EXPECT_FALSE(absent);
  EXPECT_EQ(absent.Message(), "<none>");
  EXPECT_TRUE(Is(absent, absent));
  EXPECT_FALSE(Is(present, absent));
  EXPECT_FALSE(Is(absent, present));
  EXPECT_EQ(As<CodedFault>(absent), nullptr);
  EXPECT_TRUE(Causes(absent).empty());
  // With no present member, Join gives back an absent error rather than an empty list.
  EXPECT_FALSE(Join({}));
  EXPECT_FALSE(Join({absent, Error()}));
}

TEST(ErrsTest, IsAndAsThroughNestedWrappers) {
  Error base = New("store: not found");
  Error fault = Fault("E1");
  Error inner = Errorf("load %s: %w", "item", base);
  Error middle = Errorf("tx: %w", Join({fault, inner}));
  // The tree is now outer, middle, a list of fault and inner, and base below inner, so base is
  // reached only through the list's second branch.
  Error outer = Errorf("request: %w", middle);

  EXPECT_EQ(inner.Message(), "load item: store: not found");
  EXPECT_EQ(outer.Message(), "request: tx: fault E1\nload item: store: not found");
  EXPECT_TRUE(Is(outer, base));
  EXPECT_TRUE(Is(outer, inner));
  EXPECT_TRUE(Is(outer, Fault("E1")));  // through CodedFault::Matches
  EXPECT_FALSE(Is(outer, Fault("E2")));
  EXPECT_FALSE(Is(outer, New("store: not found")));

  auto found = As<CodedFault>(outer);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found.get(), fault.node());
  EXPECT_EQ(As<Envelope>(outer), nullptr);

  // Causes goes down one level only: the list under middle does not show up here.
  ASSERT_EQ(Causes(outer).size(), 1u);
  EXPECT_EQ(Causes(outer)[0], middle);
}

TEST(ErrsTest, AsTakesTheFirstNodeDepthFirst) {
  Error deep = Fault("deep");
  Error shallow = Fault("shallow");
  // The first branch's deepest node comes before the second branch's head.
  Error err = Join({Errorf("a: %w", Errorf("b: %w", deep)), shallow});
  // deep sits three levels down and shallow only one, so a breadth-first walk would return shallow
  // here.
  EXPECT_EQ(As<CodedFault>(err)->code(), "deep");
  // A node that is itself the wanted type wins over its causes.
  EXPECT_EQ(As<CodedFault>(Join({shallow, deep}))->code(), "shallow");
}

TEST(ErrsTest, ErrorfWrapping) {
  Error a = New("a");
  Error b = New("b");

  Error none = Errorf("plain %d", 7);
  EXPECT_EQ(none.Message(), "plain 7");
  EXPECT_TRUE(Causes(none).empty());
  EXPECT_FALSE(none.node()->HoldsList());

  Error one = Errorf("one: %w", a);
  EXPECT_FALSE(one.node()->HoldsList());
  EXPECT_THAT(Causes(one), ElementsAre(a));

  Error both = Errorf("%w and %w", a, b);
  EXPECT_EQ(both.Message(), "a and b");
  EXPECT_TRUE(both.node()->HoldsList());
  EXPECT_THAT(Causes(both), ElementsAre(a, b));
  EXPECT_TRUE(Is(both, a));
  EXPECT_TRUE(Is(both, b));

  // %v prints an error without making it a cause.
  Error printed = Errorf("%v / %w", a, b);
  EXPECT_EQ(printed.Message(), "a / b");
  EXPECT_FALSE(Is(printed, a));
  EXPECT_TRUE(Is(printed, b));

  // A single %w of an absent error still makes a wrapper, with an empty cause.
  Error wraps_absent = Errorf("x: %w", Error());
  ASSERT_EQ(Causes(wraps_absent).size(), 1u);
  EXPECT_FALSE(Causes(wraps_absent)[0]);
  EXPECT_FALSE(Is(wraps_absent, a));

  // In a list, absent errors are left out; the list stays a list.
  Error partly = Errorf("%w %w", Error(), a);
  // The two %w verbs decide the list form, even though only one cause remains.
  EXPECT_TRUE(partly.node()->HoldsList());
  EXPECT_THAT(Causes(partly), ElementsAre(a));
}

TEST(ErrsTest, JoinTexts) {
  Error a = New("a");
  Error b = New("b");
  struct Case {
    const char* name;
    std::vector<Error> members;
    const char* text;
    std::vector<Error> causes;
  };
  const Case cases[] = {
      {"single", {a}, "a", {a}},
      {"two", {a, b}, "a\nb", {a, b}},
      {"absent skipped", {Error(), a, Error(), b}, "a\nb", {a, b}},
      {"nested", {Join({a, b}), a}, "a\nb\na", {Join({a, b}), a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error joined = Join(c.members);
    EXPECT_EQ(joined.Message(), c.text);
    EXPECT_TRUE(joined.node()->HoldsList());
    // The nested row builds its inner Join once for members and again for causes, two separate
    // errors, so counts are compared and not elements.
    ASSERT_EQ(Causes(joined).size(), c.causes.size());
    for (const Error& member : c.members) {
      // Is finds no absent error inside a present one, so asking about such a member would fail
      // the row.
      if (member) {
        EXPECT_TRUE(Is(joined, member));
      }
    }
  }
}

TEST(ErrsTest, ExtractHookServesAs) {
  auto payload = std::make_shared<CodedFault>("inner");
  Error wrapped = Errorf("outer: %w", Error(std::make_shared<Envelope>(payload)));
  auto found = As<CodedFault>(wrapped);
  EXPECT_EQ(found, payload);
  // Extract answers As only; identity still goes through causes and Matches.
  EXPECT_FALSE(Is(wrapped, Error(payload)));
}

// A node whose causes lead back to itself: the walk must still end.
class LoopNode : public Node {
 public:
  std::string Message() const override { return "loop"; }
  // The span views the member itself, so it follows later assignments to self_ and is valid only
  // while the node lives.
  std::span<const Error> Causes() const override { return {&self_, 1}; }
  Error self_;
};

TEST(ErrsTest, WalkEndsOnCyclicChains) {
  auto node = std::make_shared<LoopNode>();
  // The node now owns a reference to itself, so its count cannot reach zero until self_ is cleared
  // at the end of the test.
  node->self_ = Error(node);
  Error err(node);
  EXPECT_TRUE(Is(err, err));
  // The check above can stop at the root, but this one and the next find nothing, so they return
  // only if the walk cuts the cycle.
  EXPECT_FALSE(Is(err, New("other")));
  EXPECT_EQ(As<CodedFault>(err), nullptr);
  node->self_ = Error();  // break the cycle so the node is freed
}

Result<int> Parse(const std::string& text) {
  if (text.empty()) return Fail(New("empty"));
  return static_cast<int>(text.size());
}

Result<void> Check(bool ok, const Error& err) {
  if (!ok) return Fail(err);
  return {};
}

Result<int> Twice(const std::string& text, bool check_ok, const Error& check_err) {
  KV_TRY(Check(check_ok, check_err));
  KV_ASSIGN_OR_RETURN(int n, Parse(text));
  // A second use in the same scope compiles only if the macro's own names do not clash, and n must
  // still be visible afterwards.
  KV_ASSIGN_OR_RETURN(const int m, Parse(text));
  return n + m;
}

TEST(ErrsTest, TryAndAssignOrReturn) {
  Error refused = New("refused");
  EXPECT_EQ(Twice("abc", true, refused), 6);

  Result<int> failed_check = Twice("abc", false, refused);
  ASSERT_FALSE(failed_check);
  // The error passes through KV_TRY with its identity intact, from a Result<void> into a
  // Result<int>.
  EXPECT_EQ(failed_check.error(), refused);

  Result<int> failed_parse = Twice("", true, refused);
  ASSERT_FALSE(failed_parse);
  EXPECT_EQ(failed_parse.error().Message(), "empty");
}

// Inlining would remove this function's own frame, and the stack tests look for its name.
[[gnu::noinline]] void RaiseProgrammingError() { throw Panic("index out of range"); }

TEST(ErrsTest, PanicCarriesItsStack) {
  try {
    RaiseProgrammingError();
    FAIL() << "no panic";
  } catch (const Panic& panic) {
    EXPECT_STREQ(panic.what(), "index out of range");
    std::string text = panic.stack().Text();
    std::istringstream lines(text);
    std::string first;
    std::getline(lines, first);
    // The innermost frame is the function that raised the panic.
    EXPECT_THAT(first, HasSubstr("RaiseProgrammingError"));
    EXPECT_THAT(first, HasSubstr("errs_test.cc:"));
    EXPECT_THAT(text, HasSubstr("ErrsTest_PanicCarriesItsStack_Test::TestBody"));
    // The " at file:line" part is optional because Text leaves it out for a frame without a known
    // source file.
    const std::regex line_form(R"(#(\d+) 0x[0-9a-f]+ in .+( at .+:\d+)?)");
    std::size_t index = 0;
    std::istringstream all(text);
    for (std::string line; std::getline(all, line); ++index) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
      EXPECT_EQ(m[1].str(), std::to_string(index));
    }
    EXPECT_EQ(index, panic.stack().frames().size());

    Error err = FromPanic(panic);
    EXPECT_EQ(err.Message(), "panic: index out of range");
    auto payload = As<PanicError>(err);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->panic_message(), "index out of range");
    // The error keeps the stack recorded by the panic, not one taken where FromPanic is called.
    EXPECT_EQ(payload->stack().frames(), panic.stack().frames());
  }
}

// The symbol reader is shared by the whole process and built by whichever
// thread asks first; panics on several server threads at once must not crash
// it. Run in a fresh process, so that no earlier test has built it yet.
TEST(StackDeathTest, TextFromSeveralThreadsAtOnce) {
  // This style runs the test binary again for the child instead of only forking, which is what
  // makes the process fresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const Stack stack = Stack::Capture();
        std::vector<std::string> texts(8);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < texts.size(); ++i) {
          // i is copied because the loop changes it; each thread then writes only its own slot of
          // a vector that is not resized.
          threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            texts[i] = stack.Text();
          });
        }
        go = true;
        for (std::thread& t : threads) t.join();
        const std::string once = stack.Text();
        for (const std::string& text : texts) {
          // Exit code 0 needs all eight texts to equal one made afterwards by a single thread; a
          // crash also gives another status.
          if (text != once) std::exit(1);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ErrsTest, FromCurrentException) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    const char* text;
  };
  const Case cases[] = {
      {"panic", [] { RaiseProgrammingError(); }, "panic: index out of range"},
      {"std::exception", [] { throw std::runtime_error("disk full"); }, "panic: disk full"},
      {"other", [] { throw 42; }, "panic: unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err;
    try {
      c.raise();
    } catch (...) {
      // Reads the exception being handled, so the call has to stay inside the handler.
      err = FromCurrentException();
    }
    EXPECT_EQ(err.Message(), c.text);
    auto payload = As<PanicError>(err);
    ASSERT_NE(payload, nullptr);
    EXPECT_FALSE(payload->stack().frames().empty());
  }
  // The Error returned by the lambda is destroyed after this statement, so the payload pointer
  // must keep the node alive by itself.
  auto panic_payload = As<PanicError>([] {
    try {
      RaiseProgrammingError();
    } catch (...) {
      return FromCurrentException();
    }
    return Error();
  }());
  ASSERT_NE(panic_payload, nullptr);
  // The raising function has already been unwound when the error is made, so its name can only
  // come from the stack stored in the Panic.
  EXPECT_THAT(panic_payload->stack().Text(), HasSubstr("RaiseProgrammingError"));
}

}  // namespace
}  // namespace kalvento::errs
