#include "internal/kernel/version/version.h"

#include <string_view>

#include "internal/platform/format/format.h"

#ifndef KV_BUILD_RELEASE
#define KV_BUILD_RELEASE "0.0.0-dev"
#endif
#ifndef KV_BUILD_COMMIT
#define KV_BUILD_COMMIT ""
#endif
#ifndef KV_BUILD_VCS_REVISION
#define KV_BUILD_VCS_REVISION ""
#endif
#ifndef KV_BUILD_DATE
#define KV_BUILD_DATE ""
#endif

namespace kalvento::version {
namespace {

constexpr std::string_view kShortCommit = "0123456789ab";

std::string Toolchain() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "unknown compiler";
#endif
}

}  // namespace

std::string Info::String() const {
  std::string text = version;
  if (!commit.empty()) {
    text += "+";
    text += std::string_view(commit).substr(0, kShortCommit.size());
  }
  if (!build_date.empty()) {
    text += " (" + build_date + ")";
  }
  return format::Sprintf("%s on %s", text, toolchain);
}

const jsonx::Fields<Info>& Info::JsonFields() {
  static const jsonx::Fields<Info> fields{
      jsonx::Field<&Info::version>("version"),
      jsonx::Field<&Info::commit>("commit", jsonx::kOmitEmpty),
      jsonx::Field<&Info::build_date>("buildDate", jsonx::kOmitEmpty),
      jsonx::Field<&Info::toolchain>("toolchain"),
  };
  return fields;
}

Info Current() {
  Info info;
  info.version = KV_BUILD_RELEASE;
  info.commit = KV_BUILD_COMMIT;
  if (info.commit.empty()) info.commit = KV_BUILD_VCS_REVISION;
  info.build_date = KV_BUILD_DATE;
  info.toolchain = Toolchain();
  return info;
}

}  // namespace kalvento::version
