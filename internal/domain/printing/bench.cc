#include "internal/domain/printing/bench.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <string>

#include "internal/domain/printing/service.h"

namespace kalvento::domain::printing {

namespace {

constexpr double kPointsPerMM = 72.0 / 25.4;
constexpr double kFloorPt = 6;

// The design size of a kind in points and its smallest type; only the
// patient label has one.
struct Artwork {
  double long_pt = 0;
  double short_pt = 0;
  double smallest_pt = 0;
};

std::optional<Artwork> ArtworkOf(doctype::Type doc) {
  if (doc == doctype::kLabel) return Artwork{.long_pt = 420, .short_pt = 150, .smallest_pt = 7};
  return std::nullopt;
}

double RoundMM(double v) { return std::round(v * 100) / 100; }

std::string PrinterKey(std::string_view name) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

std::string ProblemCodeOf(const errs::Error& failure) {
  if (auto refusal = AsError(failure)) return std::string(refusal->code.String());
  return "print.inventory_unavailable";
}

Inventory InventoryOf(const ctx::Context& ctx, const tenant::ID& tenant, Inventor* inventor,
                      bool configured) {
  if (!configured) return Inventory{};
  if (inventor == nullptr) return Inventory{.configured = true};
  auto listed = inventor->Printers(ctx, tenant);
  if (!listed) return Inventory{.configured = true, .problem = ProblemCodeOf(listed.error())};
  Inventory out = *std::move(listed);
  out.configured = true;
  return out;
}

errs::Result<printing::StationPrinters> BenchOf(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const stations::StationID& station,
                                                Profiles& profiles, Inventory inventory) {
  printing::StationPrinters bench{
      .station = station, .inventory = std::move(inventory), .assignments = {}};
  if (station.IsZero()) return bench;
  auto profile = profiles.PrintProfile(ctx, tenant, station);
  if (!profile) return errs::Fail(profile.error());
  // An unreadable or incomplete list cannot tell a printer is missing.
  std::optional<std::set<std::string>> known;
  if (bench.inventory.reachable && !bench.inventory.partial) {
    known.emplace();
    known->insert("");
    for (const PrinterInfo& p : bench.inventory.printers) known->insert(PrinterKey(p.name));
  }
  for (const doctype::Type kind : doctype::Types()) {
    if (!kind.Canonical()) continue;
    auto plan = PlanJob(profile->default_config, profile->documents,
                        Request{.doc = kind, .station = station});
    if (!plan) continue;
    bench.assignments.push_back({.doc = kind,
                                 .printer = plan->printer,
                                 .known = !known || known->contains(PrinterKey(plan->printer))});
  }
  return bench;
}

}  // namespace

errs::Result<printing::StationPrinters> Service::Bench(const ctx::Context& ctx,
                                                       const tenant::ID& tenant,
                                                       const stations::StationID& station) const {
  Inventory inventory =
      InventoryOf(ctx, tenant, d_.device ? d_.companions.inventor : nullptr, d_.device != nullptr);
  return BenchOf(ctx, tenant, station, *d_.profiles, std::move(inventory));
}

errs::Result<printing::StationPrinters> ReadBench(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  const stations::StationID& station,
                                                  Profiles* profiles, Inventor* inventor) {
  if (auto valid = tenant.Validate(); !valid) return errs::Fail(valid.error());
  if (!station.IsZero() && !profiles) {
    return errs::Fail(errs::New("printing: bench needs the workstation assignment"));
  }
  Inventory inventory = InventoryOf(ctx, tenant, inventor, inventor != nullptr);
  if (station.IsZero()) {
    return printing::StationPrinters{.station = station, .inventory = std::move(inventory)};
  }
  return BenchOf(ctx, tenant, station, *profiles, std::move(inventory));
}

std::optional<Legibility> LegibilityOf(doctype::Type doc, stations::PaperSize paper,
                                       stations::PrintScale scale) {
  const stations::Millimetres mm = stations::PaperMillimetres(paper);
  if (!mm.ok) return std::nullopt;
  return LegibilityForDimensions(doc, scale, mm.width, mm.height);
}

std::optional<Legibility> LegibilityForDimensions(doctype::Type doc, stations::PrintScale scale,
                                                  double width_mm, double height_mm) {
  const std::optional<Artwork> art = ArtworkOf(doc);
  if (!art || !(width_mm > 0) || !(height_mm > 0) || !std::isfinite(width_mm) ||
      !std::isfinite(height_mm)) {
    return std::nullopt;
  }
  const double w = width_mm * kPointsPerMM;
  const double h = height_mm * kPointsPerMM;
  // Short side against short side, long against long: orientation does not
  // matter.
  const double actual = std::min(std::min(w, h) / art->short_pt, std::max(w, h) / art->long_pt);
  Legibility out{.fits_at_actual_size = actual >= 1,
                 .document_width_mm = RoundMM(art->long_pt / kPointsPerMM),
                 .document_height_mm = RoundMM(art->short_pt / kPointsPerMM),
                 .paper_width_mm = width_mm,
                 .paper_height_mm = height_mm,
                 .floor_pt = kFloorPt};
  switch (scale) {
    case stations::PrintScale::kPrinterDefault:
      out.driver_decides = true;
      return out;
    case stations::PrintScale::kNoScale:
      out.factor = 1;
      break;
    case stations::PrintScale::kFit:
      out.factor = actual;
      break;
    case stations::PrintScale::kShrink:
      out.factor = std::min(actual, 1.0);
      break;
  }
  if (out.factor == 0) return std::nullopt;  // a scaling outside the table
  out.smallest_type_pt = art->smallest_pt * out.factor;
  out.legible = out.smallest_type_pt >= kFloorPt;
  return out;
}

}  // namespace kalvento::domain::printing
