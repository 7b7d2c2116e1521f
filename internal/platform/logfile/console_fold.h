#pragma once

// The console of a process whose log file keeps every record: a failure
// that repeats (every request while the database is gone, every tick of a
// cycle that cannot work) reaches the console once per cause and change of
// state, with a count of its repeats, instead of once per request or tick.
//
// A warning or error line names its cause by its message and the first of
// its attributes "code", "status" and "error" that it carries ("code" and
// "status" together for a request line). The first line of a cause is
// written as it is. Its repeats are counted; the count is written as one
// line of the same level (msg=repeated times=N of=<message> and the cause's
// attributes) when another cause appears, when the cause has not come again
// for the window, and once a window while it keeps coming. Lines below
// warnings (the requests that succeed) pass as they are and change nothing.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/text_handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::logfile {

inline constexpr std::chrono::seconds kRepeatWindow(60);

class ConsoleFold {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  ConsoleFold(logx::WriteFunc console, Clock now, std::chrono::nanoseconds window = kRepeatWindow);

  // Takes a run of whole lines and writes what the console is to show of
  // them, in one call.
  errs::Result<void> Write(std::string_view run) KV_EXCLUDES(mu_);

 private:
  struct Cause {
    std::string level;
    std::string summary;  // " of=<message>" and the cause's attributes
    long repeats = 0;
    std::chrono::steady_clock::time_point written;
    std::chrono::steady_clock::time_point seen;
  };
  // What a run shows. While every line so far passes as it came (nearly
  // every run: the requests that succeed), that is the run's own start and
  // nothing is copied; from the first line that is left out or added, the
  // text is built line by line.
  class RunOut {
   public:
    explicit RunOut(std::string_view run) : run_(run) {}
    // The next line of the run, shown as it is.
    void Pass(std::string_view line) {
      if (copying_) {
        text_.append(line);
      } else {
        passed_ += line.size();
      }
    }
    // The text built so far, for lines that differ from the run's.
    std::string& Text() {
      if (!copying_) {
        text_.assign(run_.substr(0, passed_));
        copying_ = true;
      }
      return text_;
    }
    std::string_view Shown() const { return copying_ ? text_ : run_.substr(0, passed_); }

   private:
    std::string_view run_;
    std::size_t passed_ = 0;
    bool copying_ = false;
    std::string text_;
  };

  // Appends to `out` the count of every cause that has one, and forgets
  // the causes that stayed away for the window (all of them with `all`).
  void Settle(RunOut& out, std::string_view time, std::chrono::steady_clock::time_point now,
              bool all) KV_REQUIRES(mu_);
  void Take(RunOut& out, std::string_view line) KV_REQUIRES(mu_);

  logx::WriteFunc console_;
  Clock now_;
  std::chrono::nanoseconds window_;
  sync::Mutex mu_;
  std::map<std::string, Cause, std::less<>> causes_ KV_GUARDED_BY(mu_);
};

// The console writer wrapped in a fold.
logx::WriteFunc FoldRepeats(logx::WriteFunc console, ConsoleFold::Clock now = nullptr);

}  // namespace kalvento::logfile
