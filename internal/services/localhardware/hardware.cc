#include "internal/services/localhardware/hardware.h"

#include "internal/domain/printing/service.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/services/balance/scale_open.h"
#include "internal/services/scalecontrol/query.h"
#include "internal/services/scalecontrol/scalecontrol.h"

namespace kalvento::services::localhardware {

namespace {

namespace st = domain::stations;
namespace wg = domain::weighing;

errs::Error Unavailable() { return keyvault::kErrStorageUnavailable; }

// Whether the two assignments lead to other balances when the environment
// chooses none.
bool OtherBalance(const setup::Devices& a, const setup::Devices& b) {
  return !kalvento::balance::SameScaleConfig(kalvento::balance::ScaleConfigOf({}, a),
                                             kalvento::balance::ScaleConfigOf({}, b));
}

// The operation's context error once it has ended.
errs::Result<void> Live(const NetworkLocalHardware::Operation& op) {
  if (errs::Error ended = op.context().Err()) return errs::Fail(ended);
  return {};
}

errs::Result<void> ProfileScope(const tenant::ID& tenant, const st::StationID& station) {
  return LocalPrintProfileScope(tenant.String(), station.String());
}

}  // namespace

bool SimulatedDevicesOnly(const setup::Devices& d) {
  return (d.printer.empty() || d.printer == kSimulatedPrinter) &&
         (d.scale.empty() || d.scale == kSimulatedScale) &&
         (d.card_reader.empty() || d.card_reader == kSimulatedCardReader);
}

bool SimulatedPrinterOnly(std::string_view printer, std::string_view device_media) {
  return (printer.empty() || printer == kSimulatedPrinter) && device_media.empty();
}

NetworkLocalHardware::Operation::Operation(Operation&& other) noexcept
    : hardware_(other.hardware_),
      ctx_(std::move(other.ctx_)),
      cancel_(std::move(other.cancel_)),
      stop_(std::move(other.stop_)) {
  other.hardware_ = nullptr;
}

NetworkLocalHardware::Operation::~Operation() {
  if (hardware_ == nullptr) return;
  if (stop_) stop_();
  if (cancel_) cancel_();
  hardware_->End();
}

NetworkLocalHardware::NetworkLocalHardware(LocalHardwareParts parts)
    : record_(std::move(parts.record)),
      demo_(parts.demo),
      lock_(std::move(parts.lock)),
      scale_(std::move(parts.scale)),
      printers_(std::move(parts.printers)),
      commission_(std::move(parts.commission)) {
  auto [lifetime, cancel] = ctx::WithCancel(ctx::Background());
  lifetime_ = std::move(lifetime);
  cancel_ = std::move(cancel);
}

NetworkLocalHardware::~NetworkLocalHardware() { errs::Discard(Close()); }

errs::Result<NetworkLocalHardware::Operation> NetworkLocalHardware::Begin(const ctx::Context& c) {
  {
    sync::MutexLock l(mu_);
    if (closed_) return errs::Fail(Unavailable());
    if (errs::Error ended = c.Err()) return errs::Fail(ended);
    ++operations_;
  }
  auto [op, cancel] = ctx::WithCancel(c);
  ctx::StopFunc stop = ctx::AfterFunc(lifetime_, cancel);
  return Operation(this, std::move(op), std::move(cancel), std::move(stop));
}

void NetworkLocalHardware::End() {
  sync::MutexLock l(mu_);
  if (--operations_ == 0) idle_.NotifyAll();
}

setup::DeviceState NetworkLocalHardware::DeviceStateLocked() {
  const setup::Devices& stored = record_->devices();
  setup::DeviceState out{.devices = stored};
  if (demo_ && stored.IsZero()) {
    out.devices = setup::Devices{.printer = std::string(kSimulatedPrinter),
                                 .scale = std::string(kSimulatedScale),
                                 .card_reader = std::string(kSimulatedCardReader)};
  }
  // The stored assignment, not the substitute, is what the balance runs.
  out.scale_running = scale_ != nullptr && scale_->Runs(stored);
  return out;
}

errs::Result<void> NetworkLocalHardware::RecordInOrder(const Operation& op) {
  KV_TRY(Live(op));
  if (!record_) return errs::Fail(Unavailable());
  return record_->Check();
}

errs::Result<setup::DeviceState> NetworkLocalHardware::Devices(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::ReaderMutexLock l(access_);
  KV_TRY(RecordInOrder(op));
  return DeviceStateLocked();
}

errs::Result<setup::DeviceState> NetworkLocalHardware::SaveDevices(const ctx::Context& c,
                                                                   const setup::Devices& devices) {
  KV_TRY(devices.Validate());
  const setup::Devices next = devices.Normalised();
  if (demo_ && !SimulatedDevicesOnly(next)) return errs::Fail(apperr::Forbidden("authz.forbidden"));
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::WriterMutexLock l(access_);
  KV_TRY(Live(op));
  if (!record_) return errs::Fail(Unavailable());
  std::optional<LocalCaptureState> capture = record_->capture();
  if (capture && OtherBalance(next, record_->devices())) {
    // A weight that the server has recorded, or one already taken off the
    // pan, no longer ties the workstation to the balance it came from.
    if (capture->committed || (capture->request.empty() && capture->empty_seen)) {
      capture.reset();
    } else {
      return errs::Fail(apperr::Conflict("scale.capture_pending"));
    }
  }
  KV_TRY(record_->SaveState(capture, next));
  const bool running = scale_ != nullptr && scale_->ApplyDevices(op.context(), next);
  if (demo_) return DeviceStateLocked();
  return setup::DeviceState{.devices = next, .scale_running = running};
}

errs::Result<std::optional<LocalCaptureState>> NetworkLocalHardware::Capture(
    const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::ReaderMutexLock l(access_);
  KV_TRY(RecordInOrder(op));
  return record_->capture();
}

errs::Result<void> NetworkLocalHardware::PrepareCapture(const ctx::Context& c,
                                                        LocalCaptureState pending) {
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::WriterMutexLock l(access_);
  KV_TRY(RecordInOrder(op));
  const std::optional<LocalCaptureState>& held = record_->capture();
  if (held && !held->committed) return errs::Fail(apperr::Conflict("scale.capture_pending"));
  pending.committed = false;
  pending.previous = nullptr;
  if (held && !held->empty_seen) {
    LocalCaptureState previous = *held;
    previous.previous = nullptr;
    pending.previous = std::make_shared<const LocalCaptureState>(std::move(previous));
  }
  return record_->SaveState(pending, record_->devices());
}

errs::Result<void> NetworkLocalHardware::DiscardCapture(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        std::string_view capture_id) {
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::WriterMutexLock l(access_);
  KV_TRY(RecordInOrder(op));
  const std::optional<LocalCaptureState>& held = record_->capture();
  if (!held || held->committed || held->value.id != capture_id || held->tenant != tenant.String()) {
    return {};
  }
  std::optional<LocalCaptureState> kept;
  if (held->previous != nullptr) kept = *held->previous;
  return record_->SaveState(kept, record_->devices());
}

errs::Result<void> NetworkLocalHardware::CommitCapture(const ctx::Context& c,
                                                       const tenant::ID& tenant,
                                                       std::string_view capture_id,
                                                       const wg::Measurement& measurement) {
  const bool from_scale = measurement.Source() == wg::Source::kScale;
  const scalecontrol::Capture value{
      .id = std::string(capture_id),
      .mass = measurement.Mass(),
      .stability = from_scale ? measurement.Stability() : wg::Stability::kUnknown};
  if (!tenant.Validate() || tenant.IsPlatform() || !value.Valid() || !from_scale) {
    return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  }
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::WriterMutexLock l(access_);
  KV_TRY(RecordInOrder(op));
  if (scale_ == nullptr || scale_->Current() == nullptr || scale_->Simulated() ||
      !scale_->UsesDevices(record_->devices())) {
    return errs::Fail(apperr::Conflict("scale.agent_not_configured"));
  }
  const std::optional<LocalCaptureState>& held = record_->capture();
  if (!held || !(held->value == value) || held->tenant != tenant.String()) {
    return errs::Fail(apperr::Conflict("scale.capture_pending"));
  }
  if (held->committed) return {};
  const bool pan_cleared = held->empty_seen;
  LocalCaptureState committed = *held;
  committed.committed = true;
  committed.request.clear();
  committed.previous = nullptr;
  KV_TRY(record_->SaveState(committed, record_->devices()));
  if (!pan_cleared) scale_->Accept(measurement);
  return {};
}

errs::Result<scalecontrol::ScaleSnapshot> NetworkLocalHardware::ObserveCapture(
    scalecontrol::ScaleSnapshot snapshot) {
  const std::optional<LocalCaptureState>& held = record_->capture();
  if (!held || held->empty_seen) return snapshot;
  if (!snapshot.simulated && snapshot.code.empty() && snapshot.reading &&
      snapshot.reading->advice == wg::Advice::kPanEmpty) {
    LocalCaptureState seen = *held;
    seen.empty_seen = true;
    if (seen.previous != nullptr) {
      auto previous = std::make_shared<LocalCaptureState>(*seen.previous);
      previous->empty_seen = true;
      seen.previous = std::move(previous);
    }
    KV_TRY(record_->SaveState(seen, record_->devices()));
    return snapshot;
  }
  if (!held->committed && snapshot.code.empty()) {
    snapshot.code = "scale.capture_pending";
    snapshot.reading.reset();
  }
  return snapshot;
}

errs::Result<scalecontrol::ScaleSnapshot> NetworkLocalHardware::QueryScale(
    const ctx::Context& c, const scalecontrol::ScaleRequest& request) {
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::WriterMutexLock l(access_);
  KV_TRY(RecordInOrder(op));
  const std::optional<LocalCaptureState>& held = record_->capture();
  const scalecontrol::Request asked{.action = request.action, .wait_millis = request.wait_millis};
  if (held && !held->committed && !held->empty_seen && asked.Valid() &&
      (request.action == scalecontrol::kActionTare ||
       request.action == scalecontrol::kActionZero)) {
    scalecontrol::ScaleSnapshot refused;
    refused.code = "scale.capture_pending";
    return refused;
  }
  scalecontrol::BalanceQuery query;
  if (scale_ != nullptr) {
    query.bench = [bench = scale_->Current()] { return bench; };
    // Taken with the bench: the exclusive hold on the hardware keeps the
    // balance from being switched during the query.
    query.simulated = [simulated = scale_->Simulated()] { return simulated; };
    query.now = scale_->Clock();
  }
  KV_ASSIGN_OR_RETURN(
      scalecontrol::ScaleSnapshot snapshot,
      scalecontrol::QueryBalance(op.context(), query, request.action, request.wait_millis));
  return ObserveCapture(std::move(snapshot));
}

errs::Result<void> NetworkLocalHardware::WithScale(
    const ctx::Context& c,
    const std::function<errs::Result<void>(const ctx::Context&, scalecontrol::ScaleBench&)>& fn) {
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::ReaderMutexLock l(access_);
  KV_TRY(Live(op));
  std::shared_ptr<scalecontrol::ScaleBench> bench = scale_ != nullptr ? scale_->Current() : nullptr;
  if (bench == nullptr) return errs::Fail(Unavailable());
  return fn(op.context(), *bench);
}

wg::SettleResult NetworkLocalHardware::Settle(const ctx::Context& c,
                                              std::chrono::nanoseconds window) {
  wg::SettleResult out;
  auto ran = WithScale(c, [&](const ctx::Context& op, scalecontrol::ScaleBench& bench) {
    out = bench.Settle(op, window);
    return errs::Result<void>();
  });
  if (!ran) out.error = ran.error();
  return out;
}

errs::Result<void> NetworkLocalHardware::Tare(const ctx::Context& c) {
  return WithScale(
      c, [](const ctx::Context& op, scalecontrol::ScaleBench& bench) { return bench.Tare(op); });
}

errs::Result<void> NetworkLocalHardware::Zero(const ctx::Context& c) {
  return WithScale(
      c, [](const ctx::Context& op, scalecontrol::ScaleBench& bench) { return bench.Zero(op); });
}

std::pair<clock::Instant, bool> NetworkLocalHardware::LastReading() {
  std::pair<clock::Instant, bool> out{clock::Instant{}, false};
  auto ran =
      WithScale(ctx::Background(), [&](const ctx::Context&, scalecontrol::ScaleBench& bench) {
        out = bench.LastReading();
        return errs::Result<void>();
      });
  if (!ran) return {clock::Instant{}, false};
  return out;
}

std::vector<std::string> NetworkLocalHardware::ScaleCommands() {
  std::vector<std::string> out;
  auto ran =
      WithScale(ctx::Background(), [&](const ctx::Context&, scalecontrol::ScaleBench& bench) {
        if (auto* lister = dynamic_cast<scalecontrol::ScaleCommandLister*>(&bench)) {
          out = lister->ScaleCommands();
        }
        return errs::Result<void>();
      });
  if (!ran) return {};
  return out;
}

errs::Result<void> NetworkLocalHardware::Accept(const ctx::Context& c,
                                                const wg::Measurement& measurement) {
  return WithScale(c, [&](const ctx::Context&, scalecontrol::ScaleBench&) {
    scale_->Accept(measurement);
    return errs::Result<void>();
  });
}

errs::Result<domain::printing::Dispatch> NetworkLocalHardware::Dispatch(
    const ctx::Context& c, const domain::printing::DeviceJob& job) {
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::ReaderMutexLock l(access_);
  KV_TRY(Live(op));
  if (printers_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  return printers_->Dispatch(op.context(), job);
}

errs::Result<void> NetworkLocalHardware::Send(const ctx::Context& c,
                                              const domain::printing::DeviceJob& job) {
  KV_TRY(Dispatch(c, job));
  return {};
}

errs::Result<domain::printing::Inventory> NetworkLocalHardware::Printers(const ctx::Context& c,
                                                                         const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::ReaderMutexLock l(access_);
  KV_TRY(Live(op));
  if (printers_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  return printers_->Printers(op.context(), tenant);
}

errs::Result<st::PrintProfile> NetworkLocalHardware::StoredProfileLocked(
    const tenant::ID& tenant, const st::StationID& station, bool* found) {
  const std::optional<LocalPrintProfileRecord>& stored = record_->profile();
  *found = stored && stored->tenant == tenant.String() && stored->station == station.String();
  if (!*found) return st::PrintProfile{};
  return stored->Profile();
}

errs::Result<std::unordered_map<st::StationID, st::PrintProfile>>
NetworkLocalHardware::ListPrintProfiles(const ctx::Context& c, const tenant::ID& tenant,
                                        const st::StationID& station) {
  KV_TRY(ProfileScope(tenant, station));
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::ReaderMutexLock l(access_);
  KV_TRY(RecordInOrder(op));
  bool found = false;
  KV_ASSIGN_OR_RETURN(st::PrintProfile profile, StoredProfileLocked(tenant, station, &found));
  std::unordered_map<st::StationID, st::PrintProfile> out;
  if (found) {
    out.emplace(station, std::move(profile));
  } else if (demo_) {
    st::PrintProfile simulator;
    simulator.default_config.printer = std::string(kSimulatedPrinter);
    out.emplace(station, std::move(simulator));
  }
  return out;
}

errs::Result<st::PrintProfile> NetworkLocalHardware::PrintProfile(const ctx::Context& c,
                                                                  const tenant::ID& tenant,
                                                                  const st::StationID& station) {
  KV_ASSIGN_OR_RETURN(auto profiles, ListPrintProfiles(c, tenant, station));
  auto it = profiles.find(station);
  if (it == profiles.end()) return st::PrintProfile{};
  return std::move(it->second);
}

errs::Result<st::PrintProfile> NetworkLocalHardware::SavePrintProfile(
    const ctx::Context& c, const tenant::ID& tenant, const st::StationID& station,
    const st::PrintProfile& profile) {
  KV_TRY(ProfileScope(tenant, station));
  KV_ASSIGN_OR_RETURN(const st::PrintProfile accepted,
                      st::AcceptPrintProfile(station.String(), profile));
  if (demo_) {
    bool allowed =
        SimulatedPrinterOnly(accepted.default_config.printer, accepted.default_config.device_media);
    for (const auto& [doc, config] : accepted.documents) {
      allowed = allowed && SimulatedPrinterOnly(config.printer, config.device_media);
    }
    if (!allowed) return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::WriterMutexLock l(access_);
  KV_TRY(RecordInOrder(op));
  KV_TRY(ValidateProfileMedia(op.context(), tenant, accepted, printers_.get()));
  KV_TRY(Live(op));
  KV_TRY(record_->SaveWorkflowState(record_->capture(),
                                    LocalPrintProfileRecordOf(tenant, station.String(), accepted),
                                    record_->print(), record_->flow(), record_->devices()));
  return record_->profile()->Profile();
}

errs::Result<domain::printing::Bench> NetworkLocalHardware::Bench(const ctx::Context& c,
                                                                  const tenant::ID& tenant,
                                                                  const st::StationID& station) {
  if (!tenant.Validate() || tenant.IsPlatform()) {
    return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  }
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::ReaderMutexLock l(access_);
  KV_TRY(RecordInOrder(op));
  bool found = false;
  KV_ASSIGN_OR_RETURN(st::PrintProfile profile, StoredProfileLocked(tenant, station, &found));
  LocalBenchProfile stored(std::move(profile));
  KV_ASSIGN_OR_RETURN(
      domain::printing::Bench bench,
      domain::printing::ReadBench(op.context(), tenant, station, &stored, printers_.get()));
  KV_TRY(Live(op));
  return bench;
}

errs::Result<std::optional<LocalPrintFlow>> NetworkLocalHardware::PrintFlow(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::ReaderMutexLock l(access_);
  KV_TRY(RecordInOrder(op));
  return record_->flow();
}

errs::Result<void> NetworkLocalHardware::SavePrintFlow(const ctx::Context& c,
                                                       const LocalPrintFlow& flow) {
  KV_ASSIGN_OR_RETURN(const Operation op, Begin(c));
  sync::WriterMutexLock l(access_);
  KV_TRY(RecordInOrder(op));
  return record_->SaveWorkflowState(record_->capture(), record_->profile(), record_->print(), flow,
                                    record_->devices());
}

errs::Result<void> NetworkLocalHardware::Close() {
  std::call_once(close_once_, [this] { CloseOnce(); });
  return close_err_;
}

void NetworkLocalHardware::CloseOnce() {
  {
    sync::MutexLock l(mu_);
    closed_ = true;
  }
  // Ending the lifetime cancels every admitted operation's context; no new
  // one is admitted, so the wait below ends once they have returned.
  cancel_();
  {
    sync::MutexLock l(mu_);
    idle_.Wait(l, [this]() KV_REQUIRES(mu_) { return operations_ == 0; });
  }
  bool failed = false;
  if (scale_ != nullptr && !scale_->CloseDevice()) failed = true;
  if (printers_ != nullptr && !printers_->Close()) failed = true;
  {
    sync::WriterMutexLock l(access_);
    if (record_) record_->Clear();
  }
  if (lock_) {
    if (!lock_->Close()) failed = true;
    lock_.reset();
  }
  if (failed) close_err_ = errs::Fail(Unavailable());
}

}  // namespace kalvento::services::localhardware
