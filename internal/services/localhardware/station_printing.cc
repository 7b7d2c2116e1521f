/*
 * Stores and serves the print profile of the workstation's own station, and reads that station's
 * printers. The record has room for one profile, which counts only when both tenant and station
 * match. Reads go through Begin and Read, saves through Begin and Write once the scope and the
 * profile have been accepted.
 */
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

// The stored profile when it is the station's (found), else an empty one.
errs::Result<st::PrintProfile> StoredProfile(const NetworkHardwareRecord& record,
                                             const tenant::ID& tenant, const st::StationID& station,
                                             bool* found) {
  // A profile stored for another station is a miss, not an error. The flag is needed because a
  // stored profile may itself be empty.
  const std::optional<LocalPrintProfileRecord>& stored = record.profile();
  *found = stored && stored->tenant == tenant.String() && stored->station == station.String();
  if (!*found) return st::PrintProfile{};
  return stored->Profile();
}

}  // namespace

errs::Result<std::unordered_map<st::StationID, st::PrintProfile>>
HardwarePrintProfiles::ListPrintProfiles(const ctx::Context& c, const tenant::ID& tenant,
                                         const st::StationID& station) {
  KV_TRY(ProfileScope(tenant, station));
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  bool found = false;
  KV_ASSIGN_OR_RETURN(st::PrintProfile profile,
                      hw_.Read(op, [&](const NetworkHardwareRecord& record) {
                        return StoredProfile(record, tenant, station, &found);
                      }));
  std::unordered_map<st::StationID, st::PrintProfile> out;
  // A stored profile wins even in a demonstration; the simulated printer only fills the gap.
  // Otherwise a miss leaves the map empty, so it has one entry at most.
  if (found) {
    out.emplace(station, std::move(profile));
  } else if (hw_.demo()) {
    st::PrintProfile simulator;
    simulator.default_config.printer = std::string(kSimulatedPrinter);
    out.emplace(station, std::move(simulator));
  }
  return out;
}

errs::Result<st::PrintProfile> HardwarePrintProfiles::PrintProfile(const ctx::Context& c,
                                                                   const tenant::ID& tenant,
                                                                   const st::StationID& station) {
  // Going through the list gives this method the same scope check and demonstration default; a
  // miss becomes an empty profile.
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
  if (hw_.demo()) {
    bool allowed =
        SimulatedPrinterOnly(accepted.default_config.printer, accepted.default_config.device_media);
    // The default and every document's printer must pass, so a single other printer refuses the
    // whole profile before anything is written.
    for (const auto& [doc, config] : accepted.documents) {
      allowed = allowed && SimulatedPrinterOnly(config.printer, config.device_media);
    }
    if (!allowed) return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Write(op, [&](NetworkHardwareRecord& record) -> errs::Result<st::PrintProfile> {
    KV_TRY(ValidateProfileMedia(op.context(), tenant, accepted, hw_.printers()));
    // Checking the media may take time, so the operation is checked again; one that has ended
    // meanwhile stores nothing.
    KV_TRY(op.Live());
    // The save takes the whole workflow state, so capture, print, flow and devices are handed back
    // as they are and only the profile changes.
    KV_TRY(record.SaveWorkflowState(record.capture(),
                                    LocalPrintProfileRecordOf(tenant, station.String(), accepted),
                                    record.print(), record.flow(), record.devices()));
    // Answers from the record, so the caller sees the profile as stored, not as sent.
    return record.profile()->Profile();
  });
}

errs::Result<domain::printing::StationPrinters> HardwarePrintBench::Bench(
    const ctx::Context& c, const tenant::ID& tenant, const st::StationID& station) {
  if (!tenant.Validate() || tenant.IsPlatform()) {
    return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  }
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Read(
      op,
      [&](const NetworkHardwareRecord& record) -> errs::Result<domain::printing::StationPrinters> {
        bool found = false;
        // The flag is not used further: without a stored profile the bench is read with an empty
        // one.
        KV_ASSIGN_OR_RETURN(st::PrintProfile profile,
                            StoredProfile(record, tenant, station, &found));
        LocalBenchProfile stored(std::move(profile));
        KV_ASSIGN_OR_RETURN(
            domain::printing::StationPrinters bench,
            domain::printing::ReadBench(op.context(), tenant, station, &stored, hw_.printers()));
        // A bench read by an operation that ended in the meantime is dropped and its error
        // returned.
        KV_TRY(op.Live());
        return bench;
      });
}

}  // namespace kalvento::services::localhardware
