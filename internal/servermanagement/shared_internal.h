#pragma once

// Pieces the shared settings, rooms and presets have in common; not for
// other components.

#include <utility>

#include "internal/domain/settings/settings.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/repository/settings/repository.h"
#include "internal/servermanagement/data_gate.h"
#include "internal/store/store.h"

namespace kalvento::servermanagement {

// A settings repository over the transaction's store, which the caller's
// function owns.
repository::settings::Repository SettingsOverTx(store::Store& tx);

// The data gate held alone until the hold goes, on every way out.
class GateHold {
 public:
  explicit GateHold(ReleaseFunc release) : release_(std::move(release)) {}
  GateHold(GateHold&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  GateHold& operator=(GateHold&&) = delete;
  ~GateHold();

 private:
  ReleaseFunc release_;
};

errs::Result<GateHold> HoldGateAlone(DataGate* gate, const ctx::Context& c);

// Overwrites the partner credentials an effective settings value carries.
void WipeSecrets(domain::settings::Settings& settings);

}  // namespace kalvento::servermanagement
