#include "app/runtime/demonstration.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "internal/platform/format/format.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::app::runtime {
namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string MintIdentifier() { return store::sealing::MintLeaseID(); }

errs::Result<std::string> MintLeaseID() { return MintIdentifier(); }

std::string ReportedHostname(const HostnameSource& source) {
  if (!source) return "";
  auto name = source();
  if (!name) return "";
  const std::string_view trimmed = TrimSpace(*name);
  if (trimmed.size() > 255) return "";
  for (const char ch : trimmed) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 32 || byte == 127) return "";
  }
  return std::string(trimmed);
}

errs::Result<std::string> SystemHostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    return errs::Fail(errs::New(format::Sprintf("hostname: %s", std::strerror(errno))));
  }
  return std::string(buf);
}

}  // namespace kalvento::app::runtime
