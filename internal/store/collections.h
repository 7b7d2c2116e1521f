#pragma once

// The registry of document collections: every collection the system stores,
// with the data class that decides how a backend keeps its payloads. Fixed
// on first use and read-only afterwards.

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::store {

// How a backend treats a collection's payloads; 0 for a name that is not
// registered.
enum class DataClass : int {
  kUndeclared = 0,
  // Sealed by the Cipher under SealPurpose::Document(collection).
  kEncrypted = 1,
  // Stored unchanged.
  kPlain = 2,
  // Not a document collection: written only through the journal.
  kJournal = 3,
};

// "encrypted", "plain", "journal", and "undeclared" for any other value.
std::string_view String(DataClass c);

class Collection;
errs::Result<Collection> ParseCollection(std::string_view name);
std::vector<Collection> Collections();

// A registered collection, or the zero collection. Made only by the registry
// and ParseCollection.
class Collection {
 public:
  Collection() = default;

  const std::string& String() const { return name_; }
  bool IsZero() const { return name_.empty(); }
  // kErrUnknownCollection for the zero collection or an unregistered name.
  errs::Result<void> Validate() const;
  store::DataClass DataClass() const;

  friend bool operator==(const Collection&, const Collection&) = default;

 private:
  friend class Registry;
  explicit Collection(std::string name) : name_(std::move(name)) {}

  std::string name_;
};

// The collection of a registered name, else "store: unknown collection: %q".
errs::Result<Collection> ParseCollection(std::string_view name);

// A new list of every collection in declaration order.
std::vector<Collection> Collections();

}  // namespace kalvento::store
