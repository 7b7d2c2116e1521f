#include "internal/domain/stations/print_profile.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "internal/domain/stations/errors.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::stations {
namespace {

// The scaling a document uses when a paper is set without scaling, and the
// only papers it allows (empty: any).
struct DocumentPrint {
  PrintScale scale = PrintScale::kPrinterDefault;
  std::vector<PaperSize> papers{};
};

DocumentPrint RuleOf(Document doc) {
  switch (doc) {
    case Document::kLabel:
      return {PrintScale::kFit,
              {PaperSize::kLabel36x89, PaperSize::kLabel59x102, PaperSize::kLabel104x159}};
    case Document::kInvoice:
    case Document::kDhl:
    case Document::kOrderConfirmation:
      return {PrintScale::kFit, {}};
    case Document::kProtocol:
    case Document::kPrescription:
      break;
  }
  return {};
}

bool Allowed(const DocumentPrint& rule, PaperSize paper) {
  return rule.papers.empty() ||
         std::find(rule.papers.begin(), rule.papers.end(), paper) != rule.papers.end();
}

bool HasBreakingCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Rune r = utf8::DecodeRune(text.substr(i));
    i += r.size;
    if (r.value < 0x20 || r.value == 0x7F || r.value == 0x2028 || r.value == 0x2029) return true;
  }
  return false;
}

std::string Decimal(auto value) { return std::to_string(static_cast<int>(value)); }

errs::Result<void> CheckConfig(const PrintConfig& c) {
  if (c.device_media.size() > kMaxDeviceMediaBytes) {
    return errs::Fail(TooLong("paper", c.device_media, kMaxDeviceMediaBytes));
  }
  if ((!c.device_media.empty() && c.printer.empty()) || HasBreakingCharacter(c.device_media)) {
    return errs::Fail(Malformed("paper", c.device_media));
  }
  if (c.printer.size() > kMaxPrinterBytes) {
    return errs::Fail(TooLong("printer", c.printer, kMaxPrinterBytes));
  }
  if (HasBreakingCharacter(c.printer)) return errs::Fail(Malformed("printer", c.printer));
  if (!Known(c.paper)) return errs::Fail(Malformed("paper", Decimal(c.paper)));
  if (!Known(c.scale)) return errs::Fail(Malformed("scale", Decimal(c.scale)));
  if (!Known(c.orientation)) return errs::Fail(Malformed("orientation", Decimal(c.orientation)));
  return {};
}

bool InTable(std::span<const Station> table, const StationID& station) {
  return std::any_of(table.begin(), table.end(), [&](const Station& s) { return s.id == station; });
}

}  // namespace

std::vector<PaperSize> AllowedPapers(Document doc) { return RuleOf(doc).papers; }

errs::Result<PrintProfile> AcceptPrintProfile(std::string_view station,
                                              const PrintProfile& profile) {
  if (station.empty()) return errs::Fail(Required("id"));
  KV_TRY(CheckConfig(profile.default_config));
  for (const auto& [doc, config] : profile.documents) {
    if (!Known(doc)) return errs::Fail(Malformed("document", Decimal(doc)));
    KV_TRY(CheckConfig(config));
    if (config.paper != PaperSize::kNone && !Allowed(RuleOf(doc), config.paper)) {
      // The identifier is shown as given; a text that is no identifier
      // cannot reach a stored profile anyway.
      auto id = ParseStationID(station);
      return errs::Fail(
          StationFault("station.print_setting_enforced", id ? *id : StationID(), doc));
    }
  }
  return profile;
}

PrintConfig ResolvePrintConfig(const PrintProfile& profile, Document doc) {
  const PrintConfig& def = profile.default_config;
  PrintConfig entry;
  if (auto it = profile.documents.find(doc); it != profile.documents.end()) entry = it->second;
  PrintConfig out;
  out.printer = entry.printer.empty() ? def.printer : entry.printer;
  out.device_media = entry.device_media;
  if (entry.device_media.empty() && entry.paper == PaperSize::kNone && out.printer == def.printer) {
    out.device_media = def.device_media;
  }
  out.paper = entry.paper != PaperSize::kNone ? entry.paper : def.paper;
  out.scale = entry.scale != PrintScale::kPrinterDefault ? entry.scale : def.scale;
  out.orientation =
      entry.orientation != PrintOrientation::kAuto ? entry.orientation : def.orientation;
  const DocumentPrint rule = RuleOf(doc);
  if (out.paper != PaperSize::kNone && out.scale == PrintScale::kPrinterDefault) {
    out.scale = rule.scale;
  }
  if (out.paper != PaperSize::kNone && !Allowed(rule, out.paper)) out.paper = PaperSize::kNone;
  return out;
}

PrintProfiles::PrintProfiles(std::shared_ptr<PrintProfileRepository> profiles,
                             std::shared_ptr<Repository> stations)
    : profiles_(std::move(profiles)), stations_(std::move(stations)) {}

errs::Result<std::vector<Station>> PrintProfiles::Table(const ctx::Context& ctx,
                                                        const tenant::ID& tenant) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("stations: print assignment: %w", valid.error()));
  }
  return stations_->List(ctx, tenant);
}

errs::Result<std::unordered_map<StationID, PrintProfile>> PrintProfiles::List(
    const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const std::vector<Station> table, Table(ctx, tenant));
  KV_ASSIGN_OR_RETURN(auto stored, profiles_->PrintProfiles(ctx, tenant));
  std::unordered_map<StationID, PrintProfile> out;
  for (auto& [id, profile] : stored) {
    if (InTable(table, id)) out.emplace(id, std::move(profile));
  }
  return out;
}

errs::Result<PrintProfile> PrintProfiles::Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                               const StationID& station,
                                               const PrintProfile& profile) {
  KV_ASSIGN_OR_RETURN(const std::vector<Station> table, Table(ctx, tenant));
  if (!InTable(table, station)) return errs::Fail(StationFault("print.station_unknown", station));
  KV_ASSIGN_OR_RETURN(PrintProfile accepted, AcceptPrintProfile(station.String(), profile));
  KV_TRY(profiles_->SavePrintProfile(ctx, tenant, station, accepted));
  return accepted;
}

errs::Result<PrintConfig> PrintProfiles::Resolve(const ctx::Context& ctx, const tenant::ID& tenant,
                                                 const StationID& station, Document doc) {
  KV_ASSIGN_OR_RETURN(const std::vector<Station> table, Table(ctx, tenant));
  if (!InTable(table, station)) return errs::Fail(StationFault("print.station_unknown", station));
  KV_ASSIGN_OR_RETURN(auto stored, profiles_->PrintProfiles(ctx, tenant));
  const auto it = stored.find(station);
  return ResolvePrintConfig(it == stored.end() ? PrintProfile{} : it->second, doc);
}

errs::Result<PrintProfile> PrintProfiles::StationProfile(const ctx::Context& ctx,
                                                         const tenant::ID& tenant,
                                                         const StationID& station) {
  KV_ASSIGN_OR_RETURN(const std::vector<Station> table, Table(ctx, tenant));
  if (!InTable(table, station)) return errs::Fail(StationFault("print.station_unknown", station));
  KV_ASSIGN_OR_RETURN(auto stored, profiles_->PrintProfiles(ctx, tenant));
  const auto it = stored.find(station);
  return it == stored.end() ? PrintProfile{} : it->second;
}

errs::Result<PrintProfile> PrintProfiles::Profile(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  const StationID& station) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("stations: print assignment: %w", valid.error()));
  }
  KV_ASSIGN_OR_RETURN(auto stored, profiles_->PrintProfiles(ctx, tenant));
  const auto it = stored.find(station);
  return it == stored.end() ? PrintProfile{} : it->second;
}

}  // namespace kalvento::domain::stations
