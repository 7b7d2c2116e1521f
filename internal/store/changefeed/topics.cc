#include "internal/store/changefeed/topics.h"

#include <array>
#include <cstdlib>
#include <map>
#include <utility>

#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/value.h"
#include "internal/store/changefeed/lock_ttl.h"

namespace kalvento::store::changefeed {
namespace {

using Names = std::vector<std::string_view>;

constexpr std::array<std::string_view, 18> kTopics = {
    "locks",         "staff",          "orders",           "backups",     "clients",
    "settings",      "shipping",       "stations",         "accounts",    "printing",
    "analytics",     "inventory",      "protocols",        "consumables", "prescriptions",
    "product-types", "data-freshness", "batch-production",
};

constexpr std::string_view kPrintLeasePrefix = "print-lease:";
constexpr std::string_view kPairingCandidatesID = "server-pairing-candidates";

// The kind of an order-cache id: after a leading "foreign-snapshot:", the
// text before the first colon.
std::string_view OrderCacheKind(std::string_view id) {
  constexpr std::string_view kForeign = "foreign-snapshot:";
  if (id.starts_with(kForeign)) id.remove_prefix(kForeign.size());
  return id.substr(0, id.find(':'));
}

Names OrderCacheTopics(std::string_view id) {
  const std::string_view kind = OrderCacheKind(id);
  if (kind == "orders" || kind == "order-details") return {"orders"};
  if (kind == "filling-lots" || kind == "shop-catalogue" || kind == "telemedicine-catalogue") {
    return {"inventory"};
  }
  if (kind == "prescriptions") return {"prescriptions"};
  if (kind == "mail-templates") return {"settings"};
  if (kind == "analytics-history") return {"analytics"};
  return {};
}

Names SettingsTopics(std::string_view id) {
  if (id == "settings") return {"settings", "accounts", "staff"};
  if (id == "pharmacy-sync") return {"data-freshness"};
  if (id == "session-policy" || id == "server-management" || id == "server-pharmacy-binding") {
    return {"settings"};
  }
  if (id == kPairingCandidatesID) return {"clients"};
  return {};
}

// Collections whose every document announces the same topics.
const std::map<std::string_view, Names>& WholeCollections() {
  static const std::map<std::string_view, Names> table = {
      {"office-cache", {"orders"}},
      {"order-intake-approvals", {"orders"}},
      {"batches", {"batch-production", "inventory"}},
      {"shipping-labels", {"shipping"}},
      {"shipping-label-recovery", {"shipping"}},
      {"shipping-operator-log", {"shipping", "analytics"}},
      {"print-log", {"printing"}},
      {"prescription-acceptance-audit", {"prescriptions"}},
      {"day-rollups", {"analytics"}},
      {"staff", {"staff", "accounts"}},
      {"products", {"inventory", "product-types"}},
      {"product-types", {"product-types"}},
      {"consumables", {"consumables"}},
      {"stations", {"stations", "settings"}},
      {"pharmacy-logo", {"settings"}},
  };
  return table;
}

// Removes the members of this name from the object, and with deep also from
// every object nested at any depth.
void Strip(jsonx::Value& v, std::span<const std::string_view> names, bool deep) {
  if (v.is_object()) {
    auto& members = v.object();
    std::erase_if(members, [&](const jsonx::Value::Member& m) {
      return std::find(names.begin(), names.end(), m.name) != names.end();
    });
    if (deep) {
      for (auto& m : members) Strip(m.value, names, deep);
    }
  } else if (deep && v.is_array()) {
    for (auto& e : v.array()) Strip(e, names, deep);
  }
}

bool DeepEqual(const jsonx::Value& a, const jsonx::Value& b);

// An object as a decoder keeps it: the last member of each name counts.
std::map<std::string_view, const jsonx::Value*> Members(const jsonx::Value& v) {
  std::map<std::string_view, const jsonx::Value*> out;
  for (const auto& m : v.object()) out[m.name] = &m.value;
  return out;
}

bool DeepEqual(const jsonx::Value& a, const jsonx::Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case jsonx::Value::Kind::kNull:
      return true;
    case jsonx::Value::Kind::kBool:
      return a.bool_value() == b.bool_value();
    case jsonx::Value::Kind::kNumber:
      // By value: 1, 1.0 and 1e0 are one number.
      return a.text() == b.text() ||
             std::strtod(a.text().c_str(), nullptr) == std::strtod(b.text().c_str(), nullptr);
    case jsonx::Value::Kind::kString:
      return a.text() == b.text();
    case jsonx::Value::Kind::kArray: {
      if (a.array().size() != b.array().size()) return false;
      for (std::size_t i = 0; i < a.array().size(); ++i) {
        if (!DeepEqual(a.array()[i], b.array()[i])) return false;
      }
      return true;
    }
    case jsonx::Value::Kind::kObject: {
      const auto ma = Members(a);
      const auto mb = Members(b);
      if (ma.size() != mb.size()) return false;
      for (const auto& [name, value] : ma) {
        auto it = mb.find(name);
        if (it == mb.end() || !DeepEqual(*value, *it->second)) return false;
      }
      return true;
    }
  }
  return false;
}

// The members of a lock record that its deadline reads.
struct LockDeadlineFields {
  std::string station{};
  clock::Instant claimed_at{};
  bool process = false;

  static const jsonx::Fields<LockDeadlineFields>& JsonFields() {
    static const jsonx::Fields<LockDeadlineFields> fields{
        jsonx::Field<&LockDeadlineFields::station>("station"),
        jsonx::Field<&LockDeadlineFields::claimed_at>("claimedAt"),
        jsonx::Field<&LockDeadlineFields::process>("process"),
    };
    return fields;
  }
};

// The pairing candidates are written without member names of their own, so
// their members match regardless of case.
struct CandidateFields {
  clock::Instant expires_at{};
  bool consumed = false;

  static const jsonx::Fields<CandidateFields>& JsonFields() {
    static const jsonx::Fields<CandidateFields> fields{
        jsonx::Field<&CandidateFields::expires_at>("ExpiresAt"),
        jsonx::Field<&CandidateFields::consumed>("Consumed"),
    };
    return fields;
  }
};

struct CandidatesFields {
  std::vector<CandidateFields> candidates{};

  static const jsonx::Fields<CandidatesFields>& JsonFields() {
    static const jsonx::Fields<CandidatesFields> fields{
        jsonx::Field<&CandidatesFields::candidates>("Candidates"),
    };
    return fields;
  }
};

}  // namespace

std::span<const std::string_view> Topics() { return kTopics; }

bool IsTopic(std::string_view name) {
  return std::find(kTopics.begin(), kTopics.end(), name) != kTopics.end();
}

bool IsAdministrative(std::string_view topic) { return topic == "clients" || topic == "backups"; }

std::vector<std::string_view> TopicsFor(const store::Collection& collection, std::string_view id) {
  const std::string& name = collection.String();
  if (name == "order-cache") return OrderCacheTopics(id);
  if (name == "settings") return SettingsTopics(id);
  if (name == "order-locks") {
    if (id.starts_with(kPrintLeasePrefix)) return {};
    return {"locks"};
  }
  if (name == "network-pairing") {
    if (id.starts_with("device:")) return {"clients"};
    return {};
  }
  const auto& whole = WholeCollections();
  auto it = whole.find(name);
  return it == whole.end() ? Names{} : it->second;
}

bool SameContent(const store::Collection& collection, std::string_view id, std::string_view before,
                 std::string_view after) {
  if (before == after) return true;
  auto a = jsonx::Parse(before);
  auto b = jsonx::Parse(after);
  if (!a || !b) return false;
  const std::string& name = collection.String();
  if (name == "order-locks") {
    constexpr std::array<std::string_view, 1> kRenewal = {"claimedAt"};
    Strip(*a, kRenewal, false);
    Strip(*b, kRenewal, false);
  } else if (name == "order-cache" || name == "office-cache") {
    constexpr std::array<std::string_view, 3> kFetchTimes = {"fetchedAt", "FetchedAt",
                                                             "LinesReadAt"};
    Strip(*a, kFetchTimes, true);
    Strip(*b, kFetchTimes, true);
  } else if (name == "settings" && id == kPairingCandidatesID) {
    constexpr std::array<std::string_view, 1> kHighWater = {"HighWater"};
    Strip(*a, kHighWater, false);
    Strip(*b, kHighWater, false);
  }
  return DeepEqual(*a, *b);
}

std::vector<Deadline> DeadlinesOf(const store::Collection& collection, std::string_view id,
                                  std::string_view payload) {
  const std::string& name = collection.String();
  std::vector<Deadline> out;
  if (name == "settings" && id == kPairingCandidatesID) {
    CandidatesFields record;
    if (!jsonx::Decode(payload, record)) return out;
    for (const CandidateFields& c : record.candidates) {
      if (!c.consumed && !clock::IsZero(c.expires_at)) out.push_back({"clients", c.expires_at});
    }
    return out;
  }
  if (name == "order-locks" && !id.starts_with(kPrintLeasePrefix)) {
    LockDeadlineFields lock;
    if (!jsonx::Decode(payload, lock)) return out;
    if (lock.station.empty() || clock::IsZero(lock.claimed_at)) return out;
    const auto ttl = lock.process ? kProcessLockTTL : kOrderLockTTL;
    // An instant near the end of the range has no later instant to report.
    if (lock.claimed_at > clock::Instant::max() - ttl) return out;
    out.push_back({"locks", lock.claimed_at + ttl});
  }
  return out;
}

}  // namespace kalvento::store::changefeed
