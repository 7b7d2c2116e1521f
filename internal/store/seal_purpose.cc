/*
 * Builds seal purposes from collections: a document purpose must pass validation, while the
 * journal purpose is looked up in the registry.
 */
#include "internal/store/seal_purpose.h"

namespace kalvento::store {

errs::Result<SealPurpose> SealPurpose::Document(const Collection& collection) {
  KV_TRY(collection.Validate());
  return SealPurpose(Kind::kDocument, collection);
}

const SealPurpose& SealPurpose::Journal() {
  // Initialised once, even under concurrent first calls; if the search throws, the next call
  // repeats it.
  static const SealPurpose journal = [] {
    for (const Collection& c : Collections()) {
      if (c.DataClass() == DataClass::kJournal) return SealPurpose(Kind::kJournal, c);
    }
    throw errs::Panic("store: the collection registry has no journal collection");
  }();
  return journal;
}

std::string SealPurpose::String() const {
  return (kind_ == Kind::kJournal ? "journal/" : "document/") + collection_.String();
}

}  // namespace kalvento::store
