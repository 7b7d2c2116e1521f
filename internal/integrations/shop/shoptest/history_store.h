#pragma once

// An order history store in memory that behaves as a persisted one: every
// save is kept as the history's stored JSON text and decoded again on every
// load, so whatever does not survive the stored form does not survive here
// either. Being memory, it never blocks and so does not look at the
// caller's context. A test may fail, delay or block any call through the
// hook, and plant a stored text of its own.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/integrations/shop/history.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop::shoptest {

class MemoryHistoryStore final : public HistoryStore {
 public:
  // Runs first in every call with the operation's name ("LoadHistory",
  // "SaveHistory"); its failure is the call's and nothing else happens.
  using Hook = std::function<errs::Result<void>(const ctx::Context&, std::string_view)>;

  void set_hook(Hook hook);
  // How often each operation was called.
  int calls(std::string_view operation) const;
  // The stored text of the pharmacy; none when nothing is stored.
  std::optional<std::string> Text(const tenant::ID& pharmacy) const;
  // Stores a text as it is, so a test can plant an older or damaged form.
  void Plant(const tenant::ID& pharmacy, std::string text);

  errs::Result<std::optional<HistorySnapshot>> LoadHistory(const ctx::Context& c,
                                                           const tenant::ID& pharmacy) override;
  errs::Result<void> SaveHistory(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const HistorySnapshot& snapshot) override;

 private:
  errs::Result<void> Enter(const ctx::Context& c, std::string_view operation);

  mutable sync::Mutex mu_;
  Hook hook_ KV_GUARDED_BY(mu_);
  std::map<std::string, int, std::less<>> calls_ KV_GUARDED_BY(mu_);
  std::map<tenant::ID, std::string> stored_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::integrations::shop::shoptest
