/*
 * Answers questions about a document type from one constant table with a row per type. The
 * accessors of Type look up their row by number and return one field of it, or a neutral value
 * when there is no row. Parse and ParseStoredKey go the other way, from a text to the type number.
 */
#include "internal/domain/doctype/doctype.h"

#include <array>

#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/format/format.h"

namespace kalvento::domain::doctype {
namespace {

// The texts are views of string literals, so the views that Type returns stay valid for the whole
// run.
struct Profile {
  std::uint8_t type;
  std::string_view wire;
  std::string_view stored_key;
  std::string_view label;
  std::string_view paper_size;
  std::string_view paper_scale;
  bool enforced;
  Origin origin;
  bool canonical;
  bool batch_printable;
  bool chargeable;
  bool shipping_only;
};

// In the order of Types().
constexpr std::array<Profile, 9> kProfiles = {{
    {1, "label", "etikett", "Etikett", "label36x89", "fit", true, Origin::kLocal, true, true, false,
     false},
    {2, "protocol", "protokoll", "Abfüllprotokoll", "", "", false, Origin::kLocal, true, true,
     false, false},
    {3, "prescription", "rezept", "Rezept", "", "", false, Origin::kPartner, true, true, false,
     false},
    {4, "invoice", "rechnung", "Rechnung", "A4", "fit", false, Origin::kPartner, true, true, false,
     false},
    {10, "order-confirmation", "bestellbestaetigung", "Bestellbestätigung", "A4", "fit", false,
     Origin::kPartner, true, true, false, false},
    {5, "shipping-label", "dhl", "Versandlabel (DHL)", "dhl100x150", "fit", false, Origin::kPartner,
     true, true, true, true},
    {7, "barcode", "strichcode", "Strichcode", "", "", false, Origin::kLocal, false, false, false,
     false},
    {8, "qr", "qr", "QR-Code", "", "", false, Origin::kLocal, false, false, false, false},
    {9, "product-type-document", "produkttyp-dokument", "Einmaliges Dokument (§ 7/§ 8)", "A4",
     "fit", false, Origin::kLocal, false, false, false, false},
}};

// Repeats the row order of kProfiles by hand; a new type has to be added to both, at the same
// place.
constexpr std::array<Type, 9> kOrder = {Type{1}, Type{2}, Type{3}, Type{4}, Type{10},
                                        Type{5}, Type{7}, Type{8}, Type{9}};

// Searches by number because a row's position is not its type: 10 stands fifth and 6 has no row.
const Profile* Find(std::uint8_t value) {
  for (const Profile& p : kProfiles) {
    if (p.type == value) return &p;
  }
  return nullptr;
}

// One field of the type's row, or the fallback for a number outside the
// table.
template <class T>
T Get(std::uint8_t value, T Profile::*field, T fallback) {
  // The field pointer alone fixes T, which lets callers pass {} as the fallback. For type 6,
  // Label() thus gives an empty text.
  const Profile* p = Find(value);
  return p != nullptr ? p->*field : fallback;
}

}  // namespace

constexpr auto kOrigins = enumtable::Of<Origin>({
    {Origin::kNone, enumtable::kUnnamed},
    {Origin::kLocal, "local"},
    {Origin::kPartner, "partner"},
});

std::string_view String(Origin origin) { return kOrigins.Name(origin); }

std::string_view Type::String() const { return Get(value_, &Profile::wire, {}); }
std::string_view Type::StoredKey() const { return Get(value_, &Profile::stored_key, {}); }
std::string_view Type::Label() const { return Get(value_, &Profile::label, {}); }
Paper Type::PaperDefault() const {
  const Profile* p = Find(value_);
  if (p == nullptr) return {};
  // No row holds an orientation, so it is empty for every type.
  return {std::string(p->paper_size), std::string(p->paper_scale), ""};
}
bool Type::PaperEnforced() const { return Get(value_, &Profile::enforced, false); }
// Lookup of a name before :: ignores functions, so Origin::kNone means the enum despite the member
// function of that name.
Origin Type::Origin() const { return Get(value_, &Profile::origin, Origin::kNone); }
bool Type::Canonical() const { return Get(value_, &Profile::canonical, false); }
bool Type::BatchPrintable() const { return Get(value_, &Profile::batch_printable, false); }
bool Type::Chargeable() const { return Get(value_, &Profile::chargeable, false); }
bool Type::ShippingOnly() const { return Get(value_, &Profile::shipping_only, false); }

std::string UnknownTypeError::Message() const {
  return format::Sprintf("documents: unknown document type %q", value_);
}

std::span<const Type> Types() { return kOrder; }

errs::Result<Type> Parse(std::string_view text) {
  for (const Profile& p : kProfiles) {
    // Case and spaces count: "label" is type 1, "Label" is refused.
    if (p.wire == text) return Type{p.type};
  }
  return errs::Fail(errs::Error(std::make_shared<UnknownTypeError>(std::string(text))));
}

// An unknown key is an empty result here, not a fault. The two key sets differ: "dhl" gives type 5
// here but is unknown to Parse, which expects "shipping-label".
std::optional<Type> ParseStoredKey(std::string_view text) {
  for (const Profile& p : kProfiles) {
    if (p.stored_key == text) return Type{p.type};
  }
  return std::nullopt;
}

}  // namespace kalvento::domain::doctype
