#pragma once

// The change topics and how stored writes map onto them: which topics a
// write of a collection and document id announces, which differences of a
// payload announce nothing, and the moments at which stored records with an
// expiry count as changed although nobody writes.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/store/collections.h"

namespace kalvento::store::changefeed {

// The 18 topic names in table order.
std::span<const std::string_view> Topics();
bool IsTopic(std::string_view name);
// "clients" and "backups": shown only to the administrative read.
bool IsAdministrative(std::string_view topic);

// The topics a committed write of the document announces; none for
// collections and ids outside the table.
std::vector<std::string_view> TopicsFor(const store::Collection& collection, std::string_view id);

// Whether a write from before to after changes nothing shown: equal bytes,
// or equal JSON values (member order, spacing and number spelling aside)
// once the collection's ignored members are removed. A payload that does not
// decode is a change.
bool SameContent(const store::Collection& collection, std::string_view id, std::string_view before,
                 std::string_view after);

struct Deadline {
  std::string_view topic;
  clock::Instant at{};

  friend bool operator==(const Deadline&, const Deadline&) = default;
};

// The deadlines a stored record carries: "locks" at the end of a held order
// or process lock, "clients" at the expiry of each pending pairing
// candidate. None for a payload that does not decode.
std::vector<Deadline> DeadlinesOf(const store::Collection& collection, std::string_view id,
                                  std::string_view payload);

}  // namespace kalvento::store::changefeed
