// A backup file the administrator chose: any file is staged or refused, a
// refused one leaves no copy behind, and a staged copy holds exactly the
// chosen bytes and passes its own check again. Bit 0 of the mode byte makes
// the trailer's digest true, bit 1 names this installation's key in it, so
// mutated files reach the checks behind those two.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/dump_digest.h"
#include "fuzz/fuzz_support.h"
#include "internal/kernel/crypto/master_key.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/services/server/nativebackups/content_digest.h"
#include "internal/services/server/nativebackups/staging.h"

namespace kalvento::fuzz {
namespace {

const std::string kKey(32, 'k');

std::string WithOwnKey(std::string file) {
  constexpr std::string_view kKeys = "\"keyIds\":[";
  const std::size_t at = file.rfind(kKeys);
  if (at == std::string::npos) return file;
  const std::size_t value = at + kKeys.size();
  const std::size_t close = file.find(']', value);
  const std::string own = "\"" + (*crypto::NewMasterKey(kKey))->ID().String() + "\"";
  file.replace(value, close == std::string::npos ? file.size() - value : close - value, own);
  return file;
}

// A private folder of its own for the run, removed at exit. The name is
// never destroyed: the exit handler that removes the folder runs after the
// destructors of statics made before it was registered.
const std::string& Folder() {
  static const std::string* folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-fuzz-XXXXXX").string();
    auto* dir = new std::string(::mkdtemp(pattern.data()));
    ::chmod(dir->c_str(), 0700);
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return dir;
  }();
  return *folder;
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  std::string file(in.Rest());
  if (mode & 2) file = fuzz::WithOwnKey(std::move(file));
  if (mode & 1) file = fuzz::WithTrueDigest(std::move(file));
  const std::string chosen = fuzz::Folder() + "/chosen.dump";
  std::ofstream(chosen, std::ios::binary | std::ios::trunc) << file;
  const std::string backups = fuzz::Folder() + "/backups";
  auto staged =
      nativebackups::StageBackup(ctx::Background(), chosen, backups, "selected-1", fuzz::kKey);
  const std::string copy = nativebackups::BackupPath(backups, "selected-1");
  if (!staged) {
    KV_FUZZ_CHECK(!std::filesystem::exists(copy), "a refused file left its copy");
    return 0;
  }
  KV_FUZZ_CHECK(staged->size_bytes == static_cast<std::int64_t>(file.size()), file);
  KV_FUZZ_CHECK(nativebackups::VerifyStaged(*staged, fuzz::kKey).has_value(), file);
  auto content = nativebackups::ContentDigestOfFile(copy);
  KV_FUZZ_CHECK(content && *content == staged->content_digest, file);
  std::filesystem::remove(copy);
  return 0;
}
