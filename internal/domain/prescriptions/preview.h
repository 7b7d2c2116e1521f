#pragma once

// Which waiting prescriptions the automatic acceptance would take now, and
// why it would leave the others. Reads only: no lease, no write, no audit;
// every prescription is judged on its own against the full stock.

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/prescriptions/json.h"
#include "internal/domain/prescriptions/provider.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::prescriptions {

struct PreviewOptions {
  tenant::ID tenant{};
  // May be absent.
  std::shared_ptr<prescriptions::Source> source{};
  GateSettings gate{};
};

struct PreviewRow {
  std::string id{};
  std::string name{};
  // The provider's name, empty when none.
  std::string provider{};
  bool would_accept = false;
  // "accepted" when it would, else why not.
  prescriptions::Reason reason{};

  static const jsonx::Fields<PreviewRow>& JsonFields();
  friend bool operator==(const PreviewRow&, const PreviewRow&) = default;
};

// One row per new prescription in load order; the loaders' faults and a
// context that ends during the rows fail the whole preview.
errs::Result<std::vector<PreviewRow>> Preview(const ctx::Context& c, const PreviewOptions& options);

}  // namespace kalvento::domain::prescriptions
