#pragma once

// Connection settings: libpq keyword/value pairs in order. Only the keywords
// set here are passed to libpq; libpq still applies its own defaults (and, for
// keywords left out, the PG* environment variables and the password file), so
// a caller that wants nothing implicit sets every keyword explicitly.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::pg {

class ConnConfig {
 public:
  using Pair = std::pair<std::string, std::string>;

  ConnConfig() = default;

  // Reads a libpq connection string, either "key=value ..." or a
  // postgres:// / postgresql:// URL, keeping only the keywords it names. The
  // failure text never repeats fragments of the input (it may hold a
  // password).
  static errs::Result<ConnConfig> Parse(std::string_view conninfo_or_url);

  // Replaces the keyword's value in place, or appends it.
  void Set(std::string_view keyword, std::string value);
  // Removes the keyword; nothing when it is not set.
  void Unset(std::string_view keyword);
  // The keyword's value; "" when it is not set.
  std::string Get(std::string_view keyword) const;
  bool Has(std::string_view keyword) const;

  const std::vector<Pair>& pairs() const { return pairs_; }

 private:
  std::vector<Pair> pairs_;
};

}  // namespace kalvento::pg
