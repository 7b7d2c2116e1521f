#pragma once

// The showroom presentation of the program: whether it was asked for, and
// whether a pharmacy may be switched to it. The switch labels everything
// the installation shows as sample data, so it is refused for a pharmacy
// that already holds real records. Nothing is stored here; the settings
// writer the caller hands in stores the demonstration values.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/kernel/config/config.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::showcase {

// The variable through which the operator asks for the showroom (read by
// config::ShowcaseRequested).
inline constexpr std::string_view kVariable = config::kShowcaseVariable;

// The reason words of a Decision.
inline constexpr std::string_view kReasonNotRequested = "not_requested";
inline constexpr std::string_view kReasonRequested = "requested";
inline constexpr std::string_view kReasonRealDataPresent = "real_data_present";
inline constexpr std::string_view kReasonEvidenceUnavailable = "evidence_unavailable";
inline constexpr std::string_view kReasonOverridesNotStored = "overrides_not_stored";

// How many records of one kind a pharmacy holds.
using Counter =
    std::function<errs::Result<std::int64_t>(const ctx::Context& ctx, const tenant::ID& tenant)>;

// One kind of real record, named by its German word for the log
// ("Protokolle", "Defektur-Ansätze", "Konten").
struct Source {
  std::string name;
  // May be empty: such a source can give no evidence and blocks the switch.
  Counter count{};
};

// The outcome of Apply.
struct Decision {
  bool active = false;
  std::string reason_word;
  // The German operator text of a refusal; empty when active or not
  // requested.
  std::string message;
};

// What HasRealData found.
struct Evidence {
  bool found = false;
  // The source that counted records, or the one that could not count; empty
  // when every source counted none.
  std::string source;
  errs::Error err{};
};

// Asks the sources in order and stops at the first that counts a record or
// cannot count (a source without a counter: `showcase: evidence source %q has
// no counter`; a failing counter: `showcase: cannot count %s: %w`). Later
// sources are not asked. An empty list finds nothing.
Evidence HasRealData(const ctx::Context& ctx, const tenant::ID& tenant,
                     std::span<const Source> sources);

// Found real data: inactive, "real_data_present" with the operator text;
// otherwise active, "requested".
Decision Decide(bool found);

// Stores the demonstration values of one pharmacy.
using SettingsWriter =
    std::function<errs::Result<void>(const ctx::Context& ctx, const tenant::ID& tenant)>;

// What Apply decided, and the error of the two "overrides_not_stored"
// outcomes (the writer's own failure unchanged when it failed).
struct Applied {
  Decision decision;
  errs::Error err{};
};

// Decides the showroom for one pharmacy and switches its settings when the
// mode was requested and the pharmacy holds no real data; every outcome is
// written to the log (the process's default logger when none is given) in
// German with the attributes "env", "quelle", "fehler" and "mandant". A
// missing or failing counter never switches the mode on. Overrides stored at
// an earlier start are never taken back.
Applied Apply(const ctx::Context& ctx, const config::Lookup& lookup, const tenant::ID& tenant,
              std::span<const Source> sources, const SettingsWriter& writer,
              std::optional<logx::Logger> logger = std::nullopt);

}  // namespace kalvento::showcase
