/*
 * Decides at start whether the showroom applies to the configured pharmacy. ApplyShowcase returns
 * early when the mode is off or the pharmacy does not parse; otherwise it hands the evidence
 * sources, a settings writer and the logger to the showroom rules and translates their decision
 * into the outcome. The sources are callbacks over repositories, so nothing is counted until the
 * rules call them.
 */
#include "internal/services/showroom/showcase.h"

#include <optional>
#include <utility>

#include "internal/domain/settings/service.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/settings/account_count.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/weighing/repository.h"

namespace kalvento::showroom {

using repository::settings::CountAccounts;
namespace {

constexpr std::string_view kNoPharmacyLine =
    "showcase: NICHT aktiviert \u2014 KALVENTO_SHOWCASE_MODE ist gesetzt, aber KALVENTO_PHARMACY "
    "nennt keinen g\u00fcltigen Mandanten";

}  // namespace

std::vector<showcase::Source> EvidenceOf(std::shared_ptr<store::Store> st) {
  // The callbacks below capture these shared pointers by value, so each repository lives as long
  // as its source.
  auto protocols = std::make_shared<repository::weighing::Repository>(*st);
  auto batches = std::make_shared<repository::batches::Repository>(*st);
  // Counted once at start, so nothing is kept with the read cache's copies.
  auto settings = std::make_shared<repository::settings::Repository>(*st);
  return {
      {"Protokolle",
       [protocols](const ctx::Context& c, const tenant::ID& t) -> errs::Result<std::int64_t> {
         // A failed read is passed on as an error and never becomes a count of 0, which would look
         // like a pharmacy without data.
         KV_ASSIGN_OR_RETURN(const auto records, protocols->List(c, t, 1));
         return static_cast<std::int64_t>(records.size());
       }},
      {"Defektur-Ans\u00e4tze",
       [batches](const ctx::Context& c, const tenant::ID& t) -> errs::Result<std::int64_t> {
         KV_ASSIGN_OR_RETURN(const auto runs, batches->List(c, t));
         return static_cast<std::int64_t>(runs.size());
       }},
      {"Konten", [settings](const ctx::Context& c,
                            const tenant::ID& t) { return CountAccounts(c, *settings, t); }},
  };
}

ShowcaseOutcome ApplyShowcase(const ctx::Context& c, std::shared_ptr<store::Store> st,
                              std::shared_ptr<domain::settings::Service> settings,
                              const logx::Logger& log, const config::Config& config) {
  if (!config.showcase_mode) {
    return {.applied = false, .reason = std::string(showcase::kReasonNotRequested), .detail = {}};
  }
  // Checked before the store is touched, since evidence can only be counted for a definite tenant.
  auto pharmacy = tenant::Parse(config.integrations.pharmacy);
  if (!pharmacy) {
    log.Warn(kNoPharmacyLine);
    return {.applied = false,
            .reason = std::string(showcase::kReasonEvidenceUnavailable),
            .detail = {}};
  }
  // Stays empty without a settings service, which tells the rules that nothing can be stored.
  showcase::SettingsWriter writer;
  if (settings != nullptr) {
    writer = [settings](const ctx::Context& wc, const tenant::ID& t) -> errs::Result<void> {
      KV_TRY(settings->EnableShowcase(wc, t));
      return {};
    };
  }
  // The configuration has established the request already.
  const config::Lookup requested = [](std::string_view name) -> std::optional<std::string> {
    // Answers "1" for the showroom variable and nothing for other names, so the rules see the
    // request without reading the environment again.
    if (name == showcase::kVariable) return "1";
    return std::nullopt;
  };
  const std::vector<showcase::Source> sources = EvidenceOf(std::move(st));
  const showcase::Applied applied = showcase::Apply(c, requested, *pharmacy, sources, writer, log);
  // A failed write is logged and not returned; the outcome below is still filled from the
  // decision.
  if (applied.err) {
    log.Error("showcase: die Demo-Einstellungen konnten nicht gespeichert werden", "fehler",
              applied.err.Message());
  }
  return {.applied = applied.decision.active,
          .reason = applied.decision.reason_word,
          .detail = applied.decision.message};
}

}  // namespace kalvento::showroom
