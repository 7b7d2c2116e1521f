#include "internal/store/seal_purpose.h"

#include "internal/store/errors.h"

namespace kalvento::store {

errs::Result<SealPurpose> SealPurpose::Document(const Collection& collection) {
  KV_TRY(collection.Validate());
  return SealPurpose(Kind::kDocument, collection);
}

const SealPurpose& SealPurpose::Journal() {
  static const SealPurpose journal = [] {
    for (const Collection& c : Collections()) {
      if (c.DataClass() == DataClass::kJournal) return SealPurpose(Kind::kJournal, c);
    }
    throw errs::Panic("store: the collection registry has no journal collection");
  }();
  return journal;
}

errs::Result<SealPurpose> SealPurpose::FromContext(std::string_view context) {
  const std::size_t slash = context.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view kind = context.substr(0, slash);
    const std::string_view name = context.substr(slash + 1);
    if (kind == "document") {
      auto collection = ParseCollection(name);
      if (!collection) {
        return errs::Fail(errs::Errorf("store: purpose %q: %w", context, collection.error()));
      }
      return Document(*collection);
    }
    if (kind == "journal" && name == Journal().collection().String()) return Journal();
  }
  return errs::Fail(errs::Errorf("store: unknown sealing purpose %q", context));
}

std::string SealPurpose::String() const {
  return (kind_ == Kind::kJournal ? "journal/" : "document/") + collection_.String();
}

}  // namespace kalvento::store
