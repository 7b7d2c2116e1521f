#include "internal/services/localhardware/print_profile.h"

#include "internal/domain/printing/error.h"
#include "internal/domain/stations/station_id.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/networksetup/networksetup.h"

namespace kalvento::services::localhardware {

namespace st = domain::stations;

errs::Result<st::PrintConfig> LocalPrintConfigRecord::Config() const {
  auto paper_code = st::ParsePaperSize(paper);
  auto scale_code = st::ParsePrintScale(scale);
  auto orientation_code = st::ParsePrintOrientation(orientation);
  if (!paper_code || !scale_code || !orientation_code) return errs::Fail(keyvault::kErrKeyInvalid);
  return st::PrintConfig{.device_media = device_media,
                         .printer = printer,
                         .paper = *paper_code,
                         .scale = *scale_code,
                         .orientation = *orientation_code};
}

errs::Result<st::PrintProfile> LocalPrintProfileRecord::Profile() const {
  auto parsed = networksetup::ParseServerTenant(tenant);
  if (!parsed || parsed->IsPlatform() || !st::ParseStationID(station)) {
    return errs::Fail(keyvault::kErrKeyInvalid);
  }
  st::PrintProfile out;
  KV_ASSIGN_OR_RETURN(out.default_config, default_config.Config());
  for (const auto& [key, config] : documents) {
    auto doc = st::ParseDocument(key);
    if (!doc) return errs::Fail(keyvault::kErrKeyInvalid);
    KV_ASSIGN_OR_RETURN(out.documents[*doc], config.Config());
  }
  auto accepted = st::AcceptPrintProfile(station, out);
  if (!accepted) return errs::Fail(keyvault::kErrKeyInvalid);
  return std::move(*accepted);
}

namespace {

LocalPrintConfigRecord ConfigRecordOf(const st::PrintConfig& config) {
  return LocalPrintConfigRecord{.device_media = config.device_media,
                                .printer = config.printer,
                                .paper = std::string(st::String(config.paper)),
                                .scale = std::string(st::String(config.scale)),
                                .orientation = std::string(st::String(config.orientation))};
}

}  // namespace

LocalPrintProfileRecord LocalPrintProfileRecordOf(const tenant::ID& tenant,
                                                  std::string_view station,
                                                  const st::PrintProfile& profile) {
  LocalPrintProfileRecord out{.tenant = tenant.String(),
                              .station = std::string(station),
                              .default_config = ConfigRecordOf(profile.default_config)};
  for (const auto& [doc, config] : profile.documents) {
    out.documents[std::string(st::String(doc))] = ConfigRecordOf(config);
  }
  return out;
}

bool SameProfile(const std::optional<LocalPrintProfileRecord>& a,
                 const std::optional<LocalPrintProfileRecord>& b) {
  if (!a || !b) return !a && !b;
  return a->tenant == b->tenant && a->station == b->station &&
         a->default_config == b->default_config && a->documents == b->documents;
}

errs::Result<void> LocalPrintProfileScope(std::string_view tenant, std::string_view station) {
  auto parsed = tenant::ParseScope(tenant);
  if (!parsed || parsed->IsPlatform() || station.empty()) {
    return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  }
  return {};
}

errs::Result<void> ValidateProfileMedia(const ctx::Context& c, const tenant::ID& tenant,
                                        const st::PrintProfile& profile,
                                        domain::printing::Inventor* printers) {
  std::vector<const st::PrintConfig*> configs = {&profile.default_config};
  for (const auto& [doc, config] : profile.documents) configs.push_back(&config);
  std::optional<domain::printing::Inventory> inventory;
  for (const st::PrintConfig* config : configs) {
    if (config->device_media.empty()) continue;
    if (!inventory) {
      if (printers == nullptr) {
        inventory.emplace();
      } else {
        KV_ASSIGN_OR_RETURN(inventory, printers->Printers(c, tenant));
      }
    }
    bool offered = false;
    if (inventory->reachable && !inventory->simulated) {
      for (const domain::printing::PrinterInfo& printer : inventory->printers) {
        if (printer.name != config->printer || !printer.capabilities) continue;
        for (const domain::printing::PrinterMedia& media : printer.capabilities->media) {
          if (media.name == config->device_media && media.HasSize()) offered = true;
        }
      }
    }
    if (!offered) {
      auto fault = std::make_shared<domain::printing::Error>();
      fault->code = "print.paper_unavailable";
      fault->media_selection = domain::printing::MediaSelection{.printer = config->printer,
                                                                .media = config->device_media};
      return errs::Fail(errs::Error(std::move(fault)));
    }
  }
  return {};
}

const jsonx::FieldTable& LocalPrintConfigRecord::JsonFields() {
  static const jsonx::Fields<LocalPrintConfigRecord> fields{
      jsonx::Field<&LocalPrintConfigRecord::device_media>("deviceMedia", jsonx::kOmitEmpty),
      jsonx::Field<&LocalPrintConfigRecord::printer>("printer"),
      jsonx::Field<&LocalPrintConfigRecord::legacy_copies>("copies", jsonx::kOmitEmpty),
      jsonx::Field<&LocalPrintConfigRecord::paper>("paper"),
      jsonx::Field<&LocalPrintConfigRecord::scale>("scale"),
      jsonx::Field<&LocalPrintConfigRecord::orientation>("orientation"),
  };
  return fields;
}

const jsonx::FieldTable& LocalPrintProfileRecord::JsonFields() {
  static const jsonx::Fields<LocalPrintProfileRecord> fields{
      jsonx::Field<&LocalPrintProfileRecord::tenant>("tenant"),
      jsonx::Field<&LocalPrintProfileRecord::station>("station"),
      jsonx::Field<&LocalPrintProfileRecord::default_config>("default"),
      jsonx::Field<&LocalPrintProfileRecord::documents>("documents", jsonx::kOmitEmpty),
  };
  return fields;
}

}  // namespace kalvento::services::localhardware
