/*
 * Turns one catalogue read into hash tables from normalised keys to catalogue ids, then resolves
 * prescribed lines against them. BuildIndex runs each row through CatalogID and files its keys
 * with Register, which marks a key claimed by two ids rather than choosing between them. Match
 * requires the identifiers of a line to agree on one id and goes to MatchByName only when the line
 * yields no identifier. Both sides must pass through the same normalising functions, or equal
 * products would no longer meet in the tables.
 */
#include "internal/domain/prescriptions/index.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "internal/domain/prescriptions/text.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::prescriptions {
namespace {

// Repeating a key for the same id changes nothing, so a row may offer one value in several fields.
// A key filed for A, again for A and then for B keeps A and becomes ambiguous; the flag is never
// cleared.
void Register(std::unordered_map<std::string, Lookup>& table, const std::string& key,
              const std::string& id) {
  // An empty key would join unrelated rows that merely lack the field.
  if (key.empty()) return;
  auto [it, inserted] = table.try_emplace(key, Lookup{.catalog_id = id, .ambiguous = false});
  if (!inserted && it->second.catalog_id != id) it->second.ambiguous = true;
}

// The views point into the caller's string, which must outlive them. Only the space character
// separates tokens.
std::vector<std::string_view> Tokens(std::string_view name) {
  std::vector<std::string_view> out;
  while (!name.empty()) {
    const std::size_t sp = name.find(' ');
    // A space at position 0 yields no token, so runs of spaces leave no empty entries: "a  b"
    // gives "a", then skips, then "b".
    if (sp != 0) out.push_back(name.substr(0, sp));
    if (sp == std::string_view::npos) break;
    name.remove_prefix(sp + 1);
  }
  return out;
}

// Every token of the shorter list occurs in the longer one; of lists of one
// length, the query's tokens among the name's.
bool Fits(const std::vector<std::string_view>& query, const std::vector<std::string_view>& name) {
  // Tokens are tested for presence, not counted. With equal lengths the direction therefore
  // matters: query "a a" fits name "a b", but query "a b" does not fit name "a a".
  const auto& shorter = query.size() <= name.size() ? query : name;
  const auto& longer = query.size() <= name.size() ? name : query;
  return std::all_of(shorter.begin(), shorter.end(), [&](std::string_view t) {
    return std::find(longer.begin(), longer.end(), t) != longer.end();
  });
}

// The lookup's verdict: its id, or ambiguity.
MatchResult FromLookup(const Lookup& l) {
  // The first id kept in the lookup is withheld, so callers cannot take it for a match.
  if (l.ambiguous) return {.catalog_id = {}, .reason = kReasonProductAmbiguous};
  return {.catalog_id = l.catalog_id, .reason = {}};
}

MatchResult Unmatched() { return {.catalog_id = {}, .reason = kReasonProductUnmatched}; }

}  // namespace

std::string CatalogID(const CatalogProduct& row, std::size_t position) {
  for (const std::string* field :
       {&row.id, &row.product_id, &row.vododedi_id, &row.product_key, &row.slug, &row.pzn}) {
    std::string id = BoundedIdentity(*field);
    if (!id.empty()) return id;
  }
  // BuildIndex passes the zero-based row index, so a third row without any identity becomes
  // "invalid-2" and still gets an entry of its own.
  return format::Sprintf("invalid-%d", position);
}

Index BuildIndex(const std::vector<CatalogProduct>& catalog) {
  Index index;
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const CatalogProduct& row = catalog[i];
    const std::string id = CatalogID(row, i);
    // With a repeated id the first row is kept, while the keys and names of later rows are still
    // filed under that id.
    index.rows_.try_emplace(id, row);
    Register(index.by_pzn_, NormalizedPZN(row.pzn), id);
    // These fields share one table, so a slug of one row that equals the product key of another
    // makes that key ambiguous.
    for (const std::string* field :
         {&row.id, &row.product_id, &row.vododedi_id, &row.product_key, &row.slug}) {
      Register(index.by_key_, NormalizedKey(*field), id);
    }
    std::string name = NormalizedName(row.name);
    Register(index.by_name_, name, id);
    // The name is moved only after Register has used it. Each entry here is thus also a key of
    // by_name_, which MatchByName relies on; repeated names stay in the list.
    if (!name.empty()) index.names_.push_back(std::move(name));
  }
  return index;
}

// The pointer leads into rows_ and must not outlive the index.
const CatalogProduct* Index::Row(const std::string& catalog_id) const {
  auto it = rows_.find(catalog_id);
  return it == rows_.end() ? nullptr : &it->second;
}

MatchResult Index::Match(const Item& item, bool token_matching) const {
  struct Candidate {
    std::string key;
    const std::unordered_map<std::string, Lookup>* table;
  };
  std::vector<Candidate> candidates;
  auto add = [&](std::string key, const std::unordered_map<std::string, Lookup>& table) {
    if (!key.empty()) candidates.push_back({std::move(key), &table});
  };
  add(NormalizedPZN(item.pzn), by_pzn_);
  // The Vododedi id counts only when the product id is blank; otherwise it is not consulted, even
  // if the two disagree.
  add(NormalizedKey(textfold::TrimSpace(item.product_id).empty() ? item.vododedi_id
                                                                 : item.product_id),
      by_key_);
  add(NormalizedKey(item.product_key), by_key_);

  if (candidates.empty()) return MatchByName(NormalizedName(item.name), token_matching);
  std::string agreed;
  // The identifiers must all be known and lead to one id. A PZN for A with a product key for B is
  // ambiguous, and an unknown PZN leaves the line unmatched even if its product key would hit. The
  // first candidate that fails decides the reason.
  for (const Candidate& c : candidates) {
    auto it = c.table->find(c.key);
    if (it == c.table->end()) return Unmatched();
    if (it->second.ambiguous) return FromLookup(it->second);
    if (!agreed.empty() && agreed != it->second.catalog_id) {
      return {.catalog_id = {}, .reason = kReasonProductAmbiguous};
    }
    agreed = it->second.catalog_id;
  }
  return {.catalog_id = agreed, .reason = {}};
}

MatchResult Index::MatchByName(const std::string& name, bool token_matching) const {
  if (name.empty()) return Unmatched();
  if (auto it = by_name_.find(name); it != by_name_.end()) return FromLookup(it->second);
  if (!token_matching) return Unmatched();
  const TokenMatch found = TokenContainmentMatch(name, names_);
  if (found.ambiguous) return {.catalog_id = {}, .reason = kReasonProductAmbiguous};
  if (found.name == nullptr) return Unmatched();
  // The lookup cannot miss, since names_ holds only registered names. The result may still be
  // ambiguous when two catalogue ids share the name found.
  return FromLookup(by_name_.at(*found.name));
}

TokenMatch TokenContainmentMatch(const std::string& query, const std::vector<std::string>& names) {
  const std::vector<std::string_view> wanted = Tokens(query);
  // A single word would fit each longer name that contains it, which is too weak to identify a
  // product.
  if (wanted.size() < 2) return {};
  std::set<std::string_view> matched;
  TokenMatch out;
  for (const std::string& name : names) {
    // A name repeated in the catalogue counts once, so duplicates alone do not make the query
    // ambiguous.
    if (name == query || matched.contains(name)) continue;
    const std::vector<std::string_view> tokens = Tokens(name);
    if (tokens.size() < 2 || !Fits(wanted, tokens)) continue;
    matched.insert(name);
    // A second different name settles the matter: "alpha beta" fits both "alpha beta forte" and
    // "alpha beta mild", so neither is returned.
    if (out.name != nullptr) return {.name = nullptr, .ambiguous = true};
    out.name = &name;
  }
  return out;
}

}  // namespace kalvento::domain::prescriptions
