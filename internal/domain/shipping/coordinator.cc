/*
 * Takes a label request through ever more costly checks and buys only when none of them finds a
 * label or an unfinished purchase. Acquire validates and enters the key's gate, Held looks at
 * memory, the label store and the recovery store and makes the claim, and Buy calls the carrier
 * and writes the result. The gate is held for that whole path, while mu_ guards the map and the
 * key's fields for short moments and is never held across a call to a store or the carrier. Pin
 * and Recovered mark the start and end of the time a bought label lives only in memory or as a
 * receipt.
 */
#include "internal/domain/shipping/coordinator.h"

#include <utility>

#include "internal/domain/shipping/error.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::shipping {
namespace {

// Whether an existing label may be answered for the request: same carrier
// (or either unset) and the same level (or the label's unset).
errs::Result<void> ReuseCheck(const Label& label, const Request& request) {
  const std::string& order = request.order.String();
  if (label.carrier == Carrier::kNotSet || request.carrier == Carrier::kNotSet ||
      label.carrier == request.carrier) {
    // Only the request's level is resolved; the label's level is compared as stored, with
    // kFromOrder there matching every level. A request that names another carrier than the label's
    // skips this block and ends in the conflict below.
    auto level = ResolveServiceLevel(request.level, request.carrier);
    if (!level) {
      Error e("shipping.carrier_unknown");
      e.order = order;
      e.carrier = request.carrier;
      return errs::Fail(Raise(std::move(e)));
    }
    if (label.level == ServiceLevel::kFromOrder || label.level == *level) return {};
  }
  return errs::Fail(Raise("shipping.shipment_conflict", order));
}

// An existing label answered as reused, flagged when its purchase is not
// confirmed.
Acquisition Reuse(const Label& label, const std::string& order) {
  // An unconfirmed label comes back together with a fault, so a set err does not mean that the
  // outcome is empty.
  Acquisition a{.outcome = {.label = label, .reused = true}, .err = {}};
  if (label.unconfirmed) {
    a.outcome.unconfirmed = true;
    a.err = Raise("shipping.shipment_unconfirmed", order);
  }
  return a;
}

Acquisition Failed(errs::Error err) { return Acquisition{.outcome = {}, .err = std::move(err)}; }

}  // namespace

// The way out of a key: frees the gate when it was taken, then lowers the
// key's count of calls and drops the key when nothing keeps it.
class Coordinator::Entry {
 public:
  // Counts the call before it waits for the gate, so the key and its gate stay in the map while
  // anyone is still queueing.
  Entry(Coordinator& c, Key key) : c_(c), key_(std::move(key)) {
    sync::MutexLock lock(c_.mu_);
    auto& slot = c_.states_[key_];
    if (!slot) slot = std::make_shared<KeyState>();
    state_ = slot;
    ++state_->pending;
    ++state_->in_gate;
    generation_ = state_->generation;
    // The count already includes this call: the first to arrive sees 1 and has not waited, a
    // second one sees 2 and has.
    waited_ = state_->in_gate > 1;
  }
  // A copy would unlock the gate and lower the counts a second time.
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() {
    // The gate is freed before the counts drop. In the other order the key could be erased while
    // its gate is still locked, and a new call would get a second gate for the same order.
    if (holds_gate_) state_->gate.Unlock();
    sync::MutexLock lock(c_.mu_);
    --state_->in_gate;
    --state_->pending;
    // A retained label keeps its key after the last call has left, so later calls still find it.
    // Otherwise the remembered label goes with the key and the next call reads the store.
    if (state_->pending <= 0 && !state_->retained) {
      auto it = c_.states_.find(key_);
      if (it != c_.states_.end() && it->second == state_) c_.states_.erase(it);
    }
  }

  errs::Result<void> TakeGate(const ctx::Context& ctx) {
    // Returns early when the lock is not obtained, leaving holds_gate_ false, so the destructor
    // lowers the counts without unlocking a gate it never took.
    KV_TRY(state_->gate.LockContext(ctx));
    holds_gate_ = true;
    return {};
  }

  KeyState& state() { return *state_; }
  std::uint64_t generation() const { return generation_; }
  bool waited() const { return waited_; }

 private:
  Coordinator& c_;
  Key key_;
  std::shared_ptr<KeyState> state_;
  // The key's purchase count on arrival; a higher count once inside the gate means a label was
  // bought in the meantime.
  std::uint64_t generation_ = 0;
  bool waited_ = false;
  bool holds_gate_ = false;
};

errs::Result<std::unique_ptr<Coordinator>> NewCoordinator(
    std::shared_ptr<CarrierClient> carrier, std::shared_ptr<LabelRepository> labels,
    std::shared_ptr<RecoveryRepository> recovery, clock::NowFunc now) {
  if (!carrier) return errs::Fail(errs::New("shipping: coordinator needs a carrier client"));
  // Without either store a bought label could be neither kept nor guarded.
  if (!labels || !recovery) {
    return errs::Fail(errs::New("shipping: coordinator needs label storage"));
  }
  if (!now) now = clock::Now;
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<Coordinator>(
      new Coordinator(std::move(carrier), std::move(labels), std::move(recovery), std::move(now)));
}

Coordinator::Coordinator(std::shared_ptr<CarrierClient> carrier,
                         std::shared_ptr<LabelRepository> labels,
                         std::shared_ptr<RecoveryRepository> recovery, clock::NowFunc now)
    : carrier_(std::move(carrier)),
      labels_(std::move(labels)),
      recovery_(std::move(recovery)),
      now_(std::move(now)) {}

Acquisition Coordinator::Acquire(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const Request& request) {
  if (auto valid = tenant.Validate(); !valid) {
    return Failed(Raise("internal.error", {}, valid.error()));
  }
  if (auto valid = Validate(request); !valid) return Failed(valid.error());
  // Test requests are validated like real ones but touch no gate, store or carrier.
  if (request.test_mode) return Acquisition{.outcome = {.label = Simulated(request)}, .err = {}};

  const std::string& order = request.order.String();
  Entry entry(*this, Key{tenant.String(), order});
  if (auto taken = entry.TakeGate(ctx); !taken) {
    return Failed(Raise("internal.error", order, taken.error()));
  }
  // The result is built before entry is destroyed, so the gate stays held until Held has finished.
  return Held(ctx, tenant, request, entry.state(), entry.generation(), entry.waited());
}

Acquisition Coordinator::Held(const ctx::Context& ctx, const tenant::ID& tenant,
                              const Request& request, KeyState& state,
                              std::uint64_t entry_generation, bool waited) {
  const std::string& order = request.order.String();
  std::optional<Label> last;
  bool retained = false;
  std::uint64_t generation = 0;
  {
    // Copied under mu_ although the gate is held, because Recovered changes these fields without
    // taking the gate.
    sync::MutexLock lock(mu_);
    last = state.last;
    retained = state.retained;
    generation = state.generation;
  }
  if (last) {
    // A bought but unstored label is answered to every request, whatever its carrier, level or
    // force, until Recovered clears it; going on could buy a second one.
    if (retained) {
      return Acquisition{.outcome = {.label = *last, .reused = true, .recoverable = true},
                         .err = RaiseTracking("shipping.label_unpersisted", order, last->tracking)};
    }
    // Two calls arrive at generation 0; the first buys and raises it to 1, so the second sees 1 >
    // 0 and takes that label, even with force. A call arriving after the purchase but before the
    // gate is freed already starts at 1, and only waited catches it.
    if (generation > entry_generation || waited) {
      if (auto ok = ReuseCheck(*last, request); !ok) return Failed(ok.error());
      return Reuse(*last, order);
    }
  }

  // With Force the stored label is only noted: it is the one to replace.
  auto stored = labels_->Label(ctx, tenant, order);
  if (!stored) return Failed(Raise("internal.error", order, stored.error()));
  if (stored->found && !request.force) {
    if (auto ok = ReuseCheck(stored->label, request); !ok) return Failed(ok.error());
    return Reuse(stored->label, order);
  }

  // While it cannot be told whether a purchase of the order is unfinished,
  // nothing is bought.
  auto entries = recovery_->Pending(ctx, tenant);
  if (!entries) return Failed(Raise("shipping.label_recovery_pending", order, entries.error()));
  // Pending answers for the whole pharmacy, so entries of other orders are passed over.
  for (const Label& e : *entries) {
    if (e.order == order) {
      return Failed(RaiseTracking("shipping.label_recovery_pending", order, e.tracking));
    }
  }

  auto claimed = recovery_->Claim(ctx, tenant, order, now_());
  if (!claimed) return Failed(Raise("internal.error", order, claimed.error()));
  // The claim belongs to someone else here, so it must not be released.
  if (!*claimed) return Failed(Raise("shipping.label_recovery_pending", order));
  // Another process may have finished a purchase, or a recovery run stored
  // a receipt, after the read above: no label can be stored while the claim
  // stands, so a label read now is one that must not be bought again.
  auto settled = labels_->Label(ctx, tenant, order);
  // With force the label noted before is expected to be there, so only a different one counts: if
  // A was read first and B now, B is already the replacement and is reused. Without force nothing
  // was found before, so any label counts.
  const bool appeared =
      settled && settled->found && (!stored->found || settled->label != stored->label);
  if (!settled || appeared) {
    // Nothing was bought under this claim, so it is given back before either answer; left
    // standing, it would block the next attempt.
    errs::Discard(recovery_->Release(ctx, tenant, order));
    if (!settled) return Failed(Raise("internal.error", order, settled.error()));
    if (auto ok = ReuseCheck(settled->label, request); !ok) return Failed(ok.error());
    return Reuse(settled->label, order);
  }
  return Buy(ctx, tenant, request, state);
}

// Expects the gate to be held and the claim to be made, and takes over the duty of releasing that
// claim or leaving it for recovery.
Acquisition Coordinator::Buy(const ctx::Context& ctx, const tenant::ID& tenant,
                             const Request& request, KeyState& state) {
  const std::string& order = request.order.String();
  // Both passed validation.
  const ServiceLevel level =
      ResolveServiceLevel(request.level, request.carrier).value_or(ServiceLevel::kStandard);
  const RecipientResult recipient = RecipientOf(request.address).value_or(RecipientResult{});

  auto bought = carrier_->CreateLabel(ctx, tenant,
                                      CarrierRequest{.order = order,
                                                     .level = level,
                                                     .weight_grams = request.weight_grams,
                                                     .recipient = recipient.recipient,
                                                     .has_recipient = recipient.built});
  if (!bought) {
    // Nothing was bought: the order may be tried again at once.
    errs::Discard(recovery_->Release(ctx, tenant, order));
    return Failed(CarrierFault(order, bought.error()));
  }

  Label label = std::move(*bought);
  // Order, carrier and level come from the request, overwriting whatever the carrier client filled
  // in, so that later reuse checks compare against what was asked for.
  label.order = order;
  label.carrier = request.carrier;
  label.level = level;
  label.tracking = NormalizeTracking(label.tracking);
  label.receipt = false;
  if (clock::IsZero(label.created_at)) label.created_at = now_();
  if (label.content_type.empty()) label.content_type = "application/pdf";
  if (label.filename.empty()) label.filename = LabelFilename(order);
  // An unusable PDF is dropped but the label is kept, since the shipment has been bought and its
  // tracking number still counts.
  if (!label.pdf.empty() && !ValidateLabelPDF(label.pdf)) label.pdf.clear();
  {
    // Published before anything is written, so calls waiting at the gate find the label even when
    // both writes below fail.
    sync::MutexLock lock(mu_);
    ++state.generation;
    state.last = label;
  }
  Outcome outcome{.label = label, .created = true};

  // The purchase cannot be undone from here on: a label that is not written
  // stays in memory and, where possible, as a receipt.
  if (auto retained = recovery_->Retain(ctx, tenant, label); !retained) {
    // Neither failure path calls Release, so whatever stands in the recovery store for this order
    // is left there.
    return Pin(state, std::move(outcome), retained.error());
  }
  if (auto stored = labels_->Store(ctx, tenant, label); !stored) {
    return Pin(state, std::move(outcome), stored.error());
  }
  // A receipt left behind is stored again by the next recovery run.
  errs::Discard(recovery_->Release(ctx, tenant, order));
  if (label.unconfirmed) {
    outcome.unconfirmed = true;
    return Acquisition{.outcome = std::move(outcome),
                       .err = Raise("shipping.shipment_unconfirmed", order)};
  }
  return Acquisition{.outcome = std::move(outcome), .err = {}};
}

// Buy has already put the label into state.last; setting retained makes Held answer with it and
// stops Entry from dropping the key.
Acquisition Coordinator::Pin(KeyState& state, Outcome outcome, const errs::Error& cause) {
  {
    sync::MutexLock lock(mu_);
    state.retained = true;
  }
  outcome.recoverable = true;
  // Built before outcome is moved from, as it reads the label inside it.
  errs::Error err = RaiseTracking("shipping.label_unpersisted", outcome.label.order,
                                  outcome.label.tracking, cause);
  return Acquisition{.outcome = std::move(outcome), .err = std::move(err)};
}

Label Coordinator::Simulated(const Request& request) const {
  const ServiceLevel level =
      ResolveServiceLevel(request.level, request.carrier).value_or(ServiceLevel::kStandard);
  Label l;
  l.order = request.order.String();
  // Order A17 gives a number starting with "TEST-A17-", and repeated calls with the same level
  // give the same number.
  l.tracking = "TEST-" + l.order + "-" + std::string(String(level));
  l.carrier = request.carrier;
  l.level = level;
  l.created_at = now_();
  l.simulated = true;
  return l;
}

// Does not take the gate, so it may run while calls are queueing. With last cleared, those calls
// skip the memory check and read the store instead.
void Coordinator::Recovered(const tenant::ID& tenant, std::string_view order) {
  sync::MutexLock lock(mu_);
  auto it = states_.find(Key{tenant.String(), std::string(order)});
  if (it == states_.end()) return;
  it->second->retained = false;
  it->second->last.reset();
  // With calls still pending the key stays, and the last Entry to leave erases it now that
  // retained is false.
  if (it->second->pending <= 0) states_.erase(it);
}

// Counts keys with calls under way as well as idle keys that hold a retained label.
std::size_t Coordinator::PendingKeys() const {
  sync::MutexLock lock(mu_);
  return states_.size();
}

int Coordinator::CallsAtGate(const tenant::ID& tenant, std::string_view order) const {
  sync::MutexLock lock(mu_);
  auto it = states_.find(Key{tenant.String(), std::string(order)});
  // Zero stands both for an unknown order and for a retained key that no call is using.
  return it == states_.end() ? 0 : it->second->in_gate;
}

}  // namespace kalvento::domain::shipping
