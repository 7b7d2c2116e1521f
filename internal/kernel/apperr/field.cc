/*
 * Builds the fixed set of request field names that a fault may point at and answers lookups by
 * name. The first call to WireFields passes the name table through DefineField, which checks
 * grammar and uniqueness and then files the field in a map for lookup and in a list that keeps the
 * order. FieldByName searches that one shared registry. A name that fails a check throws
 * errs::Panic, so a bad table entry surfaces when the registry is first used, not when the program
 * is compiled.
 */
#include "internal/kernel/apperr/field.h"

#include "internal/kernel/apperr/ascii.h"
#include "internal/kernel/apperr/params.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"

namespace kalvento::apperr {
namespace {

constexpr std::size_t kMaxFieldNameLength = 64;

using detail::IsLetterOrDigit;
using detail::IsLower;

// Walks the name with one index; each round of the loop begins where a segment should start. In
// "a1.b2C.x" the segments start at 0, 3 and 7, and the name runs out inside the last one, which is
// the only accepted exit. "a..b" breaks off at index 2, where a lowercase letter is needed.
errs::Error CheckFieldName(std::string_view name) {
  // With the empty name ruled out first, reaching the end at the start of a segment can only mean
  // that a dot came last.
  if (name.empty()) return errs::Errorf("%w: empty field name", kErrInvalidParameterValue);
  // The limit counts bytes over the whole name, dots included. It is tested before the grammar, so
  // an overlong name gets this message whatever else is wrong with it.
  if (name.size() > kMaxFieldNameLength) {
    return errs::Errorf("%w: field name %q is longer than %d characters", kErrInvalidParameterValue,
                        name, kMaxFieldNameLength);
  }
  std::size_t i = 0;
  while (true) {
    // At the start of a segment.
    if (i == name.size()) {
      return errs::Errorf("%w: field name %q ends on a dot", kErrInvalidParameterValue, name);
    }
    if (!IsLower(name[i])) break;
    ++i;
    while (i < name.size() && IsLetterOrDigit(name[i])) ++i;
    if (i == name.size()) return errs::Error();
    if (name[i] != '.') break;
    ++i;
  }
  return errs::Errorf("%w: field name %q must be dot-separated lowerCamelCase ASCII",
                      kErrInvalidParameterValue, name);
}

// In the order of registration; split names rather than reuse one for two
// meanings.
constexpr std::string_view kWireFieldNames[] = {
    "name",
    "key",
    "fingerprint",
    "ekPricePerGram",
    "pricePerGram",
    "quantityGrams",
    "reduceGrams",
    "reasonId",
    "availability",
    "kind",
    "onlineOnly",
    "shopStatus",
    "orderStatusMissing",
    "stockTotalMin",
    "stockTotalMax",
    "availableMin",
    "availableMax",
    "ekPriceMin",
    "ekPriceMax",
    "priceMin",
    "priceMax",
    "soonDays",
    "expiringOnly",
    "extracts",
    "pzn",
    "date",
    "value",
    "source",
    "stability",
    "wait",
    "window",
    "dayKey",
    "dayKeys",
    "page",
    "size",
    "sort",
    "order",
    "positions",
    "accountId",
    "position",
    "pin",
    "displayName",
    "orderNumber",
    "minAgeDays",
    "maxAgeDays",
    "payment",
    "prescription",
    "prescriptionId",
    "prescriptionNumber",
    "prescriptionIds",
    "hours",
    "limit",
    "serviceLevel",
    "productKind",
    "applicationRoute",
    "producedAt",
    "fillWeightGrams",
    "totalGrams",
    "measuredGrams",
    "password",
    "method",
    "signatureImage",
    "signedAt",
    "payload",
    "ticket",
    "batchNumbers",
    "orderNumbers",
    "document",
    "documents",
    "day",
    "language",
    "account.baseUrl",
    "account.instanceId",
    "account.instanceSecret",
    "database.driver",
    "database.dsn",
    "database.host",
    "database.user",
    "database.password",
    "database.name",
    "schemaOwner.user",
    "schemaOwner.password",
    "listenAddr",
    "origin",
    "pharmacy.street",
    "pharmacy.postalCode",
    "pharmacy.city",
    "pharmacy.licenseNumber",
    "pharmacy.responsiblePharmacist",
    "pharmacy.logoUrl",
    "pharmacy.name",
    "pharmacy.officialName",
    "pharmacy.zip",
    "pharmacy.phone",
    "pharmacy.email",
    "pharmacy.logoText",
    "dataRefresh.intervalMinutes",
    "partner.apiKey",
    "partner.interim.host",
    "partner.interim.email",
    "partner.interim.password",
    "preset",
    "devices.printer",
    "devices.scale",
    "devices.scaleDialect",
    "devices.scaleBaud",
    "devices.cardReader",
    "driver",
    "dsn",
    "id",
    "stationId",
    "station",
    "stations",
    "label",
    "room",
    "printer",
    "copies",
    "statuses",
    "completionStatuses",
    "mailDefaults",
    "requireIntakeApproval",
    "status",
    "paper",
    "scale",
    "orientation",
    "docType",
    "doctype",
    "channel",
    "itemIndex",
    "entryId",
    "after",
    "pricePerUnit",
    "perOrder",
    "vkPricePerGram",
    "proposeBatch",
    "operator",
    "productName",
    "sourceBatch",
};

}  // namespace

// The map compares with std::less<>, so the string_view is looked up without building a
// std::string. The result is a copy and does not depend on the registry's lifetime.
std::optional<Field> FieldRegistry::Find(std::string_view name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

// Both checks run before the first change, so a refused name leaves the registry as it was.
Field DefineField(FieldRegistry& registry, std::string_view name) {
  if (errs::Error err = CheckFieldName(name)) {
    throw errs::Panic("apperr.defineField: " + err.Message());
  }
  if (registry.by_name_.contains(name)) {
    throw errs::Panic(format::Sprintf(
        "apperr.defineField: %q is registered twice; one wire name cannot carry two meanings — "
        "split it, as paymentMethod was split from method",
        name));
  }
  Field field{std::string(name)};
  // The map and the list have to change together: Find reads the first and fields() the second.
  registry.by_name_.emplace(field.name_, field);
  registry.ordered_.push_back(field);
  return field;
}

const FieldRegistry& WireFields() {
  // C++ runs this initialiser once, even when several threads make the first call. If DefineField
  // throws, the static stays uninitialised and the next call builds it again. The lambda fills a
  // local registry because kRegistry itself is const.
  static const FieldRegistry kRegistry = [] {
    FieldRegistry registry;
    for (std::string_view name : kWireFieldNames) DefineField(registry, name);
    return registry;
  }();
  return kRegistry;
}

std::optional<Field> FieldByName(std::string_view name) { return WireFields().Find(name); }

}  // namespace kalvento::apperr
