#pragma once

// The server's side of network printing. The network-print route hands
// every call of a paired workstation to Call: begin plans a preparation and
// stores its intent, next renders one document and hands it out, complete
// records the workstation's outcome as a print receipt, cancel ends the
// preparation and receipt tells where one document stands. Every step is
// kept in the tenant's journal, so a repeated or late call gets the same
// answer and no document is rendered twice.
//
// Rendered documents wait in memory between next and complete, in at most
// four preparation slots; a slot unused for more than 300 seconds is closed
// by the next lookup that finds it free. Every copy of document bytes that
// is dropped is wiped first.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "internal/domain/printing/preparation.h"
#include "internal/domain/printing/service.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/network/networkprinting/journal.h"

namespace kalvento::networkprinting {

// The largest document handed out when the options name none, and the
// largest that may be named.
inline constexpr std::int64_t kDefaultMaxDocumentBytes = 52'428'800;
inline constexpr std::int64_t kMaxDocumentBytesLimit = 67'108'864;
// What one slot may hold: twice the largest document plus what it caches.
inline constexpr std::int64_t kSlotBudget = 134'217'728;
inline constexpr std::size_t kMaxSlots = 4;
inline constexpr std::chrono::seconds kSlotIdle{300};

using ActorFunc = std::function<errs::Result<Actor>(const ctx::Context&)>;
using ReprintFunc = std::function<errs::Result<domain::printing::Request>(
    const ctx::Context&, const tenant::ID&, std::string_view entry_id)>;
// The print request and the rendered product-type document of a product
// member.
using ProductFunc =
    std::function<errs::Result<std::pair<domain::printing::Request, domain::printing::Document>>(
        const ctx::Context&, const tenant::ID&, const jsonx::Raw& product)>;

struct Options {
  // 0: kDefaultMaxDocumentBytes.
  std::int64_t max_document_bytes = 0;
  // The runtime's store, which outlives the coordinator.
  store::Store* store = nullptr;
  std::shared_ptr<const domain::printing::Service> service{};
  std::shared_ptr<networkprinting::Receipts> receipts{};
  ActorFunc actor{};
  // Optional: without it kind "reprint" is refused.
  ReprintFunc reprint{};
  // Optional: without it kind "product" is refused.
  ProductFunc product{};
  clock::NowFunc clock{};
};

class Coordinator {
 public:
  // kErrUnavailable without store, service, receipts, actor or clock;
  // kErrInvalidRequest for a document limit outside 1..64 MiB.
  static errs::Result<std::unique_ptr<Coordinator>> New(Options options);

  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;
  ~Coordinator();

  // One call of a workstation; on error the answer is empty.
  errs::Result<Answer> Call(const ctx::Context& ctx, const networkprinting::Call& call);

  std::int64_t max_document_bytes() const { return options_.max_document_bytes; }

 private:
  // What one preparation keeps in memory between calls; its fields belong
  // to whoever holds mu.
  struct Preparation {
    sync::Mutex mu;
    bool fresh KV_GUARDED_BY(mu) = false;
    clock::Instant last KV_GUARDED_BY(mu){};
    std::shared_ptr<domain::printing::BatchPreparation> batch KV_GUARDED_BY(mu){};
    std::shared_ptr<domain::printing::OrderPreparation> order KV_GUARDED_BY(mu){};
    std::int64_t order_index KV_GUARDED_BY(mu) = -1;
    errs::Error order_failure KV_GUARDED_BY(mu){};
    std::shared_ptr<domain::printing::PreparationLease> lease KV_GUARDED_BY(mu){};
    std::map<std::int64_t, domain::printing::PreparedDocument> cache KV_GUARDED_BY(mu){};
    std::int64_t bytes KV_GUARDED_BY(mu) = 0;
  };
  using Slot = std::shared_ptr<Preparation>;

  explicit Coordinator(Options options) : options_(std::move(options)) {}

  errs::Result<Slot> TakeSlot(const ctx::Context& ctx, const tenant::ID& tenant,
                              const std::string& id);
  void Forget(const tenant::ID& tenant, const std::string& id, const Slot& slot);
  static void Close(const ctx::Context& ctx, Preparation& p) KV_REQUIRES(p.mu);

  errs::Result<Answer> Begin(const ctx::Context& ctx, const tenant::ID& tenant,
                             const domain::stations::StationID& station, Preparation& p,
                             const Actor& actor, const networkprinting::Call& call)
      KV_REQUIRES(p.mu);
  errs::Result<Answer> Next(const ctx::Context& ctx, const tenant::ID& tenant, std::int64_t index,
                            Preparation& p, const Intent& intent) KV_REQUIRES(p.mu);
  errs::Result<Answer> Complete(const ctx::Context& ctx, const tenant::ID& tenant,
                                std::int64_t index, const std::optional<Result>& result,
                                Preparation& p, const Intent& intent) KV_REQUIRES(p.mu);
  errs::Result<Answer> Cancel(const ctx::Context& ctx, const tenant::ID& tenant, Preparation& p,
                              const Intent& intent) KV_REQUIRES(p.mu);

  errs::Result<std::vector<domain::printing::Plan>> Plan(
      const ctx::Context& ctx, const tenant::ID& tenant, const domain::stations::StationID& station,
      const domain::stations::PrintProfile& profile, const networkprinting::Call& call) const;
  errs::Result<domain::printing::PreparedDocument> Render(const ctx::Context& ctx,
                                                          const tenant::ID& tenant,
                                                          std::int64_t index, Preparation& p,
                                                          const Intent& intent) const
      KV_REQUIRES(p.mu);
  static errs::Result<domain::printing::PreparedDocument> Take(Preparation& p,
                                                               domain::printing::Prepared prepared)
      KV_REQUIRES(p.mu);
  errs::Result<void> Renew(const ctx::Context& ctx, Preparation& p) const KV_REQUIRES(p.mu);

  Options options_;
  sync::Mutex mu_;
  std::map<std::string, Slot> slots_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::networkprinting
