#pragma once

// Collective approvals: up to twenty batch runs or weighing protocols
// released with one password, one qualified-signature session or one drawn
// signature. This package checks the list of identifiers, reads the method,
// approves the records one after another with one outcome each, and lets
// only one collective approval run at a time per pharmacy.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::approvals {

inline constexpr std::size_t kMaxIdentifierLength = 128;
inline constexpr std::size_t kMaxBatchSize = 20;

// "approvals: <code> (<field>)".
class Error final : public errs::Node {
 public:
  Error(std::string code, std::string field, int max)
      : code_(std::move(code)), field_(std::move(field)), max_(max) {}
  std::string Message() const override;
  const std::string& code() const { return code_; }
  const std::string& field() const { return field_; }
  int max() const { return max_; }

 private:
  std::string code_;
  std::string field_;
  int max_;
};

enum class Method : std::uint8_t { kInternal = 1, kQES = 2, kDrawn = 3 };

struct Outcome {
  std::string identifier{};
  bool ok = false;
  std::string code{};
  std::string error{};
};

struct BatchResult {
  std::vector<Outcome> outcomes{};
  int signed_count = 0;
  int failed_count = 0;
  bool OK() const { return failed_count == 0; }
  bool Partial() const { return signed_count > 0 && failed_count > 0; }
};

errs::Result<std::string> NormaliseIdentifier(std::string_view identifier, std::string_view field);
errs::Result<std::vector<std::string>> NormaliseIdentifiers(
    const std::vector<std::string>& identifiers, std::string_view field);
// Absent: internal; "internal", "qes", "drawn" exactly; else
// approval.method_invalid on "method".
errs::Result<Method> ParseMethod(const std::optional<std::string>& method);

struct Approval {
  std::string code{};
  std::string message{};
};
using ApproveFunc =
    std::function<errs::Result<Approval>(const ctx::Context& c, const std::string& identifier)>;

// Approves each identifier in order; a failure (an error or an exception)
// fails that identifier only.
BatchResult Run(const ctx::Context& c, const std::vector<std::string>& identifiers,
                const ApproveFunc& approve);

// At most one work per pharmacy at a time, in the order the callers began
// to wait; pharmacies run in parallel.
class Queue {
 public:
  errs::Result<void> Do(const ctx::Context& c, const tenant::ID& tenant,
                        const std::function<errs::Result<void>()>& work);

 private:
  struct Slot {
    bool busy = false;
    std::uint64_t next_ticket = 0;
    std::deque<std::uint64_t> waiting;
  };
  sync::Mutex mu_;
  sync::CondVar cv_;
  std::map<std::string, Slot, std::less<>> slots_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::domain::approvals
