/*
 * Holds the fixed table that maps collection names to data classes. The table is built on first
 * use and only read afterwards, so lookups need no lock. Parsing, validation and the class query
 * all go through the same lookup, in which kUndeclared means that the name is not registered.
 */
#include "internal/store/collections.h"

#include <map>
#include <utility>

#include "internal/platform/enumtable/enumtable.h"
#include "internal/store/errors.h"

namespace kalvento::store {

class Registry {
 public:
  static const Registry& Get() {
    // C++ initialises a local static once, even when several threads arrive together. If the
    // constructor throws, the next call tries again.
    static const Registry registry;
    return registry;
  }

  // A missing name and one declared as kUndeclared would look the same here, so no declaration may
  // use that class.
  store::DataClass ClassOf(std::string_view name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? DataClass::kUndeclared : it->second;
  }
  const std::vector<Collection>& List() const { return list_; }
  // Does not check the name; ParseCollection looks it up before calling this.
  static Collection Make(std::string_view name) { return Collection(std::string(name)); }

 private:
  Registry() {
    struct Declaration {
      std::string_view name;
      store::DataClass data_class;
    };
    // Declaration order is the order of Collections().
    static constexpr Declaration kDeclarations[] = {
        {"settings", DataClass::kEncrypted},
        {"order-cache", DataClass::kEncrypted},
        {"office-cache", DataClass::kEncrypted},
        {"order-intake-approvals", DataClass::kEncrypted},
        {"batches", DataClass::kEncrypted},
        {"shipping-labels", DataClass::kEncrypted},
        {"shipping-label-recovery", DataClass::kEncrypted},
        {"shipping-operator-log", DataClass::kEncrypted},
        {"print-log", DataClass::kEncrypted},
        {"prescription-acceptance-audit", DataClass::kEncrypted},
        {"day-rollups", DataClass::kEncrypted},
        {"staff", DataClass::kEncrypted},
        {"network-pairing", DataClass::kEncrypted},
        {"products", DataClass::kPlain},
        {"product-types", DataClass::kPlain},
        {"consumables", DataClass::kPlain},
        {"stations", DataClass::kPlain},
        {"order-locks", DataClass::kEncrypted},
        {"feature-leases", DataClass::kPlain},
        {"pharmacy-logo", DataClass::kPlain},
        {"protocol", DataClass::kJournal},
    };
    for (const Declaration& d : kDeclarations) {
      // emplace leaves an existing entry alone and reports false, so a name listed twice panics on
      // first use instead of silently keeping one class.
      if (!classes_.emplace(std::string(d.name), d.data_class).second) {
        throw errs::Panic("store: collection declared twice: " + std::string(d.name));
      }
      list_.push_back(Make(d.name));
    }
  }

  // std::less<> lets find take a string_view without building a string for each lookup.
  std::map<std::string, store::DataClass, std::less<>> classes_;
  std::vector<Collection> list_;
};

namespace {

constexpr auto kDataClasses = enumtable::Of<DataClass>({
    {DataClass::kUndeclared, "undeclared"},
    {DataClass::kEncrypted, "encrypted"},
    {DataClass::kPlain, "plain"},
    {DataClass::kJournal, "journal"},
});

}  // namespace

std::string_view String(DataClass c) { return kDataClasses.NameOr(c, "undeclared"); }

errs::Result<void> Collection::Validate() const {
  // Tested first to give the zero collection its own wording; ParseCollection quotes an empty name
  // as "" instead.
  if (name_.empty()) return errs::Fail(errs::Errorf("%w: empty collection", kErrUnknownCollection));
  if (Registry::Get().ClassOf(name_) == DataClass::kUndeclared) {
    return errs::Fail(errs::Errorf("%w: %q", kErrUnknownCollection, name_));
  }
  return {};
}

store::DataClass Collection::DataClass() const { return Registry::Get().ClassOf(name_); }

errs::Result<Collection> ParseCollection(std::string_view name) {
  if (Registry::Get().ClassOf(name) == DataClass::kUndeclared) {
    return errs::Fail(errs::Errorf("%w: %q", kErrUnknownCollection, name));
  }
  return Registry::Make(name);
}

std::vector<Collection> Collections() { return Registry::Get().List(); }

}  // namespace kalvento::store
