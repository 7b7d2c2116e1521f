#include "internal/services/server/serverbackups/private_dump.h"

#include <utility>

#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/atomicfile/atomicfile.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/write.h"

namespace kalvento::serverbackups {
namespace {

// The dump's bytes go straight into the private file being created, and into
// the digest and the count.
class CountedOutput final : public store::dump::Output {
 public:
  explicit CountedOutput(keyvault::CiphertextWriter& out) : out_(out) {}
  errs::Result<void> Write(std::string_view bytes) override {
    KV_TRY(out_.Write(bytes));
    hash_.Update(bytes);
    size_ += static_cast<std::int64_t>(bytes.size());
    return {};
  }
  std::int64_t size() const { return size_; }
  std::string Sum() const { return hash_.Sum(); }

 private:
  keyvault::CiphertextWriter& out_;
  ossl::SHA256Hash hash_;
  std::int64_t size_ = 0;
};

}  // namespace

errs::Result<WrittenDump> WritePrivateDump(const ctx::Context& c, store::Store& st,
                                           const std::string& path,
                                           const std::vector<tenant::ID>& scopes,
                                           const clock::NowFunc& now,
                                           const store::dump::Keys& keys) {
  WrittenDump written;
  KV_TRY(keyvault::CreateCiphertextStream(path, [&](keyvault::CiphertextWriter& out) {
    CountedOutput output(out);
    errs::Result<store::dump::Manifest> dumped =
        store::dump::Write(c, &output, &st, scopes, now, &keys);
    if (!dumped) return errs::Result<void>(errs::Fail(dumped.error()));
    written.manifest = std::move(*dumped);
    written.size_bytes = output.size();
    written.digest = output.Sum();
    return errs::Result<void>();
  }));
  return written;
}

errs::Result<store::dump::Manifest> WriteDumpFile(const ctx::Context& c, store::Store& st,
                                                  const std::string& path,
                                                  const std::vector<tenant::ID>& scopes,
                                                  const clock::NowFunc& now,
                                                  const store::dump::Keys& keys) {
  store::dump::Manifest manifest;
  KV_TRY(atomicfile::Write(c, path, [&](int fd) -> errs::Result<void> {
    store::dump::FdOutput out(fd);
    KV_ASSIGN_OR_RETURN(manifest, store::dump::Write(c, &out, &st, scopes, now, &keys));
    return {};
  }));
  return manifest;
}

}  // namespace kalvento::serverbackups
