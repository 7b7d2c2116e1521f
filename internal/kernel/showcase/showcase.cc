#include "internal/kernel/showcase/showcase.h"

#include <string>
#include <utility>

namespace kalvento::showcase {
namespace {

constexpr std::string_view kRealDataMessage =
    "KALVENTO_SHOWCASE_MODE ist gesetzt, aber dieser Mandant enthält echte Daten (Protokolle, "
    "Defektur-Ansätze oder Konten). Der Showroom-Modus bleibt aus, damit ein Livebetrieb nicht "
    "als Demo etikettiert wird.";
constexpr std::string_view kEvidenceMessage =
    "KALVENTO_SHOWCASE_MODE ist gesetzt, aber ob dieser Mandant echte Daten enthält, lässt sich "
    "nicht feststellen. Der Showroom-Modus bleibt aus.";
constexpr std::string_view kNoWriterMessage =
    "KALVENTO_SHOWCASE_MODE ist gesetzt, aber die Einstellungen sind nicht schreibbar. Der "
    "Showroom-Modus bleibt aus.";
constexpr std::string_view kWriterFailedMessage =
    "KALVENTO_SHOWCASE_MODE ist gesetzt, aber die Demo-Einstellungen konnten nicht gespeichert "
    "werden. Der Showroom-Modus bleibt aus.";

// The dashes of the log lines are em dashes (U+2014).
constexpr std::string_view kNotRequestedLine =
    "showcase: KALVENTO_SHOWCASE_MODE ist nicht gesetzt \u2014 normaler Betrieb";
constexpr std::string_view kActiveLine = "showcase: aktiv \u2014 alle Daten sind Rerizazodaten";
constexpr std::string_view kRefusalPrefix = "showcase: NICHT aktiviert \u2014 ";

Decision Refused(std::string_view reason, std::string_view message) {
  return Decision{false, std::string(reason), std::string(message)};
}

std::string RefusalLine(const Decision& decision) {
  return std::string(kRefusalPrefix) + decision.message;
}

}  // namespace

Evidence HasRealData(const ctx::Context& ctx, const tenant::ID& tenant,
                     std::span<const Source> sources) {
  for (const Source& source : sources) {
    if (!source.count) {
      return {false, source.name,
              errs::Errorf("showcase: evidence source %q has no counter", source.name)};
    }
    auto count = source.count(ctx, tenant);
    if (!count) {
      return {false, source.name,
              errs::Errorf("showcase: cannot count %s: %w", source.name, count.error())};
    }
    if (*count > 0) return {true, source.name, {}};
  }
  return {};
}

Decision Decide(bool found) {
  if (found) return Refused(kReasonRealDataPresent, kRealDataMessage);
  return Decision{true, std::string(kReasonRequested), ""};
}

Applied Apply(const ctx::Context& ctx, const config::Lookup& lookup, const tenant::ID& tenant,
              std::span<const Source> sources, const SettingsWriter& writer,
              std::optional<logx::Logger> logger) {
  const logx::Logger log = logger ? std::move(*logger) : logx::Default();
  if (!config::ShowcaseRequested(lookup)) {
    log.Log(ctx, logx::Level::kDebug, kNotRequestedLine);
    return {Decision{false, std::string(kReasonNotRequested), ""}};
  }
  const Evidence evidence = HasRealData(ctx, tenant, sources);
  if (evidence.err) {
    Decision decision = Refused(kReasonEvidenceUnavailable, kEvidenceMessage);
    log.Log(ctx, logx::Level::kWarn, RefusalLine(decision), "env", kVariable, "quelle",
            evidence.source, "fehler", evidence.err);
    return {std::move(decision)};
  }
  Decision decision = Decide(evidence.found);
  if (!decision.active) {
    log.Log(ctx, logx::Level::kWarn, RefusalLine(decision), "env", kVariable, "quelle",
            evidence.source);
    return {std::move(decision)};
  }
  if (!writer) {
    decision = Refused(kReasonOverridesNotStored, kNoWriterMessage);
    log.Log(ctx, logx::Level::kError, RefusalLine(decision));
    return {std::move(decision),
            errs::Errorf("showcase: %s is set but no settings writer was wired", kVariable)};
  }
  if (auto written = writer(ctx, tenant); !written) {
    decision = Refused(kReasonOverridesNotStored, kWriterFailedMessage);
    log.Log(ctx, logx::Level::kError, RefusalLine(decision), "fehler", written.error());
    return {std::move(decision), written.error()};
  }
  log.Log(ctx, logx::Level::kInfo, kActiveLine, "env", kVariable, "mandant", tenant.String());
  return {std::move(decision)};
}

}  // namespace kalvento::showcase
