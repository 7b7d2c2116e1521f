#include "internal/platform/errs/errs.h"

#include <algorithm>
#include <exception>

namespace kalvento::errs {
namespace {

// A sentinel or a formatted text without causes.
class LeafNode final : public Node {
 public:
  explicit LeafNode(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

// A text with exactly one cause, which may be absent.
class WrapNode final : public Node {
 public:
  WrapNode(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  std::span<const Error> Causes() const override { return {&cause_, 1}; }

 private:
  std::string text_;
  Error cause_;
};

// A text with a list of causes: joined errors and formats with several %w.
class ListNode final : public Node {
 public:
  ListNode(std::string text, std::vector<Error> causes)
      : text_(std::move(text)), causes_(std::move(causes)) {}
  std::string Message() const override { return text_; }
  std::span<const Error> Causes() const override { return causes_; }
  bool HoldsList() const override { return true; }

 private:
  std::string text_;
  std::vector<Error> causes_;
};

// Chains are immutable trees, but a node may compute its causes and share
// subtrees; bounding the walk keeps a pathological chain from running away.
constexpr std::size_t kMaxVisitedNodes = 10000;

// Visits err's chain depth-first, node before its causes in order, until
// `visit` returns true. Absent causes are skipped.
template <class Visit>
bool Walk(const Error& err, Visit&& visit) {
  if (!err) return false;
  std::vector<const Error*> pending{&err};
  std::size_t visited = 0;
  while (!pending.empty()) {
    const Error* current = pending.back();
    pending.pop_back();
    if (++visited > kMaxVisitedNodes) return false;
    if (visit(*current)) return true;
    auto causes = current->node()->Causes();
    for (auto it = causes.rbegin(); it != causes.rend(); ++it) {
      if (*it) pending.push_back(&*it);
    }
  }
  return false;
}

}  // namespace

std::span<const Error> Node::Causes() const { return {}; }

bool Node::Matches(const Error& /*target*/) const { return false; }

std::shared_ptr<const Node> Node::Extract(const std::function<bool(const Node&)>& /*want*/) const {
  return nullptr;
}

std::string Error::Message() const { return node_ ? node_->Message() : "<none>"; }

Error New(std::string text) { return Error(std::make_shared<LeafNode>(std::move(text))); }

Error ErrorfImpl(std::string_view fmt, std::span<const format::Arg> args,
                 std::vector<Error> arg_errors) {
  format::Formatted out = format::FormatWrapping(fmt, args);
  std::vector<std::size_t> wrapped;
  for (std::size_t index : out.wrapped) {
    if (index < arg_errors.size()) wrapped.push_back(index);
  }
  if (wrapped.empty()) return New(std::move(out.text));
  if (wrapped.size() == 1) {
    return Error(std::make_shared<WrapNode>(std::move(out.text), arg_errors[wrapped[0]]));
  }
  // Causes follow argument order, each argument once, whatever order the
  // verbs named them in; arguments that are not errors are left out.
  std::sort(wrapped.begin(), wrapped.end());
  wrapped.erase(std::unique(wrapped.begin(), wrapped.end()), wrapped.end());
  std::vector<Error> causes;
  for (std::size_t index : wrapped) {
    if (arg_errors[index]) causes.push_back(arg_errors[index]);
  }
  return Error(std::make_shared<ListNode>(std::move(out.text), std::move(causes)));
}

Error Join(std::vector<Error> errors) {
  std::erase_if(errors, [](const Error& e) { return !e; });
  if (errors.empty()) return Error();
  std::string text;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += '\n';
    text += errors[i].Message();
  }
  return Error(std::make_shared<ListNode>(std::move(text), std::move(errors)));
}

std::span<const Error> Causes(const Error& err) {
  if (!err) return {};
  return err.node()->Causes();
}

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  return Walk(err, [&](const Error& e) { return e == target || e.node()->Matches(target); });
}

std::shared_ptr<const Node> FindNode(const Error& err,
                                     const std::function<bool(const Node&)>& want) {
  std::shared_ptr<const Node> found;
  Walk(err, [&](const Error& e) {
    if (want(*e.node())) {
      found = e.shared_node();
    } else {
      found = e.node()->Extract(want);
    }
    return found != nullptr;
  });
  return found;
}

// Not inlined, so that the frame Capture leaves out is this constructor's.
[[gnu::noinline]] Panic::Panic(const std::string& message)
    : std::logic_error(message), stack_(Stack::Capture(1)) {}

Panic::Panic(const std::string& message, Stack stack)
    : std::logic_error(message), stack_(std::move(stack)) {}

Error FromPanic(const Panic& panic) {
  return Error(std::make_shared<PanicError>(panic.what(), panic.stack()));
}

[[gnu::noinline]] Error FromCurrentException() {
  std::exception_ptr current = std::current_exception();
  if (!current) return Error(std::make_shared<PanicError>("unknown exception", Stack::Capture(1)));
  try {
    std::rethrow_exception(current);
  } catch (const Panic& panic) {
    return FromPanic(panic);
  } catch (const std::exception& e) {
    // The throwing frames are gone; the catching task's stack is the best
    // place there is to point at.
    return Error(std::make_shared<PanicError>(e.what(), Stack::Capture(1)));
  } catch (...) {
    return Error(std::make_shared<PanicError>("unknown exception", Stack::Capture(1)));
  }
}

}  // namespace kalvento::errs
