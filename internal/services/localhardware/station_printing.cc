#include "internal/services/localhardware/station_printing.h"

#include <string>
#include <utility>

#include "internal/domain/printing/service.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/localhardware/print_profile.h"

namespace kalvento::services::localhardware {

namespace {

namespace st = domain::stations;

using Operation = NetworkLocalHardware::Operation;

errs::Result<void> ProfileScope(const tenant::ID& tenant, const st::StationID& station) {
  return LocalPrintProfileScope(tenant.String(), station.String());
}

}  // namespace

errs::Result<std::unordered_map<st::StationID, st::PrintProfile>>
HardwarePrintProfiles::ListPrintProfiles(const ctx::Context& c, const tenant::ID& tenant,
                                         const st::StationID& station) {
  KV_TRY(ProfileScope(tenant, station));
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  sync::ReaderMutexLock l(hw_.access_);
  KV_TRY(hw_.RecordInOrder(op));
  bool found = false;
  KV_ASSIGN_OR_RETURN(st::PrintProfile profile, hw_.StoredProfileLocked(tenant, station, &found));
  std::unordered_map<st::StationID, st::PrintProfile> out;
  if (found) {
    out.emplace(station, std::move(profile));
  } else if (hw_.demo_) {
    st::PrintProfile simulator;
    simulator.default_config.printer = std::string(kSimulatedPrinter);
    out.emplace(station, std::move(simulator));
  }
  return out;
}

errs::Result<st::PrintProfile> HardwarePrintProfiles::PrintProfile(const ctx::Context& c,
                                                                   const tenant::ID& tenant,
                                                                   const st::StationID& station) {
  KV_ASSIGN_OR_RETURN(auto profiles, ListPrintProfiles(c, tenant, station));
  auto it = profiles.find(station);
  if (it == profiles.end()) return st::PrintProfile{};
  return std::move(it->second);
}

errs::Result<st::PrintProfile> HardwarePrintProfiles::SavePrintProfile(
    const ctx::Context& c, const tenant::ID& tenant, const st::StationID& station,
    const st::PrintProfile& profile) {
  KV_TRY(ProfileScope(tenant, station));
  KV_ASSIGN_OR_RETURN(const st::PrintProfile accepted,
                      st::AcceptPrintProfile(station.String(), profile));
  if (hw_.demo_) {
    bool allowed =
        SimulatedPrinterOnly(accepted.default_config.printer, accepted.default_config.device_media);
    for (const auto& [doc, config] : accepted.documents) {
      allowed = allowed && SimulatedPrinterOnly(config.printer, config.device_media);
    }
    if (!allowed) return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  sync::WriterMutexLock l(hw_.access_);
  KV_TRY(hw_.RecordInOrder(op));
  KV_TRY(ValidateProfileMedia(op.context(), tenant, accepted, hw_.printers_.get()));
  KV_TRY(op.Live());
  NetworkHardwareRecord& record = *hw_.record_;
  KV_TRY(record.SaveWorkflowState(record.capture(),
                                  LocalPrintProfileRecordOf(tenant, station.String(), accepted),
                                  record.print(), record.flow(), record.devices()));
  return record.profile()->Profile();
}

errs::Result<domain::printing::Bench> HardwarePrintBench::Bench(const ctx::Context& c,
                                                                const tenant::ID& tenant,
                                                                const st::StationID& station) {
  if (!tenant.Validate() || tenant.IsPlatform()) {
    return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  }
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  sync::ReaderMutexLock l(hw_.access_);
  KV_TRY(hw_.RecordInOrder(op));
  bool found = false;
  KV_ASSIGN_OR_RETURN(st::PrintProfile profile, hw_.StoredProfileLocked(tenant, station, &found));
  LocalBenchProfile stored(std::move(profile));
  KV_ASSIGN_OR_RETURN(
      domain::printing::Bench bench,
      domain::printing::ReadBench(op.context(), tenant, station, &stored, hw_.printers_.get()));
  KV_TRY(op.Live());
  return bench;
}

}  // namespace kalvento::services::localhardware
