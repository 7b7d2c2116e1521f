#include "internal/platform/killpoint/killpoint.h"

#include <atomic>

namespace kalvento::killpoint {
namespace {

std::atomic<Hook>& Armed() {
  static std::atomic<Hook> hook{nullptr};
  return hook;
}

}  // namespace

void Reached(std::string_view step) {
  if (const Hook hook = Armed().load(std::memory_order_acquire)) hook(step);
}

void Arm(Hook hook) { Armed().store(hook, std::memory_order_release); }

}  // namespace kalvento::killpoint
