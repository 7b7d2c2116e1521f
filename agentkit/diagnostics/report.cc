#include "agentkit/diagnostics/report.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "agentkit/diagnostics/scrub.h"
#include "agentkit/diagnostics/stack_frames.h"
#include "internal/platform/format/format.h"

namespace kalvento::agentkit::diagnostics {
namespace {

constexpr std::size_t kMaxChain = 8;

std::string TypeName(const errs::Node& node) {
  const char* mangled = typeid(node).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

// The fault and the single causes it wraps, innermost first, so that the
// fault itself is the last (main) exception. A node holding several causes
// ends the walk.
std::vector<Exception> ChainExceptions(const errs::Error& err) {
  std::vector<Exception> chain;
  errs::Error current = err;
  while (current && chain.size() < kMaxChain) {
    Exception e{.type = TypeName(*current.node()), .value = current.Message(), .frames = {}};
    if (const auto* panic = dynamic_cast<const errs::PanicError*>(current.node())) {
      e.frames = StackFrames(panic->stack());
    }
    chain.push_back(std::move(e));
    std::span<const errs::Error> causes = errs::Causes(current);
    if (current.node()->HoldsList() || causes.size() != 1) break;
    current = causes[0];
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

}  // namespace

Details ErrorDetails(std::string_view message, const errs::Error& err) {
  Details details;
  details.message = std::string(message);
  try {
    if (err) details.exceptions = ChainExceptions(err);
    if (details.exceptions.empty()) {
      details.exceptions.push_back(
          Exception{.type = "Error", .value = std::string(message), .frames = {}});
    }
    if (details.exceptions.back().frames.empty()) {
      details.exceptions.back().frames = StackFrames(errs::Stack::Capture());
    }
  } catch (...) {
    // What was built so far is still worth reporting.
  }
  return details;
}

std::optional<Details> PanicDetails(const std::optional<std::string>& value,
                                    std::string_view stack) {
  if (!value) return std::nullopt;
  // A failure caught by the recovery reaches us as its text, never as a
  // fault value, so the record is built from the text.
  Details details = ErrorDetails("HTTP handler panicked", errs::Error());
  try {
    if (!details.exceptions.empty()) {
      details.exceptions.front().type = format::Sprintf("panic(%T)", *value);
      details.exceptions.front().value = *value;
    }
    std::vector<Frame> frames = PanicStackFrames(stack);
    if (!frames.empty() && !details.exceptions.empty()) {
      details.exceptions.back().frames = std::move(frames);
    }
  } catch (...) {
    // Keep the record built so far.
  }
  return CleanDetails(details);
}

void EmitDetails(Sink* sink, std::string_view project, std::string_view source,
                 std::string_view category, const std::optional<Details>& details) {
  try {
    std::optional<std::string_view> platform = AllowedPlatform(project, source, category);
    if (!platform || sink == nullptr) return;
    Event event;
    event.platform = std::string(*platform);
    event.level = "error";
    event.tags = Tags{std::string(project), std::string(source), std::string(category)};
    event.fingerprint = {event.tags.project, event.tags.source, event.tags.category};
    event.details = CleanDetails(details);
    errs::Discard(sink->CaptureEvent(event));
  } catch (...) {
    // Reporting never disturbs the caller.
  }
}

}  // namespace kalvento::agentkit::diagnostics
