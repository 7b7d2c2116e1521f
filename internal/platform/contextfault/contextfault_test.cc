/*
 * Feeds Wrap causes built from TestNode, a node whose children, list flag, claimed identity and
 * failure each test chooses. Small builders combine such nodes into wrappers, lists, deep chains
 * and a cycle. One table then checks which signals can be found in the result, and a second test
 * checks that typed lookup reaches the marker's chain and not the cause's.
 */
#include "internal/platform/contextfault/contextfault.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::contextfault {
namespace {

// A configurable cause node: a wrapper or a list, optionally claiming to be
// some sentinel, optionally failing when asked for its causes.
class TestNode : public errs::Node {
 public:
  TestNode(std::vector<errs::Error> causes, bool list, errs::Error claims = {}, bool throws = false)
      : causes_(std::move(causes)), list_(list), claims_(std::move(claims)), throws_(throws) {}
  std::string Message() const override { return "test node"; }
  std::span<const errs::Error> Causes() const override {
    if (throws_) throw std::runtime_error("causes unavailable");
    return causes_;
  }
  bool HoldsList() const override { return list_; }
  // With no claim the first operand is already false, so an absent target does not match an absent
  // claim.
  bool Matches(const errs::Error& target) const override { return claims_ && target == claims_; }

  // Public so that CancelledLoop can add a child after the node exists.
  std::vector<errs::Error> causes_;

 private:
  bool list_;
  errs::Error claims_;
  bool throws_;
};

// An absent cause still becomes one child, so Wrapper(errs::Error()) is a wrapper holding an
// absent error, not a node without children.
errs::Error Wrapper(errs::Error cause, errs::Error claims = {}) {
  return errs::Error(std::make_shared<TestNode>(std::vector{std::move(cause)}, false, claims));
}
errs::Error List(std::vector<errs::Error> members) {
  return errs::Error(std::make_shared<TestNode>(std::move(members), true));
}
// The failure comes only when Causes is called; building the node and asking for its message still
// work.
errs::Error Throwing() {
  return errs::Error(
      std::make_shared<TestNode>(std::vector<errs::Error>{}, false, errs::Error(), true));
}
// With the outermost node at depth 0, innermost ends up at depth `wrappers`: Nested(2, e) is
// Wrapper(Wrapper(e)), and Nested(0, e) is e itself.
errs::Error Nested(int wrappers, errs::Error innermost) {
  errs::Error e = innermost;
  for (int i = 0; i < wrappers; ++i) e = Wrapper(e);
  return e;
}
// Parentheses pick the vector constructor that makes n copies of the member.
errs::Error Repeated(int n, const errs::Error& member) {
  return List(std::vector<errs::Error>(n, member));
}
// A list that holds the cancellation and, through a non-owning reference,
// itself: a cycle only the depth limit ends.
errs::Error CancelledLoop() {
  auto node = std::make_shared<TestNode>(std::vector<errs::Error>{ctx::kCanceled}, true);
  // The aliasing constructor with an empty owner gives a pointer that counts no reference. An
  // owning one would make the node keep itself alive for good.
  node->causes_.push_back(
      errs::Error(std::shared_ptr<const errs::Node>(std::shared_ptr<void>(), node.get())));
  return errs::Error(node);
}

TEST(WrapTest, ClassifiesTheCause) {
  const errs::Error marker = errs::New("pairing: storage unavailable");
  const errs::Error inner_a = errs::New("postgres: a");
  const errs::Error inner_b = errs::New("postgres: b");
  struct Case {
    const char* name;
    errs::Error cause;
    bool cancelled;
    bool deadline;
    // Compared only in rows that expect a signal. "plain failure" says false although its cause is
    // nothing but an independent failure, because there the marker comes back unchanged.
    bool independent;
  };
  // The rows at the limits come in pairs. A signal under 63 wrappers is found, while under 64 it
  // is out of reach and the bare marker returns. A list of 255 members is 256 nodes with the list
  // itself and is read in full; with 256 members it is 257, and the unread rest counts as an
  // independent failure even though it too is a deadline. The look-alike only claims to match
  // kCanceled, which is not enough to be taken for it.
  const Case cases[] = {
      {"absent cause", errs::Error(), false, false, false},
      {"plain failure", errs::New("postgres: connection refused"), false, false, false},
      {"cancellation itself", ctx::kCanceled, true, false, false},
      {"formatted wrapper", errs::Errorf("postgres: query: %w", ctx::kCanceled), true, false,
       false},
      {"deadline under two wrappers", Wrapper(Wrapper(ctx::kDeadlineExceeded, inner_b), inner_a),
       false, true, false},
      {"joined cancellation and failure", errs::Join({ctx::kCanceled, errs::New("boom")}), true,
       false, true},
      {"joined signals", errs::Join({ctx::kDeadlineExceeded, ctx::kCanceled}), true, true, false},
      {"look-alike of cancellation", Wrapper(errs::New("x"), ctx::kCanceled), false, false, false},
      {"wrapper of nothing", Wrapper(errs::Error()), false, false, false},
      {"empty list", List({}), false, false, false},
      {"list with an absent member", List({errs::Error(), ctx::kCanceled}), true, false, true},
      {"failing node beside deadline", List({Throwing(), ctx::kDeadlineExceeded}), false, true,
       true},
      {"cancellation at depth 63", Nested(63, ctx::kCanceled), true, false, false},
      {"cancellation at depth 64", Nested(64, ctx::kCanceled), false, false, false},
      {"255 members fit the budget", Repeated(255, ctx::kDeadlineExceeded), false, true, false},
      {"256 members exceed the budget", Repeated(256, ctx::kDeadlineExceeded), false, true, true},
      {"cycle", CancelledLoop(), true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Error got = Wrap(marker, c.cause);
    // Without a signal the result must be the very marker passed in, so this one comparison
    // settles the row.
    if (!c.cancelled && !c.deadline) {
      EXPECT_EQ(got, marker);
      continue;
    }
    EXPECT_NE(got, marker);
    EXPECT_EQ(got.Message(), "pairing: storage unavailable");
    EXPECT_TRUE(errs::Is(got, marker));
    EXPECT_EQ(errs::Is(got, ctx::kCanceled), c.cancelled);
    EXPECT_EQ(errs::Is(got, ctx::kDeadlineExceeded), c.deadline);
    EXPECT_EQ(errs::Is(got, kErrIndependentFailure), c.independent);
    // Only the row with two claiming wrappers could match these two: its wrappers answer to
    // inner_a and inner_b, and neither answer may survive in the result.
    EXPECT_FALSE(errs::Is(got, inner_a));
    EXPECT_FALSE(errs::Is(got, inner_b));
  }
}

// A typed marker, as a component's own fault would be.
class Unavailable : public errs::Node {
 public:
  explicit Unavailable(errs::Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return "internal.unavailable"; }
  // A span over the single member, valid as long as this node lives.
  std::span<const errs::Error> Causes() const override { return {&cause_, 1}; }

 private:
  errs::Error cause_;
};

TEST(WrapTest, ResultAnswersForTheMarkerChainOnly) {
  const errs::Error registry_sentinel = errs::New("registry: storage unavailable");
  const errs::Error marker(std::make_shared<Unavailable>(registry_sentinel));
  // The cause carries a typed node of its own, which must not surface.
  const errs::Error cause = Wrapper(ctx::kDeadlineExceeded);

  errs::Error got = Wrap(marker, cause);
  ASSERT_NE(got, marker);
  EXPECT_EQ(got.Message(), "internal.unavailable");
  EXPECT_TRUE(errs::Is(got, registry_sentinel));
  // Compares node pointers, so the lookup must yield the marker's own node and not a copy of it.
  EXPECT_EQ(errs::As<Unavailable>(got), marker.shared_node());
  EXPECT_EQ(errs::As<TestNode>(got), nullptr);
  EXPECT_TRUE(errs::Is(got, ctx::kDeadlineExceeded));
}

}  // namespace
}  // namespace kalvento::contextfault
