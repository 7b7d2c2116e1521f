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
// least once a second and whenever 64 KiB wait in one slot, on a flusher
// task the file owns, and on Flush and Close. A thread that logs only
// appends its record, with the moment it was taken, to a slot of its own
// (sync::ThreadSlot) under that slot's short lock, so that threads logging
// at once on two processors trade no lock and no buffer; the flusher takes
// the waiting records out of every slot and writes them outside the locks,
// in the order of their moments, so no logging thread waits on the disk.
// A failure met while flushing drops the records of that write and is
// returned by the next Write. When the disk is so slow that 4 MiB wait
// besides the run being written, a Write whose own slot holds a share of
// them waits up to two seconds for room and then refuses its record with
// kErrLogBehind: the caller hears of every record the file does not keep.
//
// A buffered file may carry a console: it gets the same records in the same
// runs, so a busy server costs one console write a second instead of one a
// record. Only a console writer task the file owns, Flush and Close write to
// the console, never a Write nor the flusher: a console that stops taking
// bytes (a paused terminal, a pipe nobody reads) holds up no thread that
// logs and no write of the file. While it lags, up to 1 MiB of runs wait for
// it; the whole records past that reach only the file. A console that refuses
// or lags loses its runs (the file keeps them); that is handed out once by
// TakeConsoleError.

#include <array>
#include <atomic>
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
inline const errs::Error kErrLogBehind =
    errs::New("app: the log file is behind its records; the record was refused");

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
  // Write of the record `encode` appends to the (empty) text it is given.
  // It is encoded before the file's lock is taken, into a buffer the thread
  // keeps for its next record and wipes once the record is copied: writers
  // on other threads wait only for the copy, and an encoder may log too.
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
  errs::Result<void> OpenFile() KV_REQUIRES(file_mu_);
  errs::Result<void> Rotate() KV_REQUIRES(file_mu_);
  // Rotates when data would cross the limit of a file that holds something.
  errs::Result<void> MakeRoom(std::int64_t length) KV_REQUIRES(file_mu_);
  // Writes whole records at the end of the file, or nothing of them.
  errs::Result<void> AppendWhole(std::string_view data) KV_REQUIRES(file_mu_);
  errs::Result<std::size_t> WritePlain(std::string_view record) KV_EXCLUDES(file_mu_);
  struct Slot;
  errs::Result<std::size_t> WriteBuffered(std::string_view record) KV_EXCLUDES(mu_);
  // Waits, with the slot's lock held in lock, until the waiting records
  // leave room for one more; false when they never did.
  bool WaitForRoom(Slot& slot, sync::MutexLock& lock) KV_EXCLUDES(mu_);
  // The bytes waiting in every slot, as last counted by their writers.
  std::size_t PendingBytes() const;
  // Tells the flusher that a slot is full.
  void WakeFlusher() KV_EXCLUDES(mu_);
  // Takes the waiting records out of every slot, merges them into writing_
  // in the order they were taken, writes them to the file outside the
  // slots' locks and hands them on to the console's queue.
  errs::Result<void> FlushWaiting() KV_REQUIRES(file_mu_) KV_EXCLUDES(mu_);
  void TakeSlots() KV_REQUIRES(file_mu_);
  // Writes the console's queue out, outside mu_, in the order of the runs.
  void DrainConsole() KV_EXCLUDES(mu_, console_mu_);
  void StopFlusher();

  const std::string path_;
  const std::int64_t max_;
  const bool strict_;
  // Held while the file is written, and taken before mu_: the file, its
  // size, and the run being written with where each of its records ends.
  sync::Mutex file_mu_ KV_ACQUIRED_BEFORE(mu_);
  int fd_ KV_GUARDED_BY(file_mu_) = -1;
  std::int64_t size_ KV_GUARDED_BY(file_mu_) = 0;
  // The file may end inside a record that could not be cut back.
  bool torn_ KV_GUARDED_BY(file_mu_) = false;
  std::string writing_ KV_GUARDED_BY(file_mu_);
  std::vector<std::size_t> writing_ends_ KV_GUARDED_BY(file_mu_);
  // Buffered files only: the waiting records of each slot, one after the
  // other, with where each ends and when it was taken. A slot's lock is
  // taken before mu_, never after it.
  struct Taken {
    std::size_t end = 0;
    std::int64_t at = 0;  // steady clock, ns; never falls within a slot
  };
  struct alignas(64) Slot {
    sync::Mutex mu;
    std::string bytes KV_GUARDED_BY(mu);
    std::vector<Taken> taken KV_GUARDED_BY(mu);
    // bytes.size(), for other threads to add up without the lock.
    std::atomic<std::size_t> size{0};
  };
  bool buffered_ = false;
  std::array<Slot, sync::kThreadSlots> slots_;
  // The slots' records as the flusher took them out, their room kept for
  // the next exchange.
  std::array<std::string, sync::kThreadSlots> out_bytes_ KV_GUARDED_BY(file_mu_);
  std::array<std::vector<Taken>, sync::kThreadSlots> out_taken_ KV_GUARDED_BY(file_mu_);
  // Read by every Write under its slot's lock; cleared by Close.
  std::atomic<bool> open_{true};
  // Held for the flusher's wait, the failure of the last flush nobody heard
  // of yet and the console's state; a Write takes it only when a flag below
  // says it has something to hear of.
  sync::Mutex mu_;
  errs::Error flush_error_ KV_GUARDED_BY(mu_);
  std::atomic<bool> flush_failed_{false};
  std::atomic<bool> console_failed_{false};
  // A slot filled its share: the flusher's wait ends.
  std::atomic<bool> full_{false};
  // Buffered files with a console only: the runs it has still to get, the
  // bytes of runs it lost by lagging, and its refusal. console_mu_ is held
  // while a run is written to it, and is taken before mu_.
  logx::WriteFunc console_;
  sync::Mutex console_mu_ KV_GUARDS_OPERATION("console writes, one at a time, in order")
      KV_ACQUIRED_BEFORE(mu_);
  std::string console_queue_ KV_GUARDED_BY(mu_);
  // A run the console has written, wiped and empty, kept for its room.
  std::string console_spare_ KV_GUARDED_BY(mu_);
  std::size_t console_lost_ KV_GUARDED_BY(mu_) = 0;
  errs::Error console_error_ KV_GUARDED_BY(mu_);
  // The flusher waits on wake_ for a full slot; a Write on room_ for the
  // flusher to take the waiting records out.
  std::condition_variable_any wake_;
  std::condition_variable_any room_;
  // The console's writer waits on console_wake_ for runs to write.
  std::condition_variable_any console_wake_;
  std::jthread flusher_;
  std::jthread console_writer_;
};

}  // namespace kalvento::logfile
