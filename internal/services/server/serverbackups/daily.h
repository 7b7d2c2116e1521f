#pragma once

// The daily export: once per pharmacy day a dump of the installation's
// scopes is written into the backup folder as "daily-YYYY-MM-DD.dump", the
// day counted in the pharmacy's time zone. A day whose export exists and
// holds every scope is not written again, so a pass may run as often as
// wanted; one that lacks a scope (the server was bound to its pharmacy after
// the export) is written again whole. The newest kDailyKept exports are
// kept and older ones removed.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/server/serverbackups/backups.h"
#include "internal/store/dump/keys.h"
#include "internal/store/store.h"

namespace date {
class time_zone;
}

namespace kalvento::serverbackups {

inline constexpr std::string_view kDailyPrefix = "daily-";
inline constexpr std::size_t kDailyKept = 30;

struct DailyOptions {
  // The runtime's store, which outlives the export; none leaves the pass
  // unwired.
  store::Store* store = nullptr;
  // The backup folder.
  std::string folder{};
  ScopesFunc scopes{};
  // The pharmacy's zone, in which days are counted; required.
  const date::time_zone* zone = nullptr;
  // The installation's keys, whose mac every export carries; required.
  std::shared_ptr<const store::dump::Keys> keys{};
  clock::NowFunc now{};  // the system clock when unset
  // An installation of one user account keeps its folder and files private
  // to that account (the private-file checks); any other gets a folder
  // only its owner may enter and files only its owner may read.
  bool private_installation = true;
  std::optional<logx::Logger> log{};
};

// "daily-2026-03-02.dump" for the pharmacy day of at.
std::string DailyFileName(clock::Instant at, const date::time_zone* zone);

class Daily {
 public:
  // A missing zone or missing keys are a programming error.
  explicit Daily(DailyOptions options);

  // Writes the export of today's pharmacy day unless it exists with every
  // scope, then removes the exports beyond the newest kDailyKept. Gives the
  // name written, or none when the day's export was already there.
  errs::Result<std::optional<std::string>> Pass(const ctx::Context& c);

 private:
  // Whether the export at path names every one of the scopes in its head.
  static errs::Result<bool> Holds(const std::string& path, const std::vector<tenant::ID>& scopes);
  errs::Result<void> Write(const ctx::Context& c, const std::string& path, clock::Instant at,
                           const std::vector<tenant::ID>& scopes, bool replace);
  void Prune();

  const DailyOptions options_;
  const logx::Logger log_;
};

}  // namespace kalvento::serverbackups
