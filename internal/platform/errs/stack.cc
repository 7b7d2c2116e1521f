// Stacks are captured through Boost.Stacktrace with the libbacktrace backend,
// which reads file and line from the binary's debug information. The backend
// is compiled here (header-only) with one process-wide reader state: the
// shared library keeps one state per thread, so every new server thread would
// read the debug information again (hundreds of milliseconds) and never free it.
#define BOOST_STACKTRACE_USE_BACKTRACE
#define BOOST_STACKTRACE_BACKTRACE_FORCE_STATIC
#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/stacktrace.hpp>
#include <cstdio>
#include <mutex>

#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::errs {
namespace {

// Deep enough for any stack worth reading in a report.
constexpr std::size_t kMaxFrames = 128;

// The one reader state is created for use by one thread at a time (the
// forced static variant builds it unthreaded), and it is built and extended
// lazily on lookups, so symbolising is done under this lock.
sync::Mutex& SymbolizeMutex() {
  static sync::Mutex mu;
  return mu;
}

}  // namespace

[[gnu::noinline]] Stack Stack::Capture(std::size_t skip) {
  // The +1 leaves out this function's own frame.
  boost::stacktrace::stacktrace trace(skip + 1, kMaxFrames);
  Stack stack;
  stack.frames_.reserve(trace.size());
  for (const boost::stacktrace::frame& frame : trace) {
    stack.frames_.push_back(reinterpret_cast<std::uintptr_t>(frame.address()));
  }
  return stack;
}

std::string Stack::Text() const {
  std::string text;
  sync::MutexLock lock(SymbolizeMutex());
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    std::uintptr_t address = frames_[i];
    // Frames hold return addresses; the call instruction lies just before
    // them, and that is the line the reader wants.
    std::uintptr_t lookup = address > 0 ? address - 1 : address;
    boost::stacktrace::frame frame(
        reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(lookup));
    std::string function = frame.name();
    std::string file = frame.source_file();
    char head[64];
    std::snprintf(head, sizeof head, "#%zu 0x%jx in ", i, static_cast<std::uintmax_t>(address));
    text += head;
    text += function.empty() ? "??" : function;
    if (!file.empty()) {
      text += " at ";
      text += file;
      text += ':';
      text += std::to_string(frame.source_line());
    }
    text += '\n';
  }
  return text;
}

}  // namespace kalvento::errs
