#include <string>
#include <utility>

#include "internal/domain/printing/service.h"
#include "internal/domain/stations/vocabulary.h"

namespace kalvento::domain::printing {

namespace {

bool BlankText(std::string_view s) {
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// The kind's configuration without the per-document print table: a test
// page shows what the profile says, allowed or not.
stations::PrintConfig TestConfig(const stations::PrintProfile& profile, doctype::Type doc) {
  const stations::PrintConfig& def = profile.default_config;
  stations::PrintConfig entry;
  if (auto it = profile.documents.find(StationDocumentOf(doc)); it != profile.documents.end()) {
    entry = it->second;
  }
  stations::PrintConfig out = entry;
  if (out.printer.empty()) out.printer = def.printer;
  if (entry.device_media.empty() && entry.paper == stations::PaperSize::kNone &&
      out.printer == def.printer) {
    out.device_media = def.device_media;
  }
  if (out.paper == stations::PaperSize::kNone) out.paper = def.paper;
  if (out.scale == stations::PrintScale::kPrinterDefault) out.scale = def.scale;
  if (out.orientation == stations::PrintOrientation::kAuto) out.orientation = def.orientation;
  return out;
}

}  // namespace

errs::Result<Document> Service::Specimen(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view key, const Intent& intent) const {
  if (intent.print_requested && intent.safe) {
    return errs::Fail(Refuse("request.method_not_allowed", doctype::Type(0)));
  }
  // A specimen is only ever shown, never sent to a printer.
  if (intent.print_requested) {
    return errs::Fail(Refuse("document.unsupported_type", doctype::Type(0)));
  }
  if (!d_.specimens) return errs::Fail(Refuse("internal.not_implemented", doctype::Type(0)));
  return d_.specimens->Specimen(ctx, tenant, key);
}

std::unique_ptr<printing::TestPrinter> Service::TestPrinter(const date::time_zone* zone,
                                                            TestPageFunc pages) const {
  return std::make_unique<printing::TestPrinter>(d_.profiles, d_.device, d_.companions.dispatcher,
                                                 d_.clock, d_.test_mode, zone, std::move(pages),
                                                 d_.owner);
}

TestPrinter::TestPrinter(printing::Profiles* profiles, printing::Device* device,
                         Dispatcher* dispatcher, clock::NowFunc clock, TestModeFunc simulated,
                         const date::time_zone* zone, TestPageFunc pages,
                         std::shared_ptr<const void> owner)
    : profiles_(profiles),
      device_(device),
      dispatcher_(dispatcher),
      clock_(std::move(clock)),
      simulated_(std::move(simulated)),
      zone_(zone),
      pages_(std::move(pages)),
      owner_(std::move(owner)) {
  // A page dated in no zone would silently show another day.
  if (zone_ == nullptr) throw errs::Panic("printing: a test printer needs the pharmacy time zone");
  if (!pages_) throw errs::Panic("printing: a test printer needs the test pages");
}

errs::Result<Outcome> TestPrinter::Test(const ctx::Context& ctx, const tenant::ID& tenant,
                                        const stations::StationID& station, doctype::Type doc,
                                        const Intent& intent) {
  KV_ASSIGN_OR_RETURN(const Delivery delivery, DecideDelivery(intent));
  if (!tenant.Validate() || tenant.IsPlatform() || station.IsZero()) {
    return errs::Fail(Refuse("print.station_unknown", doc));
  }
  if (!doc.Canonical()) return errs::Fail(Refuse("document.unsupported_type", doc));
  if (!profiles_ || !clock_ || !simulated_) {
    return errs::Fail(Refuse("internal.not_implemented", doc));
  }
  // One test page on its way at a time; a second caller is told at once.
  if (!mu_.TryLock()) return errs::Fail(Refuse("print.pending", doc));
  auto outcome = TestHeld(ctx, tenant, station, doc, delivery);
  mu_.Unlock();
  return outcome;
}

errs::Result<Outcome> TestPrinter::TestHeld(const ctx::Context& ctx, const tenant::ID& tenant,
                                            const stations::StationID& station, doctype::Type doc,
                                            Delivery delivery) {
  KV_ASSIGN_OR_RETURN(const stations::PrintProfile profile,
                      profiles_->PrintProfile(ctx, tenant, station));
  const stations::PrintConfig config = TestConfig(profile, doc);
  const Plan plan{.device_media = config.device_media,
                  .order = "",
                  .doc = doc,
                  .printer = config.printer,
                  .copies = 1,
                  .paper = config.paper,
                  .scale = config.scale,
                  .orientation = config.orientation,
                  .blank = false};
  auto page = pages_(doc, clock_(), zone_);
  if (!page) return errs::Fail(Refuse("internal.not_implemented", doc));
  Outcome outcome{.delivery = delivery,
                  .plan = plan,
                  .document = {.name = "[TEST]-" + std::string(doc.String()) + ".pdf",
                               .format = "application/pdf",
                               .bytes = *std::move(page)}};
  if (delivery == Delivery::kDocument) return outcome;
  KV_ASSIGN_OR_RETURN(const bool simulated, simulated_(ctx, tenant));
  if (simulated) {
    outcome.simulated = true;
    return outcome;
  }
  if (!device_ || BlankText(plan.printer)) {
    return errs::Fail(Refuse("print.agent_not_configured", doc));
  }
  const DeviceJob job = JobOf(tenant, plan, outcome.document);
  auto answer = DispatchTo(ctx, *device_, dispatcher_, job);
  if (!answer) {
    if (AsError(answer.error())) return errs::Fail(answer.error());
    return errs::Fail(
        errs::Join({Refuse(DeviceCode(answer.error()), doctype::Type(0)), answer.error()}));
  }
  outcome.simulated = answer->simulated;
  outcome.printed = answer->printed;
  outcome.deduplicated = answer->deduplicated;
  outcome.pending = answer->pending || (!answer->printed && !answer->deduplicated);
  return outcome;
}

}  // namespace kalvento::domain::printing
