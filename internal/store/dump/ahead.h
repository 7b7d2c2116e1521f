#pragma once

// A line source that reads, hashes and decodes the lines of a dump on a
// thread of its own, ahead of the one that applies them, so that reading
// the file and writing the rows overlap. Not part of the component's
// interface.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/lines.h"

namespace kalvento::store::dump::internal {

class ReadAhead {
 public:
  // Starts reading in at once; in must outlive this object.
  explicit ReadAhead(Input& in);
  // Stops the reading thread and waits for it (a read in progress ends
  // first).
  ~ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // As LineReader::Next; after the first fault, that fault again.
  errs::Result<AnyLine> Next();
  void GiveBack(AnyLine line) { pending_ = std::move(line); }
  // As LineReader::Digest, once Next has returned its fault: the reader has
  // stopped by then.
  std::string Digest();

 private:
  void Run(const std::stop_token& stop);

  LineReader lines_;  // the reading thread's alone until it has ended
  sync::Mutex mu_;
  std::condition_variable_any changed_;
  // Decoded lines with their sizes; a fault is the last entry and stays.
  std::deque<std::pair<errs::Result<AnyLine>, std::size_t>> queue_ KV_GUARDED_BY(mu_);
  std::size_t queued_bytes_ KV_GUARDED_BY(mu_) = 0;
  // Touched only by the thread that calls Next.
  std::optional<AnyLine> pending_;
  std::jthread thread_;  // last, so that it stops before the rest goes
};

}  // namespace kalvento::store::dump::internal
