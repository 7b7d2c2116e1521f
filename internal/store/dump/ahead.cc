/*
 * Moves dump lines from a reading thread to the applying thread through a queue bounded by bytes.
 * One condition variable serves both sides: the reader waits for room, Next waits for a line.
 */
#include "internal/store/dump/ahead.h"

#include "internal/platform/sync/sync.h"

namespace kalvento::store::dump::internal {
namespace {

// How much decoded text may wait for the applying thread; a single larger
// line still passes.
constexpr std::size_t kAheadBytes = std::size_t{16} << 20;

// The 256 is a flat allowance for the remaining fields; a fault counts as nothing.
std::size_t SizeOf(const errs::Result<AnyLine>& line) {
  return line ? line->payload.size() + line->prev_hash.size() + line->hash.size() + 256 : 0;
}

}  // namespace

ReadAhead::ReadAhead(Input& in)
    : lines_(in), thread_([this](const std::stop_token& stop) { Run(stop); }) {}

void ReadAhead::Run(const std::stop_token& stop) {
  for (;;) {
    errs::Result<AnyLine> line = lines_.Next();
    const bool last = !line;
    const std::size_t size = SizeOf(line);
    sync::MutexLock lock(mu_);
    // Room is checked before the line is added, so the queue may overshoot by one line. A stop
    // request ends the wait with false.
    if (!changed_.wait(lock, stop, [&]() KV_REQUIRES(mu_) { return queued_bytes_ < kAheadBytes; }))
      return;
    queue_.emplace_back(std::move(line), size);
    queued_bytes_ += size;
    changed_.notify_all();
    if (last) return;
  }
}

errs::Result<AnyLine> ReadAhead::Next() {
  if (pending_) {
    AnyLine line = std::move(*pending_);
    pending_.reset();
    return line;
  }
  sync::MutexLock lock(mu_);
  changed_.wait(lock, [&]() KV_REQUIRES(mu_) { return !queue_.empty(); });
  // The fault is not popped, so later calls find it again.
  if (!queue_.front().first) return errs::Fail(queue_.front().first.error());
  auto [line, size] = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= size;
  changed_.notify_all();
  return std::move(line);
}

std::string ReadAhead::Digest() {
  // Joining gives this thread sole use of lines_. Before the fault has been returned, the reader
  // could still be blocked on a full queue and the join would not end.
  if (thread_.joinable()) thread_.join();
  return lines_.Digest();
}

}  // namespace kalvento::store::dump::internal
