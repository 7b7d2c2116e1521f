// The key vault's private files against what another user or a broken disk
// may leave behind: a name in a private directory that is a symbolic link, a
// readable file, a directory, a second hard link, a pipe or a private file
// of any content. Every operation either does what it promises (a created
// file reads back, a replacement lands only over the expected content) or
// fails with one of the vault's faults; nothing is ever read or written
// through a link, and the file outside the vault never changes. Names and
// contents come from the input; only names inside the scratch vault are
// touched.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/kernel/keyvault/vault_path.h"

namespace kalvento::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutsideContent = "outside: never to change";

struct Scratch {
  std::string vault;    // a private directory, emptied after each input
  std::string outside;  // a file that links may point at
};

const Scratch& TheScratch() {
  static const Scratch* s = [] {
    char pattern[] = "/tmp/kv-fuzz-keyvault-XXXXXX";
    if (mkdtemp(pattern) == nullptr) Fail(__FILE__, __LINE__, "mkdtemp", "");
    auto* out = new Scratch{std::string(pattern) + "/vault", std::string(pattern) + "/outside"};
    fs::create_directory(out->vault);
    chmod(out->vault.c_str(), 0700);
    return out;
  }();
  return *s;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool VaultFault(const errs::Error& err) {
  return errs::Is(err, keyvault::kErrKeyMissing) || errs::Is(err, keyvault::kErrKeyExists) ||
         errs::Is(err, keyvault::kErrKeyInvalid) ||
         errs::Is(err, keyvault::kErrStorageUnavailable) ||
         errs::Is(err, keyvault::kErrReadbackMismatch);
}

// Puts what the input asks for at path before the operation.
void Prepare(std::uint8_t kind, const std::string& path, const Scratch& s) {
  fs::create_directories(fs::path(path).parent_path());
  switch (kind % 7) {
    case 1:
      symlink(s.outside.c_str(), path.c_str());
      break;
    case 2:
      std::ofstream(path) << "readable";
      chmod(path.c_str(), 0644);
      break;
    case 3:
      fs::create_directory(path);
      break;
    case 4:
      link(s.outside.c_str(), path.c_str());
      break;
    case 5:
      mkfifo(path.c_str(), 0600);
      break;
    case 6:
      std::ofstream(path) << "old";
      chmod(path.c_str(), 0600);
      break;
    default:
      break;
  }
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace fs = std::filesystem;
  const fuzz::Scratch& s = fuzz::TheScratch();
  fuzz::Input in(data, size);
  const std::uint8_t kind = in.Byte();
  const std::uint8_t op = in.Byte();
  const std::uint8_t bound = in.Byte();
  const std::string_view name = in.Text(64);
  const std::string_view content = in.Text();
  const std::string_view replacement = in.Rest();

  const std::string path = s.vault + "/" + std::string(name);
  const std::string cleaned = keyvault::CleanPath(path);
  KV_FUZZ_CHECK(keyvault::CleanPath(cleaned) == cleaned, path);
  // Only names strictly inside the scratch vault are touched.
  if (name.find('\0') != std::string_view::npos || !cleaned.starts_with(s.vault + "/")) return 0;

  {
    std::ofstream(s.outside, std::ios::trunc) << fuzz::kOutsideContent;
    chmod(s.outside.c_str(), 0600);
  }
  fuzz::Prepare(kind, cleaned, s);
  const std::int64_t max = bound % 4 == 0   ? static_cast<std::int64_t>(content.size())
                           : bound % 4 == 1 ? static_cast<std::int64_t>(content.size()) - 1
                           : bound % 4 == 2 ? keyvault::kMaxCiphertextBound
                                            : static_cast<std::int64_t>(bound) - 200;
  struct stat before {};
  const bool existed = lstat(cleaned.c_str(), &before) == 0;

  errs::Error fault;
  switch (op % 5) {
    case 0: {
      auto read = keyvault::ReadCiphertext(path, max);
      if (!read) {
        fault = read.error();
        break;
      }
      // Only a regular private file is read, never one behind a link.
      KV_FUZZ_CHECK(existed && S_ISREG(before.st_mode) && (before.st_mode & 077) == 0, path);
      break;
    }
    case 1: {
      auto created = keyvault::CreateCiphertext(path, content, max);
      if (!created) {
        fault = created.error();
        KV_FUZZ_CHECK(!(existed && errs::Is(fault, keyvault::kErrKeyMissing)), path);
        break;
      }
      KV_FUZZ_CHECK(!existed, path);
      auto read = keyvault::ReadCiphertext(path, max);
      KV_FUZZ_CHECK(read && read->view() == content, path);
      break;
    }
    case 2:
    case 3: {
      const std::string expected = op % 5 == 2 ? "old" : "other";
      auto replaced = keyvault::ReplaceCiphertextWith(path, expected, replacement, max,
                                                      keyvault::ReplacePrivateFile);
      if (!replaced) {
        fault = replaced.error();
        break;
      }
      KV_FUZZ_CHECK(expected == "old" && kind % 7 == 6, path);
      auto read = keyvault::ReadCiphertext(path, keyvault::kMaxCiphertextBound);
      KV_FUZZ_CHECK(read && read->view() == replacement, path);
      break;
    }
    default: {
      auto valid = keyvault::ValidatePrivateFile(path);
      if (!valid) {
        fault = valid.error();
        break;
      }
      KV_FUZZ_CHECK(existed && S_ISREG(before.st_mode) && (before.st_mode & 077) == 0, path);
    }
  }
  if (fault) KV_FUZZ_CHECK(fuzz::VaultFault(fault), fault.Message());
  KV_FUZZ_CHECK(fuzz::Slurp(s.outside) == fuzz::kOutsideContent, path);

  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(s.vault, ignored)) fs::remove_all(entry, ignored);
  return 0;
}
