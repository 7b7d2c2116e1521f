// Include guards, not #pragma once: the header is also precompiled, and the
// two must agree that it is one file.
#ifndef KALVENTO_PLATFORM_ERRS_ERRS_H_
#define KALVENTO_PLATFORM_ERRS_ERRS_H_

// Failures as values. An Error is an immutable, shareable node: a sentinel
// (compared by identity), a wrapper with one or several causes (Errorf with
// %w), a joined error (Join) or a typed payload of a component (a Node
// subclass such as the application fault). Is walks every branch depth-first,
// As finds the first payload of a type.
//
// Programming errors are not values: they throw Panic, which carries a fixed
// message and the stack where it was raised.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/platform/format/format.h"

namespace kalvento::errs {

class Error;

// One node of an error chain. Components derive their own payload types.
class Node {
 public:
  virtual ~Node() = default;
  // The error's text.
  virtual std::string Message() const = 0;
  // The inner causes that chain tests walk; empty when there is none.
  // A wrapper whose cause is absent returns one empty Error.
  virtual std::span<const Error> Causes() const;
  // True for nodes that hold a list of causes (joined errors, Errorf with
  // several %w) rather than a single wrapped cause, even when the list has one
  // or no entry.
  virtual bool HoldsList() const { return false; }
  // A node's own identity test, consulted by Is besides pointer identity.
  virtual bool Matches(const Error& target) const;
  // A node's own extraction hook, consulted by As after the node's type:
  // returns a node that satisfies `want`, or nullptr.
  virtual std::shared_ptr<const Node> Extract(const std::function<bool(const Node&)>& want) const;
};

class Error {
 public:
  // The absent error ("no error").
  Error() = default;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  // The text; "<none>" for the absent error.
  std::string Message() const;
  const Node* node() const { return node_.get(); }
  const std::shared_ptr<const Node>& shared_node() const { return node_; }

  // Identity: the same node (or both absent).
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const Node> node_;
};

// A value or a failure. The type is [[nodiscard]]: a result nobody looks at
// is a compile error, so every failure is either handled, propagated or
// dropped on purpose through Discard.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  // The monadic members (and_then, transform, ...) answer the base type.
  Result(Base base) : Base(std::move(base)) {}  // NOLINT(google-explicit-constructor)

  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  template <class U>
  requires(!std::is_same_v<U, Result>) friend bool operator==(const Result& a, const U& b) {
    return static_cast<const Base&>(a) == b;
  }
};

// Drops a result on purpose, where its failure can change nothing (a
// best-effort clean-up, a write to a peer that already left). Call sites say
// so with this name instead of a cast.
template <class T>
void Discard(Result<T>&&) {}
template <class T>
void Discard(const Result<T>&) {}

// For `return errs::Fail(err);` in functions returning Result<T>.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// A new sentinel with a fixed text. Each call makes a distinct identity.
Error New(std::string text);

// Formats like format::SprintfRuntime; every error argument consumed by a %w verb
// becomes a cause (one cause: a wrapper; several: a list).
Error ErrorfImpl(std::string_view fmt, std::span<const format::Arg> args,
                 std::vector<Error> arg_errors);

template <class T>
Error AsErrorArg(const T& v) {
  if constexpr (std::is_convertible_v<const T&, Error>) {
    return Error(v);
  } else {
    return Error();
  }
}

// Errorf for a format made at run time: nothing is checked beforehand and a
// mismatch is printed into the text.
template <class... A>
Error ErrorfRuntime(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return ErrorfImpl(fmt, {}, {});
  } else {
    const format::Arg list[] = {format::Arg(args)...};
    return ErrorfImpl(fmt, list, std::vector<Error>{AsErrorArg(args)...});
  }
}

// The format is checked against the arguments while compiling (see
// format::FormatString).
template <class... A>
Error Errorf(format::FormatString<std::type_identity_t<A>...> fmt, const A&... args) {
  return ErrorfRuntime(fmt.get(), args...);
}

// Joins the present errors; absent ones are skipped and all-absent gives the
// absent error. The text is the members' texts joined by "\n".
Error Join(std::vector<Error> errors);

// The causes of err's top node (empty for absent or leaf errors).
std::span<const Error> Causes(const Error& err);

// Whether target is err or any cause of it (depth-first through every
// branch), by identity or by a node's own Matches.
bool Is(const Error& err, const Error& target);

// The first node of err's chain (depth-first) that is a T, or that a node's
// Extract hook yields as a T.
std::shared_ptr<const Node> FindNode(const Error& err,
                                     const std::function<bool(const Node&)>& want);
template <class T>
std::shared_ptr<const T> As(const Error& err) {
  return std::dynamic_pointer_cast<const T>(
      FindNode(err, [](const Node& n) { return dynamic_cast<const T*>(&n) != nullptr; }));
}

// The call stack at one point, as raw return addresses; symbolised on demand.
class Stack {
 public:
  // Captures the caller's stack, leaving out `skip` innermost frames besides
  // Capture itself.
  static Stack Capture(std::size_t skip = 0);
  const std::vector<std::uintptr_t>& frames() const { return frames_; }
  // One line per frame, innermost first, each ending in "\n":
  // "#N 0xADDR in FUNCTION at FILE:LINE", N counting from 0 and ADDR in
  // lowercase hex; FUNCTION is "??" when unknown and " at FILE:LINE" is left
  // out when the file is unknown.
  std::string Text() const;

 private:
  std::vector<std::uintptr_t> frames_;
};

// A programming error: thrown, never returned. Caught only by the HTTP panic
// recovery and by task runners.
class Panic : public std::logic_error {
 public:
  explicit Panic(const std::string& message);
  Panic(const std::string& message, Stack stack);
  const Stack& stack() const { return stack_; }

 private:
  Stack stack_;
};

// A panic handed on as a value (to the waiters of shared work, say): the text
// is "panic: " followed by the message, and the payload keeps the stack.
class PanicError : public Node {
 public:
  PanicError(std::string message, Stack stack)
      : message_(std::move(message)), stack_(std::move(stack)) {}
  std::string Message() const override { return "panic: " + message_; }
  const std::string& panic_message() const { return message_; }
  const Stack& stack() const { return stack_; }

 private:
  std::string message_;
  Stack stack_;
};
Error FromPanic(const Panic& panic);
// Any exception caught at a task's top, as a value (Panic keeps its stack).
Error FromCurrentException();

}  // namespace kalvento::errs

// Propagates the failure of a Result-valued expression from the enclosing
// function (which must return a Result).
#define KV_TRY(expr)                                                            \
  do {                                                                          \
    auto&& kv_try_result_ = (expr);                                             \
    if (!kv_try_result_) return ::kalvento::errs::Fail(kv_try_result_.error()); \
  } while (0)

#define KV_CONCAT_INNER_(a, b) a##b
#define KV_CONCAT_(a, b) KV_CONCAT_INNER_(a, b)
#define KV_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)       \
  auto tmp = (expr);                                    \
  if (!tmp) return ::kalvento::errs::Fail(tmp.error()); \
  lhs = std::move(*tmp)
// `KV_ASSIGN_OR_RETURN(auto x, Compute());` binds the value or propagates the
// failure.
#define KV_ASSIGN_OR_RETURN(lhs, expr) \
  KV_ASSIGN_OR_RETURN_IMPL_(KV_CONCAT_(kv_assign_result_, __LINE__), lhs, expr)

#endif  // KALVENTO_PLATFORM_ERRS_ERRS_H_
