#pragma once

// The stored idle timeout of staff sessions: one small record
// "session-policy" of "settings" in the platform scope, {"version":1,
// "idleTimeoutSeconds":n}. Without a record the timeout is 900 seconds.

#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/server/sessionpolicy/store.h"
#include "internal/store/store.h"

namespace kalvento::sessionpolicy {

inline constexpr std::string_view kSettingsCollection = "settings";
inline constexpr std::string_view kRecordID = "session-policy";

inline constexpr std::int64_t kRecordVersion = 1;
inline constexpr std::int64_t kDefaultIdleTimeoutSeconds = 900;

// Holds only its store and no lock of its own: concurrent saves are ordered
// by the store's transactions, and the one that finds another version
// stored fails.
class Repository final : public SessionPolicy {
 public:
  // Without a store every operation answers internal.unavailable (after
  // Save's validation).
  explicit Repository(std::shared_ptr<store::Store> st) : st_(std::move(st)) {}

  // The stored timeout, or 900 seconds without a record (nothing is
  // written). internal.error for a failed read; internal.unavailable for a
  // record that does not decode, has another version or an invalid value.
  errs::Result<std::int64_t> Load(const ctx::Context& c) override;
  // Validates, then writes version 1 under the version read in one
  // transaction: Validate's fault, Load's faults for the stored record, and
  // internal.error for a failed write (a concurrent save included).
  errs::Result<void> Save(const ctx::Context& c, std::int64_t seconds) override;

 private:
  std::shared_ptr<store::Store> st_;
};

}  // namespace kalvento::sessionpolicy
