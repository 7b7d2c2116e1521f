// The typed readers: single values picked out of the stored document, each
// with its own default, bounds and fallback.

#include <cmath>
#include <map>

#include "internal/domain/settings/scalars.h"
#include "internal/domain/settings/settings.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/repository/settings/internal.h"
#include "internal/repository/settings/repository.h"

namespace kalvento::repository::settings {

namespace {

using Members = std::map<std::string, jsonx::Raw>;
using Found = std::optional<std::string>;
using std::chrono::hours;
using std::chrono::minutes;

std::string_view Trim(std::string_view text) { return textfold::TrimSpace(text); }

// Opens one level only: each member's value stays raw text until a lookup steps into it. The test
// for the brace comes first, so null and other non-objects are turned down however Decode would
// treat them.
std::optional<Members> ObjectMembers(std::string_view raw) {
  Members m;
  if (!Trim(raw).starts_with('{') || !jsonx::Decode(raw, m)) return std::nullopt;
  return m;
}

// A JSON true or false; nullopt for anything else.
std::optional<bool> BoolOf(const Found& raw) {
  if (!raw) return std::nullopt;
  // The quoted string "true" matches neither word, so it counts as unset and the caller's default
  // applies.
  const std::string_view v = Trim(*raw);
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}

std::optional<double> NumberOf(const Found& raw) {
  return raw ? domain::settings::Number(*raw) : std::nullopt;
}

// A JSON string, trimmed; empty for anything else.
std::string TextOf(const Found& raw) {
  if (!raw) return "";
  auto v = jsonx::Parse(*raw);
  // A number is not converted: a stored 123 gives the empty text, while " abc " gives abc.
  return v && v->is_string() ? std::string(Trim(v->text())) : "";
}

// The stored document's lookups; without a document every member is
// absent.
class View {
 public:
  // Made from Body's answer.
  View(std::optional<std::string> document)  // NOLINT(google-explicit-constructor)
      : document_(std::move(document)) {}
  // An absent member is a success without a value. An error means that the stored document itself
  // is not a JSON object.
  errs::Result<Found> At(std::initializer_list<std::string_view> keys) const {
    if (!document_) return Found();
    return Lookup(*document_, std::vector<std::string_view>(keys));
  }

 private:
  std::optional<std::string> document_;
};

// The percentage as a tolerance, or the default when it is refused.
domain::weighing::Tolerance PercentTolerance(double percent) {
  auto t = domain::weighing::ParseTolerancePercent(percent);
  return t ? *t : domain::weighing::DefaultPercentTolerance();
}

// Whole days as a duration; nullopt beyond what a duration can hold.
std::optional<std::chrono::nanoseconds> WholeDays(double days) {
  // Cuts toward zero, so 7.9 gives 7 days and 0.5 gives 0. Zero and negative results are passed
  // on, and the caller has to refuse them.
  const double whole = std::trunc(days);
  // 100000 days are 8.64e18 nanoseconds, just under the signed 64-bit limit of about 9.22e18, so
  // the conversion below cannot overflow.
  if (std::fabs(whole) > 100000) return std::nullopt;
  return std::chrono::hours(static_cast<std::int64_t>(whole) * 24);
}

}  // namespace

// Walks down one key per round. For the keys cannabis and weighTolerancePercent and the document
// {"cannabis":{"weighTolerancePercent":5}}, the first round opens the cannabis object and the
// second returns the text 5. An empty key list finds nothing.
errs::Result<std::optional<std::string>> Lookup(std::string_view document,
                                                const std::vector<std::string_view>& keys) {
  auto current = ObjectMembers(document);
  if (!current) {
    // ObjectMembers does not say why it gave up, so the text is decoded again to get the decoder's
    // own error. If that succeeds, the text was JSON of another kind and gets a message of its
    // own.
    Members probe;
    auto decoded = jsonx::Decode(document, probe);
    return errs::Fail(apperr::Internal(
        apperr::New("validation.malformed")
            .Wrap(decoded ? errs::New("settings: the document is not a JSON object")
                          : decoded.error())));
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto it = current->find(std::string(keys[i]));
    if (it == current->end()) return Found();
    const std::string_view value = Trim(it->second.text);
    if (value == "null") return Found();
    // The last value is returned as stored, not trimmed or decoded; the helpers such as BoolOf and
    // TextOf do that.
    if (i + 1 == keys.size()) return Found(it->second.text);
    current = ObjectMembers(value);
    if (!current) return Found();
  }
  return Found();
}

// Avoids showing the zip twice: zip 12345 with city Berlin gives "12345 Berlin", and a city
// already stored as "12345 Berlin" stays as it is. With only one of the two, that one stands
// alone.
std::string Letterhead::Place() const {
  const std::string c(Trim(city));
  if (!zip.empty() && !c.empty() && !c.starts_with(zip)) return zip + " " + c;
  return c.empty() ? zip : c;
}

errs::Result<domain::weighing::Tolerance> Repository::WeighingTolerance(const ctx::Context& ctx,
                                                                        const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found percent, view.At({"cannabis", "weighTolerancePercent"}));
  // A numeric percentage decides alone: if it is refused as a tolerance, the default applies and
  // the grams are not looked at.
  if (auto p = NumberOf(percent)) return PercentTolerance(*p);
  KV_ASSIGN_OR_RETURN(Found grams, view.At({"cannabis", "weighToleranceGrams"}));
  // Both bounds are included. Grams outside them are ignored, and the converted percentage still
  // has to pass the same check as a stored one.
  if (auto g = NumberOf(grams); g && *g >= 0.001 && *g <= 5) {
    return PercentTolerance(domain::weighing::PercentFromLegacyGrams(*g));
  }
  return domain::weighing::DefaultPercentTolerance();
}

errs::Result<bool> Repository::BlockStatusOnToleranceDeviation(const ctx::Context& ctx,
                                                               const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found v, view.At({"cannabis", "blockStatusOnToleranceDeviation"}));
  // Only a stored JSON false switches the block off; a missing or non-boolean value leaves it on.
  return BoolOf(v).value_or(true);
}

errs::Result<bool> Repository::RequireReleasedProductTypes(const ctx::Context& ctx,
                                                           const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found v, view.At({"cannabis", "produkttypPflicht"}));
  // On unless false is stored, so a damaged value does not lift the requirement.
  return BoolOf(v).value_or(true);
}

errs::Result<bool> Repository::TestMode(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found v, view.At({"testMode"}));
  // Off unless true is stored: a stray value such as 1 or "true" does not turn test mode on.
  return BoolOf(v).value_or(false);
}

errs::Result<bool> Repository::StockWritesEnabled(const ctx::Context& ctx,
                                                  const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found v, view.At({"wawi", "writeEnabled"}));
  // Stock writes need an explicit JSON true; a missing document or member means no writes.
  return BoolOf(v).value_or(false);
}

errs::Result<bool> Repository::StaffOperatorAnalytics(const ctx::Context& ctx,
                                                      const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found v, view.At({"privacy", "staffOperatorAnalyticsEnabled"}));
  // Also off by default, so analytics by operator need a stored true.
  return BoolOf(v).value_or(false);
}

errs::Result<domain::shipping::RetentionPolicy> Repository::LabelRetention(
    const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  const domain::shipping::RetentionPolicy fallback{hours(7 * 24), hours(180 * 24)};
  KV_ASSIGN_OR_RETURN(Found payload_days, view.At({"privacy", "labelPayloadRetentionDays"}));
  KV_ASSIGN_OR_RETURN(Found marker_days, view.At({"privacy", "labelMarkerRetentionDays"}));
  const auto p = NumberOf(payload_days);
  const auto m = NumberOf(marker_days);
  // The two periods stand or fall together: if one is missing or not a number, both go back to 7
  // and 180 days, so a stored value is never paired with a default.
  if (!p || !m) return fallback;
  const auto payload = WholeDays(*p);
  const auto marker = WholeDays(*m);
  // The marker must last at least as long as the payload: 30 and 30 are accepted, while 30 with a
  // marker of 14 falls back to 7 and 180. A payload of 0.5 days is cut to 0 and falls back too.
  if (!payload || !marker || payload->count() <= 0 || marker->count() <= 0 || *marker < *payload) {
    return fallback;
  }
  return domain::shipping::RetentionPolicy{*payload, *marker};
}

errs::Result<std::chrono::nanoseconds> Repository::StationPINTimeout(const ctx::Context& ctx,
                                                                     const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found v, view.At({"cannabis", "staffPinTimeoutHours"}));
  const auto n = NumberOf(v);
  if (!n) return hours(4);
  // Cut before the test, so 0.9 becomes 0 and gives the default of 4 hours, while 6.7 gives 6.
  const double whole = std::trunc(*n);
  if (whole <= 0) return hours(4);
  // Compared as a double before the cast, since converting a double too large for the integer type
  // is undefined. A stored 30 gives 24.
  return hours(whole >= 24 ? 24 : static_cast<std::int64_t>(whole));
}

errs::Result<std::chrono::nanoseconds> Repository::DataRefreshInterval(const ctx::Context& ctx,
                                                                       const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found v, view.At({"dataRefresh", "intervalMinutes"}));
  const auto n = NumberOf(v);
  // Nothing is rounded or clamped here, unlike the PIN timeout: 7.5, 4 and 61 all give ten
  // minutes, while 5 and 60 are accepted.
  if (!n || std::trunc(*n) != *n || *n < 5 || *n > 60) return minutes(10);
  return minutes(static_cast<std::int64_t>(*n));
}

errs::Result<std::string> Repository::PrescriptionWatermark(const ctx::Context& ctx,
                                                            const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found enabled, view.At({"watermark", "enabled"}));
  // An unset optional differs from true as well, so missing, non-boolean and false all end here.
  // The empty text tells the caller that there is no watermark.
  if (BoolOf(enabled) != true) return std::string();
  KV_ASSIGN_OR_RETURN(Found text, view.At({"watermark", "text"}));
  std::string shown = TextOf(text);
  // An empty answer would read as switched off, so a blank or non-string text is replaced by the
  // default one.
  if (shown.empty()) shown = std::string(Trim(domain::settings::Defaults().watermark.text));
  return shown;
}

errs::Result<DocumentSwitches> Repository::DocumentSwitches(const ctx::Context& ctx,
                                                            const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  // The method hides the struct of the same name inside the class, so the type needs its namespace
  // here.
  settings::DocumentSwitches s;
  KV_ASSIGN_OR_RETURN(Found label, view.At({"cannabis", "cannabisEtikettEnabled"}));
  KV_ASSIGN_OR_RETURN(Found protocol, view.At({"cannabis", "protokollEnabled"}));
  KV_ASSIGN_OR_RETURN(Found code, view.At({"cannabis", "qrOnEtikettEnabled"}));
  KV_ASSIGN_OR_RETURN(Found barcode, view.At({"barcodeOnPrescription"}));
  s.label = BoolOf(label).value_or(true);
  s.protocol = BoolOf(protocol).value_or(true);
  s.barcode_on_label = BoolOf(code).value_or(true);
  // The one switch of the four that is off when unset; the other three need a stored false to go
  // off.
  s.barcode_on_prescription = BoolOf(barcode).value_or(false);
  return s;
}

errs::Result<ProtocolDetails> Repository::ProtocolDetails(const ctx::Context& ctx,
                                                          const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  settings::ProtocolDetails d;
  KV_ASSIGN_OR_RETURN(Found pharmacist, view.At({"cannabis", "responsiblePharmacist"}));
  KV_ASSIGN_OR_RETURN(Found ha, view.At({"cannabis", "haNumber"}));
  KV_ASSIGN_OR_RETURN(Found packaging, view.At({"cannabis", "defaultPackmittel"}));
  KV_ASSIGN_OR_RETURN(Found boveda, view.At({"cannabis", "bovedaOnProtocol"}));
  // Missing or non-string details become empty texts instead of failing the whole read.
  d.responsible_pharmacist = TextOf(pharmacist);
  d.ha_number = TextOf(ha);
  d.default_packaging = TextOf(packaging);
  // The placeholder of the selection list is no packaging.
  if (d.default_packaging == "Bitte wählen") d.default_packaging.clear();
  d.show_boveda = BoolOf(boveda).value_or(true);
  return d;
}

errs::Result<domain::stations::PaperSize> Repository::ProtocolPaper(const ctx::Context& ctx,
                                                                    const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found v, view.At({"cannabis", "protokollPageSize"}));
  if (!v) return domain::stations::PaperSize{};
  auto word = jsonx::Parse(*v);
  if (!word || !word->is_string()) return domain::stations::PaperSize{};
  // The word is passed on untrimmed, unlike in TextOf. A missing, non-string or refused size ends
  // in the same default paper.
  auto size = domain::stations::ParsePaperSize(word->text());
  return size ? *size : domain::stations::PaperSize{};
}

errs::Result<config::protocoltemplates::Templates> Repository::ProtocolTemplates(
    const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found v, view.At({"protokollVorlagen"}));
  // Resolve receives the raw JSON text, not a decoded value. A stored null counts as absent in
  // Lookup and so gives the defaults.
  return v ? config::protocoltemplates::Resolve(*v) : config::protocoltemplates::Defaults();
}

errs::Result<Letterhead> Repository::Letterhead(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  settings::Letterhead l;
  // Pairs each member name with the field it fills; a further text member needs a row here. The
  // pointers lead into l, which must stay in place until the loop is done.
  const std::pair<const char*, std::string*> members[] = {
      {"name", &l.name},     {"officialName", &l.official_name},
      {"street", &l.street}, {"zip", &l.zip},
      {"city", &l.city},     {"phone", &l.phone},
      {"email", &l.email},   {"logoText", &l.logo_text},
  };
  for (const auto& [member, target] : members) {
    // All eight texts come from the one document held by the view, so a save in the meantime
    // cannot mix old and new address parts.
    KV_ASSIGN_OR_RETURN(Found v, view.At({"pharmacy", member}));
    *target = TextOf(v);
  }
  return l;
}

errs::Result<std::string> Repository::LogoURL(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found v, view.At({"pharmacy", "logoUrl"}));
  // Empty when the member is missing or not a string, so callers need no separate case for a
  // damaged value.
  return TextOf(v);
}

errs::Result<std::string> Repository::AnalyticsAdminHash(const ctx::Context& ctx,
                                                         const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const View view, Body(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Found v, view.At({"auswertungAdminHash"}));
  if (!v) return std::string();
  auto value = jsonx::Parse(*v);
  // Here a wrong type is an error, unlike in the other text readers: the empty text means that no
  // hash is stored, and a damaged one must not look like that.
  if (!value || !value->is_string()) {
    return errs::Fail(
        apperr::Internal(errs::New("settings: the analytics administrator hash is not a string")));
  }
  // Returned exactly as stored, without the trimming TextOf does.
  return value->text();
}

}  // namespace kalvento::repository::settings
