#include "internal/services/network/networkprinting/coordinator.h"

#include <utility>
#include <vector>

#include "internal/domain/printing/batch.h"
#include "internal/domain/printing/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::networkprinting {

namespace pr = ::kalvento::domain::printing;
namespace {

namespace rp = repository::printing;
namespace st = domain::stations;

constexpr std::string_view kUnsettledMessage =
    "The authoritative document outcome could not be established.";

std::string SlotKey(const tenant::ID& tenant, std::string_view id) {
  return tenant.String() + ":" + std::string(id);
}

void WipeDocument(pr::PreparedDocument& d) {
  ossl::Wipe(d.document.bytes);
  d.document.bytes.clear();
}

bool Ended(const Intent& intent) { return intent.state != AnswerState::kBegun; }

// The facts of document index as planned, standing in for a document that
// could not be rendered as planned.
pr::PreparedDocument ExpectedFacts(const Intent& intent, std::int64_t index) {
  const pr::Plan& plan = intent.plans[static_cast<std::size_t>(index)];
  pr::PreparedDocument facts{.plan = plan};
  if (intent.call.kind == kKindSingle && intent.call.request) {
    facts.request = *intent.call.request;
  } else {
    facts.request = pr::Request{.order = plan.order,
                                .doc = plan.doc,
                                .printer = plan.printer,
                                .copies = plan.copies,
                                .blank = plan.blank};
  }
  if (auto station = st::ParseStationID(intent.actor.workstation)) {
    facts.request.station = *station;
  }
  return facts;
}

// What the server records for a document it could not hand out.
Result FailureResult(const errs::Error& err, domain::doctype::Type doc) {
  if (doc.Chargeable()) {
    return Result{.state = PrintState::kUncertain,
                  .code = std::string(kCodeAgentUnreachable),
                  .message = std::string(kUnsettledMessage)};
  }
  std::string code = "print.failed";
  if (const auto refusal = errs::As<pr::Error>(err)) {
    code = std::string(refusal->code.String());
  } else if (auto fault = apperr::From(err)) {
    code = std::string(fault->code().String());
  }
  return Result{.state = PrintState::kFailed, .code = std::move(code)};
}

rp::PrintCompletion CompletionOf(const Intent& intent, const DocumentRecord& record,
                                 const Result& result) {
  const pr::Request& request = record.facts.request;
  const pr::Plan& plan = record.facts.plan;
  std::string error = result.message;
  if (error.empty() &&
      (result.state == PrintState::kFailed || result.state == PrintState::kPending ||
       result.state == PrintState::kUncertain)) {
    error = result.code;
  }
  rp::Attempt attempt{.order_number = request.order,
                      .doc_type = std::string(plan.doc.String()),
                      .printer = plan.printer,
                      .station_id = intent.actor.workstation,
                      .copies = plan.copies,
                      .item_index = request.item_index,
                      .charges = std::nullopt,
                      .label_produced_at = request.label_produced_at,
                      .ok = result.state == PrintState::kPrinted,
                      .error = std::move(error)};
  if (!request.charges.empty()) attempt.charges = request.charges;
  return rp::PrintCompletion{.request_digest = intent.digest,
                             .document_digest = record.document_digest,
                             .state = result.state,
                             .attempt = std::move(attempt)};
}

// The print intent of every rendering: paper on an unsafe request, the
// reprint printer only for a reprint.
pr::Intent PrintIntent(const Intent& intent) {
  return pr::Intent{
      .reprint_printer = intent.call.kind == kKindReprint ? intent.call.reprint_printer : "",
      .safe = false,
      .print_requested = true};
}

// The position of the order holding index, and the plans before it.
std::pair<std::int64_t, std::int64_t> OrderOf(const std::vector<pr::OrderJobs>& orders,
                                              std::int64_t index) {
  std::int64_t before = 0;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const auto n = static_cast<std::int64_t>(orders[i].jobs.size());
    if (index < before + n) return {static_cast<std::int64_t>(i), before};
    before += n;
  }
  return {-1, before};
}

}  // namespace

errs::Result<std::unique_ptr<Coordinator>> Coordinator::New(Options options) {
  if (!options.store || !options.service || !options.receipts || !options.actor || !options.clock) {
    return errs::Fail(kErrUnavailable);
  }
  if (options.max_document_bytes == 0) options.max_document_bytes = kDefaultMaxDocumentBytes;
  if (options.max_document_bytes < 1 || options.max_document_bytes > kMaxDocumentBytesLimit) {
    return errs::Fail(kErrInvalidRequest);
  }
  return std::unique_ptr<Coordinator>(new Coordinator(std::move(options)));
}

Coordinator::~Coordinator() {
  sync::MutexLock lock(mu_);
  for (auto& [key, slot] : slots_) {
    sync::MutexLock held(slot->mu);
    Close(ctx::Background(), *slot);
  }
}

errs::Result<Answer> Coordinator::Call(const ctx::Context& ctx,
                                       const networkprinting::Call& given) {
  // The call is read back from its own encoding, so that what is checked,
  // digested and stored is exactly what the wire form carries.
  networkprinting::Call call;
  {
    auto encoded = jsonx::Encode(given);
    if (!encoded || encoded->size() > kMaxCallBytes) {
      if (encoded) ossl::Wipe(*encoded);
      return errs::Fail(kErrInvalidRequest);
    }
    auto decoded = DecodeBounded(*encoded, call, kMaxCallBytes);
    ossl::Wipe(*encoded);
    KV_TRY(decoded);
  }
  KV_ASSIGN_OR_RETURN(const Actor actor, options_.actor(ctx));
  auto tenant = networksetup::ParseServerTenant(actor.tenant);
  const rp::PrintAttemptKey key{.id = call.id,
                                .device_id = actor.device_id,
                                .workstation = actor.workstation,
                                .user_id = actor.user_id,
                                .generation = actor.generation};
  auto station = st::ParseStationID(actor.workstation);
  if (!tenant || tenant->IsPlatform() || !key.Validate() || !station || call.index < 0 ||
      call.index >= kMaxDocuments) {
    return errs::Fail(kErrInvalidRequest);
  }
  const std::string& action = call.action;
  const bool begin = action == kActionBegin;
  if ((!begin && (!call.kind.empty() || call.request || call.batch || !call.reprint_id.empty() ||
                  !call.reprint_printer.empty() || !call.product.empty())) ||
      (action != kActionComplete && call.result) ||
      (!begin && action != kActionNext && action != kActionComplete && action != kActionCancel &&
       action != kActionReceipt)) {
    return errs::Fail(kErrInvalidRequest);
  }

  if (begin) {
    auto stored = ReadIntentIn(ctx, *options_.store, *tenant, call.id);
    if (stored && stored->state != AnswerState::kBegun) {
      auto digest = DigestBegin(call);
      if (call.index != 0 || !digest) return errs::Fail(kErrInvalidRequest);
      if (stored->actor == actor && stored->digest == *digest) return BaseAnswer(*stored, 0);
      return errs::Fail(kErrConflict);
    }
  } else {
    KV_ASSIGN_OR_RETURN(const Intent stored, ReadIntentIn(ctx, *options_.store, *tenant, call.id));
    if (!(stored.actor == actor)) return errs::Fail(kErrConflict);
    if (action == kActionReceipt) {
      if (call.index >= static_cast<std::int64_t>(stored.plans.size())) {
        return errs::Fail(kErrInvalidRequest);
      }
      return ReceiptAnswer(ctx, *options_.store, *options_.receipts, *tenant, call.index, stored);
    }
  }

  KV_ASSIGN_OR_RETURN(const Slot slot, TakeSlot(ctx, *tenant, call.id));
  sync::MutexLock lock(slot->mu);
  slot->last = options_.clock();
  if (begin) {
    auto answer = Begin(ctx, *tenant, *station, *slot, actor, call);
    if (!answer) {
      const ctx::Context detached = ctx::WithoutCancel(ctx);
      auto stored = ReadIntentIn(detached, *options_.store, *tenant, call.id);
      if (!stored && errs::Is(stored.error(), kErrNotFound)) {
        Close(detached, *slot);
        Forget(*tenant, call.id, slot);
      }
    }
    return answer;
  }
  KV_ASSIGN_OR_RETURN(const Intent intent, ReadIntentIn(ctx, *options_.store, *tenant, call.id));
  if (!(intent.actor == actor)) return errs::Fail(kErrConflict);
  if (action == kActionCancel) {
    auto answer = Cancel(ctx, *tenant, *slot, intent);
    if (answer) Forget(*tenant, call.id, slot);
    return answer;
  }
  if (call.index >= static_cast<std::int64_t>(intent.plans.size())) {
    return errs::Fail(kErrInvalidRequest);
  }
  if (action == kActionComplete) {
    auto answer = Complete(ctx, *tenant, call.index, call.result, *slot, intent);
    if (answer && call.index + 1 == static_cast<std::int64_t>(intent.plans.size())) {
      Forget(*tenant, call.id, slot);
    }
    return answer;
  }
  auto answer = Next(ctx, *tenant, call.index, *slot, intent);
  if (answer && answer->state == AnswerState::kCompleted &&
      call.index + 1 == static_cast<std::int64_t>(intent.plans.size())) {
    Forget(*tenant, call.id, slot);
  }
  return answer;
}

errs::Result<Coordinator::Slot> Coordinator::TakeSlot(const ctx::Context& ctx,
                                                      const tenant::ID& tenant,
                                                      const std::string& id) {
  sync::MutexLock lock(mu_);
  const clock::Instant now = options_.clock();
  for (auto it = slots_.begin(); it != slots_.end();) {
    const Slot slot = it->second;
    // A slot busy with a call is never evicted, however old.
    if (!slot->mu.TryLock()) {
      ++it;
      continue;
    }
    const bool idle = now - slot->last > kSlotIdle;
    if (idle) Close(ctx, *slot);
    slot->mu.Unlock();
    it = idle ? slots_.erase(it) : std::next(it);
  }
  const std::string key = SlotKey(tenant, id);
  if (auto it = slots_.find(key); it != slots_.end()) return it->second;
  if (slots_.size() >= kMaxSlots) return errs::Fail(kErrCapacity);
  auto slot = std::make_shared<Preparation>();
  {
    sync::MutexLock held(slot->mu);
    slot->last = now;
  }
  slots_.emplace(key, slot);
  return slot;
}

void Coordinator::Forget(const tenant::ID& tenant, const std::string& id, const Slot& slot) {
  sync::MutexLock lock(mu_);
  auto it = slots_.find(SlotKey(tenant, id));
  if (it != slots_.end() && it->second == slot) slots_.erase(it);
}

void Coordinator::Close(const ctx::Context& ctx, Preparation& p) {
  if (p.order) {
    errs::Discard(p.order->Close(ctx));  // a lease the registry lost ends by itself
    p.order.reset();
  }
  if (p.lease) {
    errs::Discard(p.lease->Close(ctx));  // likewise
    p.lease.reset();
  }
  for (auto& [index, document] : p.cache) WipeDocument(document);
  p.cache.clear();
  p.bytes = 0;
  p.fresh = false;
}

errs::Result<std::vector<pr::Plan>> Coordinator::Plan(const ctx::Context& ctx,
                                                      const tenant::ID& tenant,
                                                      const st::StationID& station,
                                                      const st::PrintProfile& profile,
                                                      const networkprinting::Call& call) const {
  const auto one = [&](pr::Request request) -> errs::Result<std::vector<pr::Plan>> {
    request.station = station;
    KV_ASSIGN_OR_RETURN(pr::Plan plan,
                        pr::PlanJob(profile.default_config, profile.documents, request));
    return std::vector<pr::Plan>{std::move(plan)};
  };
  const bool reprint_members = !call.reprint_id.empty() || !call.reprint_printer.empty();
  if (call.kind == kKindSingle) {
    if (!call.request || !clock::IsZero(call.request->label_produced_at) || call.batch ||
        reprint_members || !call.product.empty()) {
      return errs::Fail(kErrInvalidRequest);
    }
    return one(*call.request);
  }
  if (call.kind == kKindProduct) {
    if (!options_.product || !ValidProduct(call.product) || call.request || call.batch ||
        reprint_members) {
      return errs::Fail(kErrInvalidRequest);
    }
    return one(pr::Request{.doc = domain::doctype::kProductTypeDocument});
  }
  if (call.kind == kKindReprint) {
    if (!options_.reprint || call.reprint_id.empty() || call.reprint_id.size() > 128 ||
        call.request || call.batch || !call.product.empty()) {
      return errs::Fail(kErrInvalidRequest);
    }
    KV_ASSIGN_OR_RETURN(pr::Request logged, options_.reprint(ctx, tenant, call.reprint_id));
    if (logged.doc != domain::doctype::kLabel && logged.doc != domain::doctype::kBarcode &&
        logged.doc != domain::doctype::kQR) {
      return errs::Fail(kErrInvalidRequest);
    }
    logged.printer = call.reprint_printer;
    return one(std::move(logged));
  }
  if (call.kind == kKindBatch) {
    if (!call.batch || call.request || reprint_members || !call.product.empty()) {
      return errs::Fail(kErrInvalidRequest);
    }
    pr::BatchRequest batch = *call.batch;
    batch.station = station;
    KV_ASSIGN_OR_RETURN(const std::vector<pr::OrderJobs> orders,
                        pr::PlanBatch(profile.default_config, profile.documents, batch));
    std::vector<pr::Plan> plans;
    for (const pr::OrderJobs& order : orders) {
      plans.insert(plans.end(), order.jobs.begin(), order.jobs.end());
    }
    return plans;
  }
  return errs::Fail(kErrInvalidRequest);
}

errs::Result<Answer> Coordinator::Begin(const ctx::Context& ctx, const tenant::ID& tenant,
                                        const st::StationID& station, Preparation& p,
                                        const Actor& actor, const networkprinting::Call& call) {
  if (call.index != 0) return errs::Fail(kErrInvalidRequest);
  KV_ASSIGN_OR_RETURN(const std::string digest, DigestBegin(call));
  auto stored = ReadIntentIn(ctx, *options_.store, tenant, call.id);
  if (stored) {
    if (stored->actor == actor && stored->digest == digest) return BaseAnswer(*stored, 0);
    return errs::Fail(kErrConflict);
  }
  if (!errs::Is(stored.error(), kErrNotFound)) return errs::Fail(stored.error());
  KV_ASSIGN_OR_RETURN(st::PrintProfile profile,
                      st::AcceptPrintProfile(station.String(), call.profile));
  KV_ASSIGN_OR_RETURN(std::vector<pr::Plan> plans, Plan(ctx, tenant, station, profile, call));
  if (plans.empty() || static_cast<std::int64_t>(plans.size()) > kMaxDocuments) {
    return errs::Fail(kErrInvalidRequest);
  }
  Intent intent{.actor = actor,
                .call = call,
                .digest = digest,
                .profile = std::move(profile),
                .plans = std::move(plans),
                .state = AnswerState::kBegun,
                .at = options_.clock()};
  if (intent.call.request) intent.call.request->station = station;
  if (intent.call.batch) intent.call.batch->station = station;
  bool created = false;
  KV_TRY(options_.store->InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    created = false;
    auto again = ReadIntentIn(ctx, tx, tenant, call.id);
    if (!again) {
      if (!errs::Is(again.error(), kErrNotFound)) return errs::Fail(again.error());
      KV_TRY(AppendIntent(ctx, tx, tenant, intent));
      created = true;
      return {};
    }
    if (!(again->actor == actor) || again->digest != digest) return errs::Fail(kErrConflict);
    intent = std::move(*again);
    return {};
  }));
  p.fresh = created;
  return BaseAnswer(intent, 0);
}

errs::Result<pr::PreparedDocument> Coordinator::Render(const ctx::Context& ctx,
                                                       const tenant::ID& tenant, std::int64_t index,
                                                       Preparation& p, const Intent& intent) const {
  const pr::Service& service = *options_.service;
  const networkprinting::Call& call = intent.call;
  KV_ASSIGN_OR_RETURN(const st::StationID station, st::ParseStationID(intent.actor.workstation));
  if (call.kind == kKindSingle) {
    pr::Request request = call.request.value_or(pr::Request{});
    request.station = station;
    return Take(p, service.PrepareLocal(ctx, tenant, PrintIntent(intent), request, intent.profile));
  }
  if (call.kind == kKindProduct) {
    if (!options_.product) return errs::Fail(kErrInvalidRequest);
    KV_ASSIGN_OR_RETURN(auto made, options_.product(ctx, tenant, call.product));
    made.first.station = station;
    auto prepared = service.PrepareLocalDocument(ctx, tenant, PrintIntent(intent), made.first,
                                                 made.second, intent.profile);
    ossl::Wipe(made.second.bytes);
    return Take(p, std::move(prepared));
  }
  if (call.kind == kKindReprint) {
    return Take(p, service.PrepareLocalReprint(ctx, tenant, call.reprint_id, station,
                                               PrintIntent(intent), intent.profile));
  }
  if (!p.batch) {
    pr::BatchRequest batch = call.batch.value_or(pr::BatchRequest{});
    batch.station = station;
    KV_ASSIGN_OR_RETURN(p.batch, service.PrepareLocalBatch(ctx, tenant, PrintIntent(intent), batch,
                                                           intent.profile));
  }
  const auto [position, before] = OrderOf(p.batch->Orders(), index);
  if (position < 0) return errs::Fail(kErrConflict);
  if (position != p.order_index) {
    p.order_index = position;
    p.order.reset();
    p.order_failure = {};
    auto held = p.batch->HoldOrder(ctx, position);
    if (held) {
      p.order = std::move(*held);
    } else {
      p.order_failure = held.error();
    }
  }
  if (p.order_failure) return errs::Fail(p.order_failure);
  return p.order->Render(ctx, index - before);
}

errs::Result<pr::PreparedDocument> Coordinator::Take(Preparation& p, pr::Prepared prepared) {
  // The lease stays with the slot also beside a refusal, to be closed later.
  p.lease = std::move(prepared.lease);
  if (prepared.failure) {
    WipeDocument(prepared.document);
    return errs::Fail(prepared.failure);
  }
  return std::move(prepared.document);
}

errs::Result<void> Coordinator::Renew(const ctx::Context& ctx, Preparation& p) const {
  if (p.batch) {
    if (!p.order) return errs::Fail(kErrConflict);
    return p.order->Renew(ctx);
  }
  if (!p.lease) return errs::Fail(kErrConflict);
  return p.lease->Renew(ctx);
}

errs::Result<Answer> Coordinator::Next(const ctx::Context& ctx, const tenant::ID& tenant,
                                       std::int64_t index, Preparation& p, const Intent& intent) {
  store::Store& st = *options_.store;
  KV_ASSIGN_OR_RETURN(Answer answer,
                      ReceiptAnswer(ctx, st, *options_.receipts, tenant, index, intent));
  if (answer.receipt || intent.state != AnswerState::kBegun) return answer;
  // Documents are handed out in index order, each after every earlier
  // outcome is recorded.
  for (std::int64_t earlier = 0; earlier < index; ++earlier) {
    if (!options_.receipts->ReadReceipt(ctx, tenant, ReceiptKey(intent, earlier))) {
      return errs::Fail(kErrConflict);
    }
  }
  auto record = ReadDocument(ctx, st, tenant, index, intent);
  if (!record && !errs::Is(record.error(), kErrNotFound)) return errs::Fail(record.error());
  if (record && record->result) return Complete(ctx, tenant, index, record->result, p, intent);
  if (auto it = p.cache.find(index); it != p.cache.end()) {
    if (!Renew(ctx, p)) {
      answer.state = AnswerState::kUncertain;
      if (answer.prepared) WipeDocument(*answer.prepared);
      return answer;
    }
    answer.state = AnswerState::kPrepared;
    answer.prepared = it->second;
    return answer;
  }
  if (!p.fresh || record) {
    answer.state = AnswerState::kUncertain;
    return answer;
  }
  if (2 * options_.max_document_bytes + p.bytes > kSlotBudget) return errs::Fail(kErrCapacity);

  auto rendered = Render(ctx, tenant, index, p, intent);
  errs::Error failure = rendered ? errs::Error{} : rendered.error();
  const pr::Plan& planned = intent.plans[static_cast<std::size_t>(index)];
  pr::PreparedDocument facts;
  if (rendered) facts = std::move(*rendered);
  if (facts.plan.doc.String().empty()) {
    WipeDocument(facts);
    facts = ExpectedFacts(intent, index);
  } else if (!(facts.plan == planned)) {
    failure = kErrConflict;
    WipeDocument(facts);
    facts = ExpectedFacts(intent, index);
  }
  DocumentRecord stored{.actor = intent.actor,
                        .id = intent.call.id,
                        .index = index,
                        .request_digest = intent.digest,
                        .document_digest = encoding::EncodeHex(ossl::SHA256(facts.document.bytes)),
                        .facts = facts};
  WipeDocument(stored.facts);
  if (static_cast<std::int64_t>(facts.document.bytes.size()) > options_.max_document_bytes) {
    failure = kErrInvalidRequest;
  }
  if (failure) stored.result = FailureResult(failure, planned.doc);
  const ctx::Context detached = ctx::WithoutCancel(ctx);
  if (auto kept = StoreDocument(detached, st, tenant, intent, stored); !kept) {
    WipeDocument(facts);
    p.fresh = false;
    return errs::Fail(kept.error());
  }
  if (failure) {
    WipeDocument(facts);
    return Complete(detached, tenant, index, stored.result, p, intent);
  }
  p.bytes += 2 * static_cast<std::int64_t>(facts.document.bytes.size());
  p.cache[index] = facts;
  if (!Renew(ctx, p)) {
    WipeDocument(facts);
    auto uncertain = ReceiptAnswer(detached, st, *options_.receipts, tenant, index, intent);
    if (!uncertain) return errs::Fail(uncertain.error());
    uncertain->state = AnswerState::kUncertain;
    return uncertain;
  }
  Answer prepared = BaseAnswer(intent, index);
  prepared.state = AnswerState::kPrepared;
  prepared.document_id = DocumentID(intent.call.id, index);
  prepared.document_digest = stored.document_digest;
  prepared.prepared = std::move(facts);
  return prepared;
}

errs::Result<Answer> Coordinator::Complete(const ctx::Context& ctx, const tenant::ID& tenant,
                                           std::int64_t index, const std::optional<Result>& result,
                                           Preparation& p, const Intent& intent) {
  if (!result || !result->Validate()) return errs::Fail(kErrInvalidRequest);
  store::Store& st = *options_.store;
  KV_ASSIGN_OR_RETURN(DocumentRecord record, ReadDocument(ctx, st, tenant, index, intent));
  if (record.result && !(*record.result == *result)) return errs::Fail(kErrConflict);
  const bool simulated_state = result->state == PrintState::kSimulated;
  if ((simulated_state && !record.facts.simulated) ||
      (record.facts.simulated && !simulated_state && !record.result)) {
    return errs::Fail(kErrConflict);
  }
  record.result = result;
  KV_TRY(StoreDocument(ctx, st, tenant, intent, record));
  KV_ASSIGN_OR_RETURN(
      rp::PrintReceipt receipt,
      options_.receipts->RecordOnce(ctx, tenant, ReceiptKey(intent, index),
                                    CompletionOf(intent, record, *result), options_.clock()));
  Answer answer = BaseAnswer(intent, index);
  answer.state = AnswerState::kCompleted;
  answer.document_id = DocumentID(intent.call.id, index);
  answer.document_digest = record.document_digest;
  answer.prepared = record.facts;
  answer.result = record.result;
  answer.receipt = std::move(receipt);

  if (auto it = p.cache.find(index); it != p.cache.end()) {
    p.bytes -= 2 * static_cast<std::int64_t>(it->second.document.bytes.size());
    WipeDocument(it->second);
    p.cache.erase(it);
  }
  if (p.batch && p.order) {
    const auto [position, before] = OrderOf(p.batch->Orders(), index);
    if (position == p.order_index) {
      errs::Discard(p.order->ReleaseDocument(index - before));  // its copy is wiped either way
    }
  }
  const auto last = static_cast<std::int64_t>(intent.plans.size()) - 1;
  if (index == last || intent.plans[static_cast<std::size_t>(index + 1)].order !=
                           intent.plans[static_cast<std::size_t>(index)].order) {
    const bool fresh = p.fresh;
    Close(ctx, p);
    p.fresh = fresh;
  }
  if (index == last) {
    // The completed intent is written once, also after a cancel.
    if (intent.state != AnswerState::kCompleted) {
      Intent completed = intent;
      completed.state = AnswerState::kCompleted;
      KV_TRY(AppendIntent(ctx, st, tenant, completed));
      answer.state = AnswerState::kCompleted;
    }
    Close(ctx, p);
  }
  return answer;
}

errs::Result<Answer> Coordinator::Cancel(const ctx::Context& ctx, const tenant::ID& tenant,
                                         Preparation& p, const Intent& intent) {
  Intent ended = intent;
  if (!Ended(intent)) {
    ended.state = AnswerState::kCancelled;
    KV_TRY(AppendIntent(ctx, *options_.store, tenant, ended));
  }
  Close(ctx, p);
  Answer answer = BaseAnswer(ended, 0);
  return answer;
}

}  // namespace kalvento::networkprinting
