/*
 * Computes SHA-256 digests of dump files and stores. Files are read in blocks and stores are
 * exported straight into the hashing output, with no file in between; both content digests go
 * through LineDigest, so they can be compared. The whole-file digest bypasses it and hashes the
 * bytes as read.
 */
#include "internal/services/server/nativebackups/content_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

#include "internal/platform/ossl/sha256.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/write.h"

namespace kalvento::nativebackups {
namespace {

// Hashes the lines after the first, holding each back until the next one
// is complete, so the last (the trailer) is never hashed.
class LineDigest final : public store::dump::Output {
 public:
  // Lines may be split anywhere across calls: a piece without a newline waits in current_ until
  // its end arrives.
  errs::Result<void> Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
      current_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (end != std::string_view::npos) LineDone();
    }
    return {};
  }
  bootstrap::Digest32 Sum() const { return bootstrap::ToDigest(hash_.Sum()); }

 private:
  // For the lines head, a, b and trailer: head is dropped, a is held, b lets a into the hash, the
  // trailer lets b in and stays held itself.
  void LineDone() {
    if (!head_seen_) {
      head_seen_ = true;
    } else {
      if (held_) hash_.Update(previous_);
      // Swapping reuses both buffers; what current_ receives is the line already hashed, cleared
      // below.
      previous_.swap(current_);
      held_ = true;
    }
    current_.clear();
  }

  ossl::SHA256Hash hash_;
  std::string previous_;
  std::string current_;
  bool head_seen_ = false;
  bool held_ = false;
};

errs::Result<void> ReadFile(const std::string& path,
                            const std::function<void(std::string_view)>& consume) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errs::Fail(errs::Errorf("nativebackups: open: %s", std::strerror(errno)));
  store::dump::FdInput in(fd);
  std::array<char, 64 * 1024> buffer{};
  errs::Result<void> done;
  while (true) {
    errs::Result<std::size_t> got = in.Read(buffer);
    if (!got) {
      done = errs::Fail(got.error());
      break;
    }
    // Zero bytes read is the end of the file; a read error also leaves by break, so the descriptor
    // is closed either way.
    if (*got == 0) break;
    consume(std::string_view(buffer.data(), *got));
  }
  ::close(fd);
  return done;
}

}  // namespace

errs::Result<bootstrap::Digest32> ContentDigestOfFile(const std::string& path) {
  LineDigest digest;
  KV_TRY(ReadFile(path, [&](std::string_view bytes) { errs::Discard(digest.Write(bytes)); }));
  return digest.Sum();
}

errs::Result<bootstrap::Digest32> ContentDigestOfStore(const ctx::Context& c, store::Store& st,
                                                       const std::vector<tenant::ID>& scopes) {
  LineDigest digest;
  KV_TRY(store::dump::Write(c, &digest, &st, scopes));
  return digest.Sum();
}

errs::Result<bootstrap::Digest32> FileDigest(const std::string& path) {
  ossl::SHA256Hash hash;
  KV_TRY(ReadFile(path, [&](std::string_view bytes) { hash.Update(bytes); }));
  return bootstrap::ToDigest(hash.Sum());
}

}  // namespace kalvento::nativebackups
