// The console's readers of request bytes and of backup file names: the
// approval body under the pairing rules, the logo's version query and the
// manual backups' ids never fail badly; an accepted approval came from a
// small object, an accepted version query names only "v", and an accepted
// backup id is the one its own time and digits give.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/httpapi/console/body_rules.h"
#include "internal/services/server/serverbackups/backups.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto approval = httpapi::console::DecodeApprovalBytes(text)) {
    KV_FUZZ_CHECK(size <= httpapi::console::kApprovalBodyCap, "an oversized approval");
    KV_FUZZ_CHECK(text.find('{') != std::string_view::npos, text);
  }
  if (httpapi::console::LogoVersionQuery(text)) {
    KV_FUZZ_CHECK(text.starts_with("v=") && text.find('&') == std::string_view::npos, text);
  }
  if (auto at = serverbackups::ParseBackupID(text)) {
    KV_FUZZ_CHECK(serverbackups::BackupID(*at, text.substr(text.size() - 32)) == text, text);
  }
  return 0;
}
