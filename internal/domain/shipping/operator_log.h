#pragma once

// The short list of the people who ship a pharmacy's orders: the names
// entered at the shipping station, how many shipments each recorded and
// when the last one was. Names that differ only in case, diacritics, "ß"
// against "ss" or spacing are one person. At most 50 names; names unused
// for longer than the ageing window drop out at the next record.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/shipping/ports.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::shipping {

inline constexpr std::size_t kMaxOperators = 50;
inline constexpr std::size_t kMaxOperatorNameRunes = 80;
inline constexpr std::chrono::days kDefaultOperatorWindow{180};

// The trimmed name, or nothing when it is empty, longer than 80 code points
// or holds an invalid byte, U+FFFD, or a character of the categories Cc, Cf,
// Cs, Zl or Zp.
std::optional<std::string> NormalizeOperatorName(std::string_view text);
// Whether both names fold to the same text.
bool SameOperatorName(std::string_view a, std::string_view b);

class OperatorLog {
 public:
  explicit OperatorLog(std::shared_ptr<OperatorLogRepository> repo);

  // Counts one shipment under the name. Saves expect the version read; a
  // list written meanwhile is read and merged again, at most three more
  // times, then resource.conflict. A refused name, or a new name while 50
  // rows remain after ageing, answers false and writes nothing.
  errs::Result<bool> Record(const ctx::Context& ctx, const tenant::ID& tenant,
                            std::string_view name, clock::Instant at,
                            std::chrono::nanoseconds window) const;
  // The list, more shipments first, equal counts by folded name;
  // authz.forbidden when not allowed.
  errs::Result<std::vector<OperatorRow>> All(const ctx::Context& ctx, const tenant::ID& tenant,
                                             bool allowed) const;

 private:
  std::shared_ptr<OperatorLogRepository> repo_;
};

}  // namespace kalvento::domain::shipping
