#include "internal/store/changefeed/topics.h"

#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/reader.h"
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

namespace {

// The two texts equal once the ignored members are removed (see
// SameContent), decided from the parsed values.
bool SameValues(std::string_view before, std::string_view after,
                std::span<const std::string_view> ignored, bool deep) {
  auto a = jsonx::Parse(before);
  auto b = jsonx::Parse(after);
  if (!a || !b) return false;
  Strip(*a, ignored, deep);
  Strip(*b, ignored, deep);
  return DeepEqual(*a, *b);
}

// A string's or a name's value.
std::string_view StringOf(const jsonx::Token& t, std::string& decoded) {
  if (t.verbatim) return t.text.substr(1, t.text.size() - 2);
  decoded = jsonx::Unquote(t.text);
  return decoded;
}

bool SameScalar(const jsonx::Token& a, const jsonx::Token& b) {
  using Kind = jsonx::TokenKind;
  if (a.kind != b.kind) return false;
  if (a.kind == Kind::kNumber) {
    // By value, as DeepEqual compares them.
    return a.text == b.text || std::strtod(std::string(a.text).c_str(), nullptr) ==
                                   std::strtod(std::string(b.text).c_str(), nullptr);
  }
  if (a.kind == Kind::kString || a.kind == Kind::kKey) {
    if (a.verbatim && b.verbatim) return a.text == b.text;
    std::string da;
    std::string db;
    return StringOf(a, da) == StringOf(b, db);
  }
  return a.kind == Kind::kNull || a.kind == Kind::kFalse || a.kind == Kind::kTrue;
}

// Reads on until the reader has closed the container open at depth.
bool CloseTo(jsonx::Reader& r, std::size_t depth) {
  while (r.depth() >= depth) {
    if (!r.Next()) return false;
  }
  return true;
}

// An open container of the walk in step: where it opens in each text and,
// for an object, the names read in it so far.
struct Open {
  bool object = false;
  std::size_t at_before = 0;
  std::size_t at_after = 0;
  std::vector<std::string_view> names{};
};

// Whether no name that the walk's open objects read comes again later in
// them (a repeated name would replace what the walk compared).
bool NoLaterRepeats(jsonx::Reader& r, std::vector<Open> open) {
  const std::size_t watched = open.size();
  for (;;) {
    auto t = r.Next();
    if (!t) return false;
    if (t->kind == jsonx::TokenKind::kEnd) return true;
    const std::size_t depth = r.depth();
    if (t->kind == jsonx::TokenKind::kBeginObject || t->kind == jsonx::TokenKind::kBeginArray) {
      if (depth <= watched) open[depth - 1] = Open{.object = true};
      continue;
    }
    if (t->kind != jsonx::TokenKind::kKey || depth > watched) continue;
    if (!t->verbatim) return false;
    const std::string_view name = t->text.substr(1, t->text.size() - 2);
    auto& names = open[depth - 1].names;
    if (std::find(names.begin(), names.end(), name) != names.end()) return false;
    names.push_back(name);
  }
}

// SameValues without parsing either text whole, where both have their
// members in the same order and no name twice in an object, as one encoder
// writes a document each time: both are read in step, and only an object
// whose members differ is parsed and compared (an array that differs is
// different). None where the texts do not allow it: SameValues decides.
std::optional<bool> SameInStep(std::string_view before, std::string_view after,
                               std::span<const std::string_view> ignored, bool deep) {
  jsonx::Reader a(before);
  jsonx::Reader b(after);
  std::vector<Open> open;
  bool same = true;
  std::string decoded;
  for (;;) {
    auto ta = a.Next();
    auto tb = b.Next();
    if (!ta || !tb) return std::nullopt;
    const bool in_step =
        ta->kind == tb->kind &&
        (ta->IsScalar() || ta->kind == jsonx::TokenKind::kKey ? SameScalar(*ta, *tb) : true);
    if (!in_step) {
      if (open.empty()) return std::nullopt;
      const std::size_t depth = open.size();
      const Open here = open.back();
      if (!CloseTo(a, depth) || !CloseTo(b, depth)) return std::nullopt;
      open.pop_back();
      if (here.object) {
        // The members of this object differ, in value or in order: its two
        // texts decide, as a whole document would.
        const bool top = open.empty();
        if (!SameValues(before.substr(here.at_before, a.offset() - here.at_before),
                        after.substr(here.at_after, b.offset() - here.at_after),
                        deep || top ? ignored : std::span<const std::string_view>(), deep)) {
          same = false;
        }
      } else {
        same = false;
      }
      if (!same) break;
      continue;
    }
    switch (ta->kind) {
      case jsonx::TokenKind::kEnd:
        return same;
      case jsonx::TokenKind::kBeginObject:
      case jsonx::TokenKind::kBeginArray:
        open.push_back(Open{.object = ta->kind == jsonx::TokenKind::kBeginObject,
                            .at_before = ta->begin,
                            .at_after = tb->begin,
                            .names = {}});
        break;
      case jsonx::TokenKind::kEndObject:
      case jsonx::TokenKind::kEndArray:
        open.pop_back();
        break;
      case jsonx::TokenKind::kKey: {
        if (!ta->verbatim || !tb->verbatim) return std::nullopt;
        const std::string_view name = StringOf(*ta, decoded);
        if ((deep || open.size() == 1) &&
            std::find(ignored.begin(), ignored.end(), name) != ignored.end()) {
          // Removed from both before comparing, whatever its value.
          if (!a.SkipValue() || !b.SkipValue()) return std::nullopt;
          break;
        }
        auto& names = open.back().names;
        if (std::find(names.begin(), names.end(), name) != names.end()) return std::nullopt;
        names.push_back(name);
        break;
      }
      case jsonx::TokenKind::kNull:
      case jsonx::TokenKind::kFalse:
      case jsonx::TokenKind::kTrue:
      case jsonx::TokenKind::kNumber:
      case jsonx::TokenKind::kString:
        break;
    }
  }
  // Different, unless a name of an object still open comes again later.
  if (!NoLaterRepeats(a, open) || !NoLaterRepeats(b, open)) return std::nullopt;
  return false;
}

}  // namespace

bool SameContent(const store::Collection& collection, std::string_view id, std::string_view before,
                 std::string_view after) {
  if (before == after) return true;
  std::span<const std::string_view> ignored;
  bool deep = false;
  const std::string& name = collection.String();
  static constexpr std::array<std::string_view, 1> kRenewal = {"claimedAt"};
  static constexpr std::array<std::string_view, 3> kFetchTimes = {"fetchedAt", "FetchedAt",
                                                                  "LinesReadAt"};
  static constexpr std::array<std::string_view, 1> kHighWater = {"HighWater"};
  if (name == "order-locks") {
    ignored = kRenewal;
  } else if (name == "order-cache" || name == "office-cache") {
    ignored = kFetchTimes;
    deep = true;
  } else if (name == "settings" && id == kPairingCandidatesID) {
    ignored = kHighWater;
  }
  // Documents of megabytes are rewritten for a changed row: reading both in
  // step spares parsing them whole.
  if (auto in_step = SameInStep(before, after, ignored, deep)) return *in_step;
  return SameValues(before, after, ignored, deep);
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
