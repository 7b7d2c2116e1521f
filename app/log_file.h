#pragma once

// A size-limited log file that rotates at 8 MiB and keeps five old files
// (".1" the newest, ".5" the oldest). A lax file serves the process log: it
// keeps writing when it cannot rotate. A strict file serves the activity
// log: it refuses a record it cannot place within the limit.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::app {

inline const errs::Error kErrFileClosed = errs::New("file already closed");
inline const errs::Error kErrShortWrite = errs::New("short write");

inline constexpr std::int64_t kLogFileLimit = 8 * 1024 * 1024;
inline constexpr int kLogFileBackups = 5;

class LogFile {
 public:
  // Creates the directory (0750) and opens dir/name for appending (0640).
  static errs::Result<std::unique_ptr<LogFile>> Open(std::string_view dir, std::string_view name,
                                                     bool strict);
  // Tests shrink the limit to exercise rotation cheaply.
  static errs::Result<std::unique_ptr<LogFile>> OpenWithLimit(std::string_view dir,
                                                              std::string_view name, bool strict,
                                                              std::int64_t limit);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends one record, rotating first when it would cross the limit in a
  // file that already holds something. Returns the bytes written.
  errs::Result<std::size_t> Write(std::string_view record);
  errs::Result<void> Close();
  const std::string& Path() const { return path_; }

 private:
  LogFile(std::string path, std::int64_t limit, bool strict)
      : path_(std::move(path)), max_(limit), strict_(strict) {}
  errs::Result<void> OpenFile();
  errs::Result<void> Rotate();

  const std::string path_;
  const std::int64_t max_;
  const bool strict_;
  std::mutex mu_;
  int fd_ = -1;
  std::int64_t size_ = 0;
};

}  // namespace kalvento::app
