#include "internal/platform/logfile/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

#include "internal/platform/format/format.h"
#include "internal/platform/oserror/os_error.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::logfile {
namespace {

using oserror::OSError;

// Creates dir and its missing parents with 0750; existing ones stay as
// they are.
errs::Result<void> MakeDirs(const std::string& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return errs::Fail(OSError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = std::filesystem::path(dir).parent_path().string();
  if (!parent.empty() && parent != dir) KV_TRY(MakeDirs(parent));
  if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
    return errs::Fail(OSError("mkdir", dir, errno));
  }
  return {};
}

std::string Backup(const std::string& path, int n) { return path + "." + std::to_string(n); }

// A buffered file writes when this much waits, and at the latest after
// kFlushInterval.
constexpr std::size_t kFlushBytes = 64 * 1024;
constexpr auto kFlushInterval = std::chrono::seconds(1);
// The most a lagging console may have waiting before runs reach only the
// file.
constexpr std::size_t kConsoleQueueBytes = 1024 * 1024;
// The most room a written run keeps for the next flush.
constexpr std::size_t kSpareRoom = 4 * kFlushBytes;
// The most records wait besides the run being written, and how long a Write
// waits for room before it refuses its record. Only a Write whose own slot
// holds a share of that bound adds up the other slots.
constexpr std::size_t kPendingBytes = 4 * 1024 * 1024;
constexpr std::size_t kSlotShare = kPendingBytes / sync::kThreadSlots;
constexpr auto kRoomWait = std::chrono::seconds(2);

// When a record was taken: read on its own processor, it orders the slots'
// records without a counter every thread would write.
std::int64_t TakenAt() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

errs::Result<std::unique_ptr<LogFile>> LogFile::Open(std::string_view dir, std::string_view name,
                                                     bool strict) {
  return OpenWithLimit(dir, name, strict, kLogFileLimit);
}

errs::Result<std::unique_ptr<LogFile>> LogFile::OpenWithLimit(std::string_view dir,
                                                              std::string_view name, bool strict,
                                                              std::int64_t limit) {
  if (dir.empty()) {
    return errs::Fail(errs::New("app: no log directory configured; set KALVENTO_LOG_DIR"));
  }
  if (auto made = MakeDirs(std::string(dir)); !made) {
    return errs::Fail(
        errs::Errorf("app: cannot create the log directory %s: %w", dir, made.error()));
  }
  std::unique_ptr<LogFile> file(
      new LogFile((std::filesystem::path(dir) / name).string(), limit, strict));
  {
    sync::MutexLock lock(file->file_mu_);
    KV_TRY(file->OpenFile());
  }
  return file;
}

errs::Result<std::unique_ptr<LogFile>> LogFile::OpenBuffered(std::string_view dir,
                                                             std::string_view name, bool strict,
                                                             std::int64_t limit,
                                                             logx::WriteFunc console) {
  KV_ASSIGN_OR_RETURN(std::unique_ptr<LogFile> file, OpenWithLimit(dir, name, strict, limit));
  file->buffered_ = true;
  file->console_ = std::move(console);
  LogFile* self = file.get();
  file->flusher_ = std::jthread([self](std::stop_token stop) {
    for (;;) {
      {
        sync::MutexLock lock(self->mu_);
        self->wake_.wait_for(lock, stop, kFlushInterval,
                             [self] { return self->full_.load(std::memory_order_acquire); });
      }
      if (stop.stop_requested()) return;
      errs::Error failure;
      {
        sync::MutexLock file_lock(self->file_mu_);
        try {
          if (self->fd_ >= 0) {
            if (auto flushed = self->FlushWaiting(); !flushed) failure = flushed.error();
          }
        } catch (...) {
          failure = errs::FromCurrentException();
        }
      }
      if (failure) {
        sync::MutexLock lock(self->mu_);
        self->flush_error_ = std::move(failure);
        self->flush_failed_.store(true, std::memory_order_release);
      }
    }
  });
  if (file->console_) {
    // The console has a writer of its own, so that one that stops taking
    // bytes holds up neither a logging thread nor the file's writes.
    file->console_writer_ = std::jthread([self](std::stop_token stop) {
      for (;;) {
        {
          sync::MutexLock lock(self->mu_);
          self->console_wake_.wait(lock, stop, [self]() KV_REQUIRES(self->mu_) {
            return !self->console_queue_.empty();
          });
        }
        if (stop.stop_requested()) return;
        self->DrainConsole();
      }
    });
  }
  return file;
}

LogFile::~LogFile() {
  StopFlusher();
  errs::Discard(Close());  // nobody is left to hear of a failure
}

void LogFile::StopFlusher() {
  for (std::jthread* thread : {&flusher_, &console_writer_}) {
    if (!thread->joinable()) continue;
    thread->request_stop();
    thread->join();
  }
}

errs::Result<void> LogFile::OpenFile() {
  int fd;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errs::Fail(errs::Errorf("app: cannot write the log file %s: %w", path_,
                                   OSError("open", path_, errno)));
  }
  fd_ = fd;
  struct stat info {};
  size_ = ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
  return {};
}

errs::Result<std::size_t> LogFile::Write(std::string_view record) {
  if (!buffered_) return WritePlain(record);
  return WriteBuffered(record);
}

errs::Result<void> LogFile::WriteTakingConsoleError(std::string_view record) {
  if (!buffered_) {
    KV_TRY(WritePlain(record));
    return {};
  }
  KV_TRY(WriteBuffered(record));
  if (!console_failed_.load(std::memory_order_acquire)) return {};
  if (errs::Error refused = TakeConsoleError()) return errs::Fail(std::move(refused));
  return {};
}

errs::Result<std::size_t> LogFile::WritePlain(std::string_view record) {
  sync::MutexLock lock(file_mu_);
  if (fd_ < 0) return errs::Fail(kErrFileClosed);
  const auto length = static_cast<std::int64_t>(record.size());
  if (strict_ && length > max_) {
    return errs::Fail(errs::New("app: record exceeds the log file limit"));
  }
  KV_TRY(MakeRoom(length));
  KV_TRY(AppendWhole(record));
  return record.size();
}

errs::Result<std::size_t> LogFile::WriteBuffered(std::string_view record) {
  Slot& slot = slots_[sync::ThreadSlot()];
  sync::MutexLock lock(slot.mu);
  // Read under the slot's lock, which Close takes after clearing it: a
  // record taken in here is one Close writes.
  if (!open_.load(std::memory_order_acquire)) return errs::Fail(kErrFileClosed);
  if (strict_ && static_cast<std::int64_t>(record.size()) > max_) {
    return errs::Fail(errs::New("app: record exceeds the log file limit"));
  }
  if (!WaitForRoom(slot, lock)) return errs::Fail(kErrLogBehind);
  // The failure of the last flush refuses the record that hears of it.
  if (flush_failed_.load(std::memory_order_acquire)) {
    sync::MutexLock failed(mu_);
    flush_failed_.store(false, std::memory_order_relaxed);
    if (flush_error_) return errs::Fail(std::exchange(flush_error_, errs::Error()));
  }
  const std::size_t start = slot.bytes.size();
  slot.bytes.append(record);
  slot.taken.push_back(Taken{.end = slot.bytes.size(), .at = TakenAt()});
  slot.size.store(slot.bytes.size(), std::memory_order_relaxed);
  // Only the record that fills its slot wakes the flusher; it looks at the
  // flag again after each write, so none is missed.
  if (start < kFlushBytes && slot.bytes.size() >= kFlushBytes) WakeFlusher();
  return record.size();
}

void LogFile::WakeFlusher() {
  full_.store(true, std::memory_order_release);
  // Taken and let go so the flusher is either past its look at the flag or
  // already waiting when it is told.
  { sync::MutexLock lock(mu_); }
  wake_.notify_one();
}

std::size_t LogFile::PendingBytes() const {
  std::size_t bytes = 0;
  for (const Slot& slot : slots_) bytes += slot.size.load(std::memory_order_relaxed);
  return bytes;
}

namespace {

// The thread's record being encoded, outside the file's lock. Its room is
// kept for the thread's next record; its bytes are wiped once copied, as
// the activity records name users and pharmacies.
struct Scratch {
  std::string text;
  // An encoder that writes a record of its own (to this file or another)
  // gets a buffer of its own instead of overwriting this one.
  bool busy = false;
};
thread_local Scratch scratch;

// The most room a thread's buffer keeps between records: a rare long one
// gives its room back.
constexpr std::size_t kScratchRoom = 16 * 1024;
constexpr std::size_t kScratchStart = 1024;

// Lends the thread's buffer, empty, for one record and wipes it on return.
class ScratchLease {
 public:
  ScratchLease() : owned_(!scratch.busy) {
    if (!owned_) return;
    scratch.busy = true;
    // Room for a usual record from the start: a buffer that grows leaves
    // its old bytes behind unwiped.
    if (scratch.text.capacity() < kScratchStart) scratch.text.reserve(kScratchStart);
  }
  ~ScratchLease() {
    std::string& text = Text();
    ossl::Wipe(text.data(), text.size());
    text.clear();
    if (!owned_) return;
    if (text.capacity() > kScratchRoom) std::string().swap(text);
    scratch.busy = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  std::string& Text() { return owned_ ? scratch.text : nested_; }

 private:
  const bool owned_;
  std::string nested_;
};

}  // namespace

errs::Result<std::size_t> LogFile::WriteEncoded(const std::function<void(std::string&)>& encode) {
  // Encoded before any lock is taken, so that writers on other threads wait
  // only for each other's copies, and an encoder may itself log.
  ScratchLease lease;
  std::string& record = lease.Text();
  encode(record);
  if (!buffered_) return WritePlain(record);
  return WriteBuffered(record);
}

bool LogFile::WaitForRoom(Slot& slot, sync::MutexLock& lock) {
  const auto room = [&] {
    return slot.size.load(std::memory_order_relaxed) < kSlotShare || PendingBytes() < kPendingBytes;
  };
  if (room()) return true;
  WakeFlusher();
  return room_.wait_for(lock, kRoomWait, [&] {
    return !open_.load(std::memory_order_acquire) || room();
  }) && open_.load(std::memory_order_acquire);
}

errs::Result<void> LogFile::Flush() {
  errs::Result<void> flushed;
  {
    sync::MutexLock lock(file_mu_);
    if (fd_ < 0) return errs::Fail(kErrFileClosed);
    flushed = FlushWaiting();
  }
  DrainConsole();
  return flushed;
}

errs::Result<void> LogFile::MakeRoom(std::int64_t length) {
  if (size_ > 0 && size_ + length > max_) {
    if (auto rotated = Rotate(); !rotated && (strict_ || fd_ < 0)) {
      return errs::Fail(rotated.error());
    }
  }
  return {};
}

errs::Error LogFile::TakeConsoleError() {
  sync::MutexLock lock(mu_);
  console_failed_.store(false, std::memory_order_relaxed);
  return std::exchange(console_error_, errs::Error());
}

void LogFile::TakeSlots() {
  if (!buffered_) return;
  // A slot that fills from here on wakes the flusher again.
  full_.store(false, std::memory_order_relaxed);
  for (std::size_t i = 0; i < sync::kThreadSlots; ++i) {
    Slot& slot = slots_[i];
    sync::MutexLock lock(slot.mu);
    // The slot gets the room of the run it gave last time, emptied.
    out_bytes_[i].swap(slot.bytes);
    out_taken_[i].swap(slot.taken);
    slot.size.store(0, std::memory_order_relaxed);
  }
  room_.notify_all();
  // The slots' records, the earliest first; each slot's are in order
  // already, and a tie goes to the lower slot. Only the slots that hold
  // records are looked at, usually the few threads that log.
  std::array<std::size_t, sync::kThreadSlots> held{};
  std::size_t holding = 0;
  for (std::size_t i = 0; i < sync::kThreadSlots; ++i) {
    if (!out_taken_[i].empty()) held[holding++] = i;
  }
  std::array<std::size_t, sync::kThreadSlots> next{};
  while (holding > 0) {
    std::size_t best = 0;
    for (std::size_t h = 1; h < holding; ++h) {
      if (out_taken_[held[h]][next[held[h]]].at < out_taken_[held[best]][next[held[best]]].at) {
        best = h;
      }
    }
    const std::size_t slot = held[best];
    const std::vector<Taken>& taken = out_taken_[slot];
    const std::size_t begin = next[slot] == 0 ? 0 : taken[next[slot] - 1].end;
    writing_.append(out_bytes_[slot], begin, taken[next[slot]].end - begin);
    writing_ends_.push_back(writing_.size());
    // A slot whose records are all out leaves the look-up, the others
    // keeping their order.
    if (++next[slot] == taken.size()) {
      std::copy(held.data() + best + 1, held.data() + holding, held.data() + best);
      --holding;
    }
  }
  // The activity records name users and pharmacies: the slots' copies go
  // now. The room past them was wiped when a flush last used it.
  for (std::size_t i = 0; i < sync::kThreadSlots; ++i) {
    ossl::Wipe(out_bytes_[i].data(), out_bytes_[i].size());
    out_bytes_[i].clear();
    out_taken_[i].clear();
  }
}

errs::Result<void> LogFile::FlushWaiting() {
  TakeSlots();
  if (writing_.empty()) return {};
  const std::string_view pending = writing_;
  const std::vector<std::size_t>& ends = writing_ends_;
  // The waiting records go out in runs that fit the file, rotating between
  // runs as single records would.
  std::size_t begin = 0;
  std::size_t record = 0;
  errs::Error failure;
  while (record < ends.size()) {
    std::size_t end = ends[record];
    if (auto room = MakeRoom(static_cast<std::int64_t>(end - begin)); !room) {
      failure = room.error();
      break;
    }
    ++record;
    while (record < ends.size() &&
           size_ + static_cast<std::int64_t>(ends[record] - begin) <= max_) {
      end = ends[record++];
    }
    if (auto written = AppendWhole(pending.substr(begin, end - begin)); !written) {
      failure = written.error();
      break;
    }
    begin = end;
  }
  // The run goes on to the console, which takes it in whole while nothing
  // else waits for it; the lock is held only to hand it over, and the file's
  // lock keeps the runs in their order.
  if (console_) {
    sync::MutexLock lock(mu_);
    const std::size_t room =
        kConsoleQueueBytes - std::min(kConsoleQueueBytes, console_queue_.size());
    if (writing_.size() <= room && console_queue_.empty()) {
      console_queue_.swap(writing_);
      // The room of the run the console wrote last comes back for the
      // records that wait next, which then do not grow a buffer from
      // nothing after every flush.
      writing_.swap(console_spare_);
    } else {
      // What does not fit is lost to the console in whole records.
      const auto fits = std::upper_bound(ends.begin(), ends.end(), room);
      const std::size_t taken = fits == ends.begin() ? 0 : *(fits - 1);
      console_queue_.append(pending.substr(0, taken));
      console_lost_ += pending.size() - taken;
    }
    console_wake_.notify_one();
  }
  // Records that could not be written are dropped: the failure tells. The
  // activity records name users and pharmacies; they do not outlive the
  // write. The room past them was wiped when a flush last used it.
  ossl::Wipe(writing_.data(), writing_.size());
  writing_.clear();
  writing_ends_.clear();
  if (failure) return errs::Fail(failure);
  return {};
}

void LogFile::DrainConsole() {
  if (!console_) return;
  // Held across the write, so that runs reach the console in their order.
  sync::MutexLock writing(console_mu_);
  for (;;) {
    std::string run;
    std::size_t lost = 0;
    {
      sync::MutexLock lock(mu_);
      run.swap(console_queue_);
      lost = std::exchange(console_lost_, 0);
    }
    errs::Error refused;
    if (lost > 0) {
      refused = errs::Errorf(
          "log console: it did not keep up, and %d bytes of records reached "
          "only the log file",
          lost);
    }
    if (!run.empty()) {
      try {
        if (auto shown = console_(run); !shown) refused = shown.error();
      } catch (...) {
        refused = errs::FromCurrentException();
      }
      // Only the bytes of this run: the room past them was wiped when a
      // run last used it, as every run is wiped before it is emptied.
      ossl::Wipe(run.data(), run.size());
      run.clear();
    }
    {
      sync::MutexLock lock(mu_);
      if (refused) {
        console_error_ = std::move(refused);
        console_failed_.store(true, std::memory_order_release);
      }
      // Wiped and empty: its room is kept for the next flush, unless a rare
      // long run made it larger than the runs of a busy second.
      if (run.capacity() > console_spare_.capacity() && run.capacity() <= kSpareRoom) {
        console_spare_.swap(run);
      }
    }
    if (run.empty()) return;
  }
}

errs::Result<void> LogFile::AppendWhole(std::string_view data) {
  std::string fresh;
  if (torn_) {
    // The file ends inside a record: this one starts on a line of its own.
    fresh = "\n";
    fresh.append(data);
    data = fresh;
  }
  const off_t start = ::lseek(fd_, 0, SEEK_END);
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (written > 0) {
        // Cut back to the last whole record; where that fails the file is
        // left torn and the next record begins on a fresh line.
        if (start < 0 || ::ftruncate(fd_, start) != 0) {
          torn_ = true;
          size_ += static_cast<std::int64_t>(written);
        }
      }
      return errs::Fail(OSError("write", path_, err));
    }
    written += static_cast<std::size_t>(n);
  }
  torn_ = false;
  size_ += static_cast<std::int64_t>(written);
  return {};
}

errs::Result<void> LogFile::Rotate() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return errs::Fail(OSError("close", path_, errno));
  // A failed step puts the current file back, so writes go on where they
  // were; the error says why no rotation happened.
  auto reopen_with = [this](errs::Error cause) KV_REQUIRES(file_mu_) -> errs::Result<void> {
    auto reopened = OpenFile();
    if (!reopened) return errs::Fail(errs::Join({std::move(cause), reopened.error()}));
    return errs::Fail(std::move(cause));
  };
  const std::string oldest = Backup(path_, kLogFileBackups);
  if (::unlink(oldest.c_str()) != 0 && errno != ENOENT && strict_) {
    return reopen_with(OSError("remove", oldest, errno));
  }
  for (int n = kLogFileBackups - 1; n >= 1; --n) {
    const std::string from = Backup(path_, n);
    if (::rename(from.c_str(), Backup(path_, n + 1).c_str()) != 0 && errno != ENOENT && strict_) {
      return reopen_with(OSError("rename", from, errno));
    }
  }
  if (::rename(path_.c_str(), Backup(path_, 1).c_str()) != 0 && errno != ENOENT) {
    return reopen_with(OSError("rename", path_, errno));
  }
  size_ = 0;
  torn_ = false;
  return OpenFile();
}

errs::Result<void> LogFile::Close() {
  StopFlusher();
  sync::MutexLock file_lock(file_mu_);
  if (fd_ < 0) return errs::Fail(kErrFileClosed);
  errs::Error failure;
  // What was added before this point is written below; what comes after is
  // refused. Each slot's lock, taken once, waits out a Write that read the
  // file open.
  open_.store(false, std::memory_order_release);
  for (Slot& slot : slots_) {
    sync::MutexLock passed(slot.mu);
  }
  room_.notify_all();
  {
    sync::MutexLock lock(mu_);
    failure = std::exchange(flush_error_, errs::Error());
    flush_failed_.store(false, std::memory_order_relaxed);
  }
  if (auto flushed = FlushWaiting(); !flushed) failure = flushed.error();
  file_lock.Unlock();
  DrainConsole();
  file_lock.Lock();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return errs::Fail(OSError("close", path_, errno));
  if (failure) return errs::Fail(failure);
  return {};
}

}  // namespace kalvento::logfile
