#include "internal/domain/batchproduction/planner.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <optional>

#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::batchproduction {
namespace {

constexpr std::size_t kMaxItems = 100;
constexpr Milligrams kMaxItemGrams = 10'000'000;

struct Identity {
  std::string pzn;
  std::string product_id;
  std::string product_key;
  std::string name;
};

std::string Digits(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

Identity RunIdentity(const Product& p) {
  return Identity{Digits(p.pzn), std::string(textfold::TrimSpace(p.id)),
                  textfold::Lower(textfold::TrimSpace(p.key)), FoldProductName(p.name)};
}

std::optional<Identity> ItemIdentity(const OrderItem& item) {
  if (item.grams < 1 || item.grams > kMaxItemGrams) return std::nullopt;
  const std::string_view name = textfold::TrimSpace(item.name);
  const std::string_view id = textfold::TrimSpace(item.product_id);
  const std::string_view key = textfold::TrimSpace(item.product_key);
  const std::string_view pzn = textfold::TrimSpace(item.pzn);
  if (utf8::UTF16Len(name) > 300 || utf8::UTF16Len(id) > 128 || utf8::UTF16Len(key) > 200 ||
      utf8::UTF16Len(pzn) > 64) {
    return std::nullopt;
  }
  Identity out{Digits(pzn), std::string(id), textfold::Lower(key), FoldProductName(name)};
  if (!pzn.empty() && out.pzn.empty()) return std::nullopt;
  if (out.pzn.empty() && out.product_id.empty() && out.product_key.empty() && out.name.empty()) {
    return std::nullopt;
  }
  return out;
}

bool Matches(const Identity& item, const Identity& run) {
  const std::string Identity::*fields[] = {&Identity::pzn, &Identity::product_id,
                                           &Identity::product_key, &Identity::name};
  const std::string Identity::*primary = nullptr;
  for (auto f : fields) {
    if (!(item.*f).empty() && !(run.*f).empty()) {
      primary = f;
      break;
    }
  }
  if (primary == nullptr || item.*primary != run.*primary) return false;
  for (auto f : {&Identity::pzn, &Identity::product_id, &Identity::product_key}) {
    if (!(item.*f).empty() && !(run.*f).empty() && item.*f != run.*f) return false;
  }
  return true;
}

struct ShelfBatch {
  const Batch* batch;
  Identity id;
  bool claimed;
  bool verified;
  bool usable;
};

using Counts = std::map<std::string, std::int64_t>;

struct ItemOutcome {
  std::vector<Match> matches;
  std::string code;
};

ItemOutcome PlanItem(const Identity& item, Milligrams grams, int line,
                     const std::vector<ShelfBatch>& shelf, Counts& counts) {
  bool any_claimed = false;
  bool any_verified = false;
  std::vector<const ShelfBatch*> usable;
  for (const ShelfBatch& s : shelf) {
    if (!Matches(item, s.id)) continue;
    any_claimed = any_claimed || s.claimed;
    any_verified = any_verified || s.verified;
    if (s.usable) usable.push_back(&s);
  }
  if (usable.empty()) {
    if (any_verified) return {{}, "batch.plan_insufficient_stock"};
    if (any_claimed) return {{}, "batch.plan_release_integrity_invalid"};
    return {{}, "batch.plan_no_match"};
  }
  const ShelfBatch& first = *usable.front();
  for (std::size_t i = 1; i < usable.size(); ++i) {
    const Identity& other = usable[i]->id;
    if (other.pzn != first.id.pzn || other.product_id != first.id.product_id ||
        other.product_key != first.id.product_key) {
      return {{}, "batch.plan_ambiguous_product"};
    }
    if (usable[i]->batch->fill_weight != first.batch->fill_weight) {
      return {{}, "batch.plan_ambiguous_package_size"};
    }
  }
  const Milligrams size = first.batch->fill_weight;
  if (size <= 0 || grams % size != 0) return {{}, "batch.plan_no_match"};
  std::int64_t needed = grams / size;
  std::vector<Match> matches;
  std::vector<std::pair<std::string, std::int64_t>> taken;
  for (const ShelfBatch* s : usable) {
    if (needed == 0) break;
    const std::string& nr = s->batch->nr.String();
    const std::int64_t have = counts[nr];
    if (have <= 0) continue;
    const std::int64_t take = std::min(needed, have);
    needed -= take;
    taken.emplace_back(nr, take);
    matches.push_back(Match{s->batch->nr, s->batch->storage_location, s->batch->product.name, line,
                            take, have - take});
  }
  if (needed > 0) return {{}, "batch.plan_insufficient_stock"};
  for (const auto& [nr, take] : taken) counts[nr] -= take;
  return {std::move(matches), ""};
}

OrderPlan PlanOne(const PlanOrder& order, const std::vector<ShelfBatch>& shelf, Counts& counts) {
  OrderPlan plan;
  plan.number = order.number;
  if (order.items.empty()) {
    plan.code = "batch.plan_no_items";
    return plan;
  }
  if (order.items.size() > kMaxItems) {
    plan.code = "batch.plan_invalid_item";
    return plan;
  }
  Counts work = counts;
  bool failed = false;
  for (std::size_t i = 0; i < order.items.size(); ++i) {
    const auto id = ItemIdentity(order.items[i]);
    if (!id) {
      plan.matches.clear();
      plan.code = "batch.plan_invalid_item";
      return plan;
    }
    ItemOutcome outcome = PlanItem(*id, order.items[i].grams, static_cast<int>(i + 1), shelf, work);
    if (!outcome.code.empty()) {
      failed = true;
      if (plan.code.empty()) plan.code = outcome.code;
      continue;
    }
    plan.matches.insert(plan.matches.end(), outcome.matches.begin(), outcome.matches.end());
  }
  plan.covered = !failed;
  if (!plan.matches.empty()) counts = std::move(work);
  return plan;
}

}  // namespace

std::string FoldProductName(std::string_view name) {
  std::string out;
  bool gap = false;
  for (std::size_t pos = 0; pos < name.size();) {
    const utf8::Rune r = utf8::DecodeRune(name.substr(pos));
    pos += r.size;
    const auto lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(r.value)));
    const bool kept =
        r.valid && (u_isalpha(static_cast<UChar32>(lower)) ||
                    u_charType(static_cast<UChar32>(lower)) == U_DECIMAL_DIGIT_NUMBER);
    if (!kept) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    utf8::AppendRune(out, lower);
  }
  return out;
}

std::string Customer::FullName() const {
  std::string out(textfold::TrimSpace(first_name));
  const std::string_view last = textfold::TrimSpace(last_name);
  if (!out.empty() && !last.empty()) out.push_back(' ');
  out.append(last);
  return out;
}

std::vector<OrderPlan> PlanOrders(const tenant::ID& tenant, const std::vector<PlanOrder>& orders,
                                  const std::vector<Batch>& runs, const Verifiers& verifiers,
                                  clock::Instant now) {
  std::vector<ShelfBatch> shelf;
  shelf.reserve(runs.size());
  for (const Batch& b : runs) {
    const bool claimed = b.status == Status::kReleased;
    const bool verified = claimed && VerifyRelease(tenant, verifiers, b).AllowsUse();
    const bool usable = verified && !b.Expired(now) && b.Remaining() > 0;
    shelf.push_back(ShelfBatch{&b, RunIdentity(b.product), claimed, verified, usable});
  }
  std::stable_sort(shelf.begin(), shelf.end(), [](const ShelfBatch& a, const ShelfBatch& b) {
    // An unset expiry counts as the earliest.
    const bool a_unset = clock::IsZero(a.batch->usable_until);
    const bool b_unset = clock::IsZero(b.batch->usable_until);
    if (a_unset != b_unset) return a_unset;
    if (a.batch->usable_until != b.batch->usable_until) {
      return a.batch->usable_until < b.batch->usable_until;
    }
    if (a.batch->created_at != b.batch->created_at)
      return a.batch->created_at < b.batch->created_at;
    return a.batch->nr.String() < b.batch->nr.String();
  });
  Counts counts;
  for (const ShelfBatch& s : shelf) {
    if (s.usable) counts[s.batch->nr.String()] = s.batch->Remaining();
  }
  std::vector<OrderPlan> plans;
  plans.reserve(orders.size());
  for (const PlanOrder& order : orders) plans.push_back(PlanOne(order, shelf, counts));
  return plans;
}

}  // namespace kalvento::domain::batchproduction
