#pragma once

// What a sealed payload belongs to, handed to the Cipher as a value: the
// documents of one registered collection, or the journal. Built only from
// the collection registry, so the cipher never reads a purpose back out of
// text.

#include <cstdint>
#include <string>
#include <utility>

#include "internal/platform/errs/errs.h"
#include "internal/store/collections.h"

namespace kalvento::store {

class SealPurpose {
 public:
  enum class Kind : std::uint8_t {
    kDocument = 1,
    kJournal = 2,
  };

  // The documents of a registered collection; kErrUnknownCollection for the
  // zero collection.
  static errs::Result<SealPurpose> Document(const Collection& collection);
  // The journal's entries, bound to the registry's journal collection.
  static const SealPurpose& Journal();
  Kind kind() const { return kind_; }
  const Collection& collection() const { return collection_; }
  // "document/<collection>" or "journal/<collection>", for messages.
  std::string String() const;

  friend bool operator==(const SealPurpose&, const SealPurpose&) = default;

 private:
  SealPurpose(Kind kind, Collection collection) : kind_(kind), collection_(std::move(collection)) {}

  Kind kind_;
  Collection collection_;
};

}  // namespace kalvento::store
