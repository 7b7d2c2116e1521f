#pragma once

// The identity of this build: release number, source revision, build time and
// the toolchain that compiled it.

#include <string>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::version {

struct Info {
  // Three dot-separated numbers for a release; anything else is a
  // development build.
  std::string version;
  // Source revision; empty when the build knows none.
  std::string commit;
  // RFC 3339 UTC timestamp with whole seconds and "Z"; empty when unknown.
  std::string build_date;
  // Compiler name and version ("g++ 12.2.0").
  std::string toolchain;

  // "1.4.2+0123456789ab (2024-05-01T12:00:00Z) on g++ 12.2.0": the commit cut
  // to 12 characters and the date only when present.
  std::string String() const;

  static const jsonx::Fields<Info>& JsonFields();
};

// The values compiled into this program. The revision given to the build
// wins; without one, the checkout's revision recorded when the build was
// configured is used.
Info Current();

}  // namespace kalvento::version
