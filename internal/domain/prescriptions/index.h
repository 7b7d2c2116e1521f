#pragma once

// The lookup structure of one catalogue read and the matching of a
// prescribed line to exactly one catalogue product: by PZN, by product
// identifiers, by exact name and, where the caller allows it, by name
// tokens. Built per read and never stored.

#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/prescriptions/model.h"

namespace kalvento::domain::prescriptions {

// The entry of one normalised key.
struct Lookup {
  std::string catalog_id{};
  // The key belongs to more than one catalogue id; catalog_id keeps the
  // first.
  bool ambiguous = false;
};

// The outcome of matching one line: the catalogue id, or a reason.
struct MatchResult {
  std::string catalog_id{};
  // Empty on success.
  prescriptions::Reason reason{};

  bool ok() const { return reason.empty(); }
};

class Index {
 public:
  // The rows by catalogue id.
  const std::unordered_map<std::string, CatalogProduct>& rows() const { return rows_; }
  const CatalogProduct* Row(const std::string& catalog_id) const;

  // Ties a line to one catalogue id. A line carrying an identifier is never
  // matched by name; token matching is tried only when allowed.
  MatchResult Match(const Item& item, bool token_matching) const;

 private:
  friend Index BuildIndex(const std::vector<CatalogProduct>& catalog);

  MatchResult MatchByName(const std::string& name, bool token_matching) const;

  std::unordered_map<std::string, CatalogProduct> rows_;
  std::unordered_map<std::string, Lookup> by_pzn_;
  std::unordered_map<std::string, Lookup> by_key_;
  std::unordered_map<std::string, Lookup> by_name_;
  // The normalised names of all rows that have one, in catalogue order.
  std::vector<std::string> names_;
};

// The catalogue id of a row: the first non-empty canonical form of id,
// product id, Vododedi id, product key, slug and PZN, else "invalid-<pos>".
std::string CatalogID(const CatalogProduct& row, std::size_t position);

Index BuildIndex(const std::vector<CatalogProduct>& catalog);

// The one catalogue name (normalised) whose tokens contain the query's or
// are contained in them; nullptr when none fits or when the query has fewer
// than two tokens; ambiguous when several different names fit.
struct TokenMatch {
  const std::string* name = nullptr;
  bool ambiguous = false;
};
TokenMatch TokenContainmentMatch(const std::string& query, const std::vector<std::string>& names);

}  // namespace kalvento::domain::prescriptions
