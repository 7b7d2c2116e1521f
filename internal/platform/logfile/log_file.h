#pragma once

// A size-limited log file that rotates at 8 MiB and keeps five old files
// (".1" the newest, ".5" the oldest). A lax file serves the process log: it
// keeps writing when it cannot rotate. A strict file serves the activity
// log: it refuses a record it cannot place within the limit.
//
// A record reaches the file whole or not at all: a write the disk cuts short
// (a full disk) is cut back to the end of the last whole record, or, where
// that fails, the next record starts on a fresh line.
//
// A buffered file keeps records in memory and writes them together, at
// least once a second (a flusher task the file owns), whenever 64 KiB wait,
// and on Close. A failure met while flushing drops the records of that write
// and is returned by the next Write.
//
// A buffered file may carry a console: it gets the same records in the same
// runs, so a busy server costs one console write a second instead of one a
// record. Only the flusher, Flush and Close write to the console, never a
// Write: a console that stops taking bytes (a paused terminal, a pipe nobody
// reads) holds up no thread that logs. While it lags, up to 1 MiB of runs
// wait for it; past that a run reaches only the file. A console that refuses
// or lags loses its runs (the file keeps them); that is handed out once by
// TakeConsoleError.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/text_handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::logfile {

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
  // The same file, buffered.
  static errs::Result<std::unique_ptr<LogFile>> OpenBuffered(std::string_view dir,
                                                             std::string_view name, bool strict,
                                                             std::int64_t limit = kLogFileLimit,
                                                             logx::WriteFunc console = nullptr);
  // Flushes what waits (a buffered file), stops the flusher and closes.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends one record, rotating first when it would cross the limit in a
  // file that already holds something; a buffered file only takes it in.
  // Returns the bytes taken.
  errs::Result<std::size_t> Write(std::string_view record);
  // Write of the record `encode` appends to the text it is given, encoded
  // under the file's lock straight into what a buffered file keeps: no copy
  // of it between buffers, and none left behind to wipe.
  errs::Result<std::size_t> WriteEncoded(const std::function<void(std::string&)>& encode);
  // Write, then TakeConsoleError, under one lock: the record's failure, else
  // the console's last refusal, else success.
  errs::Result<void> WriteTakingConsoleError(std::string_view record);
  // Writes what a buffered file holds; nothing for an unbuffered one.
  errs::Result<void> Flush();
  // The console's last refusal since the previous call; empty when none.
  errs::Error TakeConsoleError();
  // Flushes, stops the flusher and closes the file.
  errs::Result<void> Close();
  const std::string& Path() const { return path_; }

 private:
  LogFile(std::string path, std::int64_t limit, bool strict)
      : path_(std::move(path)), max_(limit), strict_(strict) {}
  errs::Result<void> OpenFile() KV_REQUIRES(mu_);
  errs::Result<void> Rotate() KV_REQUIRES(mu_);
  // The rest need mu_ held.
  // Rotates when data would cross the limit of a file that holds something.
  errs::Result<void> MakeRoom(std::int64_t length) KV_REQUIRES(mu_);
  // Writes whole records at the end of the file, or nothing of them.
  errs::Result<void> AppendWhole(std::string_view data) KV_REQUIRES(mu_);
  errs::Result<std::size_t> WriteLocked(std::string_view record) KV_REQUIRES(mu_);
  // Keeps the record just appended to pending_ at `start`, or takes it back
  // out when it is refused.
  errs::Result<std::size_t> KeepPending(std::size_t start) KV_REQUIRES(mu_);
  // Writes the waiting records to the file and hands them on to the
  // console's queue.
  errs::Result<void> FlushLocked() KV_REQUIRES(mu_);
  // Writes the console's queue out, outside mu_, in the order of the runs.
  void DrainConsole() KV_EXCLUDES(mu_, console_mu_);
  void StopFlusher();

  const std::string path_;
  const std::int64_t max_;
  const bool strict_;
  sync::Mutex mu_;
  int fd_ KV_GUARDED_BY(mu_) = -1;
  std::int64_t size_ KV_GUARDED_BY(mu_) = 0;
  // The file may end inside a record that could not be cut back.
  bool torn_ KV_GUARDED_BY(mu_) = false;
  // Buffered files only: the waiting records, one after the other, with
  // where each ends, and the failure of the last flush nobody heard of yet.
  bool buffered_ = false;
  std::string pending_ KV_GUARDED_BY(mu_);
  std::vector<std::size_t> pending_ends_ KV_GUARDED_BY(mu_);
  errs::Error flush_error_ KV_GUARDED_BY(mu_);
  // Buffered files with a console only: the runs it has still to get, the
  // bytes of runs it lost by lagging, and its refusal. console_mu_ is held
  // while a run is written to it, and is taken before mu_.
  logx::WriteFunc console_;
  sync::Mutex console_mu_ KV_GUARDS_OPERATION("console writes, one at a time, in order")
      KV_ACQUIRED_BEFORE(mu_);
  std::string console_queue_ KV_GUARDED_BY(mu_);
  std::size_t console_lost_ KV_GUARDED_BY(mu_) = 0;
  errs::Error console_error_ KV_GUARDED_BY(mu_);
  std::condition_variable_any wake_;
  std::jthread flusher_;
};

}  // namespace kalvento::logfile
