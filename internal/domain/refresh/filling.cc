#include "internal/domain/refresh/filling.h"

#include <variant>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::refresh {
namespace {

std::int64_t WholeParam(const apperr::Params& params, std::string_view name) {
  const apperr::ParamValue* v = params.Find(name);
  if (v == nullptr) return 0;
  return std::visit(
      [](const auto& x) -> std::int64_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
          return static_cast<std::int64_t>(x);
        } else {
          return 0;
        }
      },
      *v);
}

// Walks err: a fault decides by its own code; a list needs every member to
// be filling, a wrapper its cause.
bool Filling(const errs::Error& err, FillingProgress& progress) {
  if (!err) return false;
  if (const auto* fault = dynamic_cast<const apperr::Fault*>(err.node())) {
    if (fault->code() != "data.reservations_incomplete") return false;
    if (fault->params() && progress.total == 0) {
      progress.held = WholeParam(*fault->params(), "reservationsHeld");
      progress.total = WholeParam(*fault->params(), "reservationsTotal");
    }
    return true;
  }
  const std::span<const errs::Error> causes = errs::Causes(err);
  if (causes.empty()) return false;
  for (const errs::Error& cause : causes) {
    if (!Filling(cause, progress)) return false;
  }
  return true;
}

}  // namespace

std::optional<FillingProgress> StillFilling(const errs::Error& err) {
  FillingProgress progress;
  if (!Filling(err, progress)) return std::nullopt;
  return progress;
}

}  // namespace kalvento::domain::refresh
