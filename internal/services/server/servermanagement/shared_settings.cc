#include "internal/services/server/servermanagement/shared_settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <span>
#include <utility>

#include "internal/domain/stations/errors.h"
#include "internal/domain/workflow/policy.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/ossl/secret.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/network/networkpairing/pool.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/pharmacy.h"
#include "internal/services/setup/repository.h"
#include "internal/store/errors.h"

namespace kalvento::servermanagement {
namespace {

using jsonx::Value;

struct SharedRow {
  std::string_view member;
  // Empty: the whole member is shared.
  std::span<const std::string_view> subs;
};

constexpr std::array<std::string_view, 24> kCannabisShared = {
    "cannabisEtikettEnabled",
    "qrOnEtikettEnabled",
    "protokollEnabled",
    "autoRezeptannahme",
    "autoRezeptannahmeMailTemplateId",
    "autoRezeptannahmeSendMail",
    "autoRezeptannahmeSendBcc",
    "autoRezeptannahmeMailSubject",
    "autoRezeptannahmeMailText",
    "produkttypPflicht",
    "staffPinTimeoutHours",
    "autoRezeptModus",
    "autoRezeptTelemediziner",
    "haNumber",
    "defaultPackmittel",
    "packmittelOptions",
    "bovedaEnabled",
    "bovedaOptions",
    "bovedaOnProtocol",
    "abfuellerOptions",
    "weighTolerancePercent",
    "blockStatusOnToleranceDeviation",
    "responsiblePharmacist",
    "protokollPageSize",
};
// The optional values of the document: the only places a patch may hold
// null.
constexpr std::array<std::string_view, 4> kCannabisNullable = {
    "autoRezeptannahmeSendMail",
    "autoRezeptannahmeSendBcc",
    "autoRezeptannahmeMailSubject",
    "autoRezeptannahmeMailText",
};
constexpr std::array<std::string_view, 2> kWatermarkShared = {"enabled", "text"};
constexpr std::array<std::string_view, 3> kPrivacyShared = {
    "labelPayloadRetentionDays", "labelMarkerRetentionDays", "staffOperatorAnalyticsEnabled"};
constexpr std::array<std::string_view, 1> kWawiShared = {"writeEnabled"};
constexpr std::array<std::string_view, 1> kTablesShared = {"defaultPageSize"};
constexpr std::array<std::string_view, 1> kDataRefreshShared = {"intervalMinutes"};
constexpr std::array<std::string_view, 5> kWorkflowShared = {"orderInbox", "prescriptionInbox",
                                                             "filling", "pickup", "shipping"};

constexpr std::array<SharedRow, 9> kSharedKeys = {{
    {"barcodeOnPrescription", {}},
    {"protokollVorlagen", {}},
    {"cannabis", kCannabisShared},
    {"watermark", kWatermarkShared},
    {"privacy", kPrivacyShared},
    {"wawi", kWawiShared},
    {"tables", kTablesShared},
    {"dataRefresh", kDataRefreshShared},
    {"workflow", kWorkflowShared},
}};

constexpr std::int64_t kMinRefreshMinutes = 5;
constexpr std::int64_t kMaxRefreshMinutes = 60;
constexpr std::array<std::int64_t, 4> kPageSizes = {10, 20, 50, 100};

template <std::size_t N>
bool Listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool Listed(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

const SharedRow* RowOf(std::string_view member) {
  for (const SharedRow& row : kSharedKeys) {
    if (row.member == member) return &row;
  }
  return nullptr;
}

errs::Error InvalidParameter() { return apperr::New("request.invalid_parameter"); }

// Members by name, the last of a repeated name winning as in a decoder;
// std::map orders them byte by byte.
using Members = std::map<std::string, Value>;

Members MembersOf(Value object) {
  Members out;
  for (Value::Member& m : object.object()) out[std::move(m.name)] = std::move(m.value);
  return out;
}

Value ObjectOf(Members members) {
  Value::Object object;
  object.reserve(members.size());
  for (auto& [name, value] : members) object.push_back({name, std::move(value)});
  return Value::MakeObject(std::move(object));
}

errs::Result<std::string> Written(const Value& value) {
  jsonx::Writer writer;
  jsonx::Write(writer, value);
  auto text = std::move(writer).Finish();
  if (!text) return errs::Fail(Unavailable());
  return std::move(*text);
}

// Parsed only when it is one JSON object.
errs::Result<Value> ParsedObject(std::string_view json) {
  auto value = jsonx::Parse(json);
  if (!value || !value->is_object()) return errs::Fail(Unavailable());
  return std::move(*value);
}

// Whether a null appears anywhere but as one of the four optional cannabis
// values.
bool MisplacedNull(const Value& value, bool allowed) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return !allowed;
    case Value::Kind::kArray:
      for (const Value& e : value.array()) {
        if (MisplacedNull(e, false)) return true;
      }
      return false;
    case Value::Kind::kObject:
      for (const Value::Member& m : value.object()) {
        if (MisplacedNull(m.value, false)) return true;
      }
      return false;
    case Value::Kind::kBool:
    case Value::Kind::kNumber:
    case Value::Kind::kString:
      return false;
  }
  return false;
}

bool PatchNullsPlaced(const Value& patch) {
  for (const Value::Member& top : patch.object()) {
    if (top.name == "cannabis" && top.value.is_object()) {
      for (const Value::Member& m : top.value.object()) {
        if (MisplacedNull(m.value, Listed(kCannabisNullable, m.name))) return false;
      }
    } else if (MisplacedNull(top.value, false)) {
      return false;
    }
  }
  return true;
}

// Whether every member name of the patch, at every depth of objects, also
// exists at the same place of the reference. Arrays are not entered.
bool NamesKnown(const Value& patch, const Value& reference) {
  for (const Value::Member& m : patch.object()) {
    const Value* known = reference.Find(m.name);
    if (known == nullptr) return false;
    if (m.value.is_object() && (!known->is_object() || !NamesKnown(m.value, *known))) {
      return false;
    }
  }
  return true;
}

const Value& DefaultProjection() {
  static const Value projection = [] {
    auto text = SharedProjection(domain::settings::Defaults());
    if (!text) throw errs::Panic("servermanagement: the default settings do not project");
    auto value = jsonx::Parse(*text);
    if (!value) throw errs::Panic("servermanagement: the default projection does not parse");
    return std::move(*value);
  }();
  return projection;
}

std::string_view Trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::optional<double> NumberOf(std::string_view text) {
  text = Trimmed(text);
  if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return std::nullopt;
  double number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

errs::Result<void> CheckRefreshInterval(const Value& patch) {
  const Value* refresh = patch.Find("dataRefresh");
  if (refresh == nullptr) return {};
  const Value* minutes = refresh->Find("intervalMinutes");
  if (minutes == nullptr || !minutes->is_number()) return {};
  const std::optional<double> number = NumberOf(minutes->text());
  if (!number) return {};
  if (std::trunc(*number) == *number && *number >= kMinRefreshMinutes &&
      *number <= kMaxRefreshMinutes) {
    return {};
  }
  apperr::ValidationError v = apperr::NewValidation();
  v.AddWithParams(*apperr::FieldByName("dataRefresh.intervalMinutes"),
                  apperr::Code("validation.out_of_range"),
                  apperr::MustParams({{"min", kMinRefreshMinutes}, {"max", kMaxRefreshMinutes}}));
  return errs::Fail(*v.Err());
}

bool PageSizeAllowed(const Value& patch) {
  const Value* tables = patch.Find("tables");
  if (tables == nullptr) return true;
  const Value* size = tables->Find("defaultPageSize");
  if (size == nullptr) return true;
  if (!size->is_number()) return false;
  const std::string& text = size->text();
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return false;
  }
  return std::find(kPageSizes.begin(), kPageSizes.end(), std::stoll(text)) != kPageSizes.end();
}

errs::Result<void> CheckPatchShape(const Value& patch) {
  if (!PatchNullsPlaced(patch) || !patch.is_object() || patch.object().empty()) {
    return errs::Fail(InvalidParameter());
  }
  for (const Value::Member& top : patch.object()) {
    const SharedRow* row = RowOf(top.name);
    if (row == nullptr || top.value.is_null()) return errs::Fail(InvalidParameter());
    if (row->subs.empty()) continue;
    if (!top.value.is_object()) return errs::Fail(InvalidParameter());
    for (const Value::Member& sub : top.value.object()) {
      if (!Listed(row->subs, sub.name)) return errs::Fail(InvalidParameter());
    }
  }
  if (!NamesKnown(patch, DefaultProjection())) return errs::Fail(InvalidParameter());
  return {};
}

// The submitted members with the values the settings merge made of them.
errs::Result<Value> ProjectSubmitted(const Value& submitted, const Value& canonical) {
  if (!submitted.is_object() || !canonical.is_object()) return errs::Fail(Unavailable());
  Members out;
  for (const Value::Member& m : submitted.object()) {
    const Value* made = canonical.Find(m.name);
    if (m.value.is_object()) {
      KV_ASSIGN_OR_RETURN(out[m.name],
                          ProjectSubmitted(m.value, made == nullptr ? Value() : *made));
    } else {
      out[m.name] = made == nullptr ? Value() : *made;
    }
  }
  return ObjectOf(std::move(out));
}

Value MergedObjects(Value base, const Value& patch) {
  Members merged = MembersOf(std::move(base));
  for (const Value::Member& m : patch.object()) {
    if (m.value.is_object()) {
      auto it = merged.find(m.name);
      Value under = it != merged.end() && it->second.is_object() ? std::move(it->second)
                                                                 : Value::MakeObject();
      merged[m.name] = MergedObjects(std::move(under), m.value);
    } else {
      merged[m.name] = m.value;
    }
  }
  return ObjectOf(std::move(merged));
}

bool WriteConflict(const errs::Error& err) {
  return errs::Is(err, store::kErrVersionConflict) || errs::Is(err, store::kErrAlreadyExists);
}

errs::Result<SharedSettingsView> ViewOf(const SharedSnapshot& snapshot,
                                        std::vector<SharedDeliveryOption> options) {
  KV_ASSIGN_OR_RETURN(std::string projection, SharedProjection(snapshot.settings));
  return SharedSettingsView{.revision = snapshot.Revision(),
                            .settings = jsonx::Raw{std::move(projection)},
                            .delivery_options = std::move(options)};
}

// The snapshot in a transaction of its own; the store's failure unmapped.
errs::Result<SharedSnapshot> SnapshotInTx(const ctx::Context& c, store::Store& st) {
  SharedSnapshot snapshot;
  auto ran = st.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(snapshot, ReadSharedSnapshot(c, tx));
    return {};
  });
  if (!ran) return errs::Fail(ran.error());
  return snapshot;
}

// Overwrites the partner credentials an effective settings value carries.
void WipeSecrets(domain::settings::Settings& settings) {
  ossl::Wipe(settings.interim.password);
  ossl::Wipe(settings.vododedi.partner_api_key);
}

}  // namespace

// The JSON forms.

const jsonx::Fields<SharedDeliveryOption>& SharedDeliveryOption::JsonFields() {
  static const jsonx::Fields<SharedDeliveryOption> fields{
      jsonx::Field<&SharedDeliveryOption::value>("value"),
      jsonx::Field<&SharedDeliveryOption::label>("label"),
  };
  return fields;
}

const jsonx::Fields<SharedSettingsView>& SharedSettingsView::JsonFields() {
  static const jsonx::Fields<SharedSettingsView> fields{
      jsonx::Field<&SharedSettingsView::revision>("revision"),
      jsonx::Field<&SharedSettingsView::settings>("settings"),
      jsonx::Field<&SharedSettingsView::delivery_options>("deliveryOptions"),
  };
  return fields;
}

const jsonx::Fields<WorkflowPresetMatch>& WorkflowPresetMatch::JsonFields() {
  static const jsonx::Fields<WorkflowPresetMatch> fields{
      jsonx::Field<&WorkflowPresetMatch::key>("key"),
      jsonx::Field<&WorkflowPresetMatch::matches>("matches"),
  };
  return fields;
}

const jsonx::Fields<WorkflowPresetsView>& WorkflowPresetsView::JsonFields() {
  static const jsonx::Fields<WorkflowPresetsView> fields{
      jsonx::Field<&WorkflowPresetsView::revision>("revision"),
      jsonx::Field<&WorkflowPresetsView::presets>("presets"),
  };
  return fields;
}

// The snapshot.

SharedSnapshot::~SharedSnapshot() { ossl::Wipe(raw); }

tenant::ID SharedSnapshot::Scope() const { return bound ? bound->tenant : tenant::Platform(); }

errs::Result<SharedSnapshot> ReadSharedSnapshot(const ctx::Context& c, store::Store& tx) {
  SharedSnapshot snapshot;
  KV_ASSIGN_OR_RETURN(static_cast<PartnerSnapshot&>(snapshot), ReadPartnerSnapshot(c, tx));
  KV_ASSIGN_OR_RETURN(domain::settings::Pharmacy pharmacy, PharmacyInEffect(snapshot));
  const Configuration& config = snapshot.configuration;

  snapshot.raw = snapshot.document;
  if (config.shared_draft) {
    // The first binding adopts and removes the draft in one transaction.
    if (snapshot.bound) return errs::Fail(Unavailable());
    if (!config.shared_draft->settings.empty()) {
      KV_ASSIGN_OR_RETURN(std::string merged,
                          MergeSharedJSON(snapshot.raw, config.shared_draft->settings.text));
      ossl::Wipe(snapshot.raw);
      snapshot.raw = std::move(merged);
    }
  }
  WipeSecrets(snapshot.settings);
  KV_ASSIGN_OR_RETURN(snapshot.settings, domain::settings::Merge(snapshot.raw));
  snapshot.settings.pharmacy = std::move(pharmacy);
  return snapshot;
}

errs::Result<std::string> SharedProjection(const domain::settings::Settings& settings) {
  auto encoded = domain::settings::Encode(settings);
  if (!encoded) return errs::Fail(Unavailable());
  auto parsed = ParsedObject(*encoded);
  ossl::Wipe(*encoded);
  if (!parsed) return errs::Fail(Unavailable());
  const Value& all = *parsed;
  Members out;
  for (const SharedRow& row : kSharedKeys) {
    const Value* member = all.Find(row.member);
    if (row.subs.empty()) {
      out[std::string(row.member)] = member == nullptr ? Value() : *member;
      continue;
    }
    Members kept;
    for (std::string_view sub : row.subs) {
      const Value* value = member == nullptr ? nullptr : member->Find(sub);
      kept[std::string(sub)] = value == nullptr ? Value() : *value;
    }
    out[std::string(row.member)] = ObjectOf(std::move(kept));
  }
  return Written(ObjectOf(std::move(out)));
}

errs::Result<void> ValidateSharedPatch(std::string_view patch) {
  auto parsed = jsonx::Parse(patch);
  if (!parsed) return errs::Fail(InvalidParameter());
  const Value& value = *parsed;
  KV_TRY(CheckPatchShape(value));
  KV_TRY(CheckRefreshInterval(value));

  jsonx::DecodeOptions strict = jsonx::DecodeOptions::Strict();
  strict.match = jsonx::MemberMatch::kExact;
  domain::settings::Settings decoded;
  const bool typed = jsonx::Decode(patch, decoded, strict).has_value();
  if (!typed || !PageSizeAllowed(value)) return errs::Fail(InvalidParameter());

  if (const Value* workflow = value.Find("workflow"); workflow != nullptr) {
    KV_ASSIGN_OR_RETURN(const std::string text, Written(*workflow));
    if (!domain::workflow::Merge(text)) return errs::Fail(InvalidParameter());
  }
  return {};
}

errs::Result<std::string> MergeSharedJSON(std::string_view base, std::string_view patch) {
  KV_ASSIGN_OR_RETURN(Value under, ParsedObject(base));
  KV_ASSIGN_OR_RETURN(const Value over, ParsedObject(patch));
  return Written(MergedObjects(std::move(under), over));
}

errs::Result<void> SaveSharedPatch(const ctx::Context& c, store::Store& tx, std::string_view patch,
                                   const SharedSnapshot& snapshot) {
  KV_ASSIGN_OR_RETURN(std::string merged, MergeSharedJSON(snapshot.raw, patch));
  auto settings = domain::settings::Merge(merged);
  ossl::Wipe(merged);
  if (!settings) return errs::Fail(settings.error());
  auto canonical = domain::settings::Encode(*settings);
  WipeSecrets(*settings);
  if (!canonical) return errs::Fail(Unavailable());
  auto made = ParsedObject(*canonical);
  ossl::Wipe(*canonical);
  if (!made) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const Value submitted, ParsedObject(patch));
  KV_ASSIGN_OR_RETURN(const Value projected, ProjectSubmitted(submitted, *made));
  KV_ASSIGN_OR_RETURN(const std::string stored, Written(projected));

  if (snapshot.bound) {
    KV_ASSIGN_OR_RETURN(std::string json, MergeSharedJSON(snapshot.document, stored));
    auto document = repository::settings::NewDocumentAt(json, snapshot.document_version);
    ossl::Wipe(json);
    if (!document) return errs::Fail(Unavailable());
    KV_TRY(SettingsRepositoryOver(tx).Save(c, snapshot.bound->tenant, *document));
    return {};
  }
  Configuration next = snapshot.configuration;
  SharedDraft& draft = next.shared_draft ? *next.shared_draft : next.shared_draft.emplace();
  KV_ASSIGN_OR_RETURN(
      draft.settings.text,
      MergeSharedJSON(draft.settings.empty() ? std::string_view("{}") : draft.settings.text,
                      stored));
  return SaveConfiguration(c, tx, snapshot.version, next);
}

errs::Error SharedSettingsError(const errs::Error& err) {
  if (errs::As<domain::stations::ValidationError>(err) != nullptr ||
      errs::As<domain::stations::RoomError>(err) != nullptr) {
    return err;
  }
  if (WriteConflict(err)) return apperr::New("resource.conflict");
  return networkpairing::SafePairingError(err);
}

// The service.

SharedSettings::SharedSettings(store::Store& st, std::shared_ptr<DataGate> gate)
    : st_(st), gate_(std::move(gate)) {}

SharedSettings& SharedSettings::WithDeliveryCatalogue(
    std::shared_ptr<DeliveryCatalogue> deliveries) {
  deliveries_ = std::move(deliveries);
  return *this;
}

errs::Result<std::vector<SharedDeliveryOption>> SharedSettings::ReadDeliveryOptions(
    const ctx::Context& c, const SharedSnapshot& snapshot) const {
  std::vector<SharedDeliveryOption> out;
  if (deliveries_ == nullptr) return out;
  KV_ASSIGN_OR_RETURN(const std::vector<domain::orders::DeliveryOption> options,
                      deliveries_->DeliveryOptions(c, snapshot.Scope()));
  out.reserve(options.size());
  for (const domain::orders::DeliveryOption& o : options) {
    out.push_back({.value = o.value, .label = o.label});
  }
  return out;
}

errs::Result<SharedSettingsView> SharedSettings::Read(const ctx::Context& c) const {
  auto snapshot = SnapshotInTx(c, st_);
  if (!snapshot) return errs::Fail(networkpairing::SafePairingError(snapshot.error()));
  auto options = ReadDeliveryOptions(c, *snapshot);
  if (!options) return errs::Fail(networkpairing::SafePairingError(options.error()));
  return ViewOf(*snapshot, std::move(*options));
}

errs::Result<domain::settings::Settings> SharedSettings::Resolved(const ctx::Context& c) const {
  auto snapshot = SnapshotInTx(c, st_);
  if (!snapshot) return errs::Fail(networkpairing::SafePairingError(snapshot.error()));
  return std::move(snapshot->settings);
}

errs::Result<SharedSettingsView> SharedSettings::Update(const ctx::Context& c,
                                                        std::string_view revision,
                                                        std::string_view patch) const {
  KV_TRY(ValidateSharedPatch(patch));
  KV_ASSIGN_OR_RETURN(const GateHold hold, HoldGateAlone(gate_.get(), c));

  auto before = SnapshotInTx(c, st_);
  if (!before) return errs::Fail(SharedSettingsError(before.error()));
  if (before->Revision() != revision) return errs::Fail(apperr::New("resource.conflict"));
  auto options = ReadDeliveryOptions(c, *before);
  if (!options) return errs::Fail(SharedSettingsError(options.error()));

  SharedSettingsView view;
  auto written = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const SharedSnapshot current, ReadSharedSnapshot(c, tx));
    if (current.Revision() != revision) return errs::Fail(apperr::New("resource.conflict"));
    KV_TRY(SaveSharedPatch(c, tx, patch, current));
    KV_ASSIGN_OR_RETURN(const SharedSnapshot after, ReadSharedSnapshot(c, tx));
    KV_ASSIGN_OR_RETURN(view, ViewOf(after, *options));
    return {};
  });
  if (!written) return errs::Fail(SharedSettingsError(written.error()));
  return view;
}

}  // namespace kalvento::servermanagement
