#pragma once

// The stored forms of the collection "product-types": the current product
// type of a key, archived copies of superseded ones (both product type
// records) and the document-sequence counter of a key. Records are read
// leniently (unknown members ignored, missing ones empty); enumerations are
// stored as words of fixed vocabularies, and a word outside them fails.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/domain/products/product_type.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::products {

inline constexpr std::string_view kTypePrefix = "type:";
inline constexpr std::string_view kSupersededPrefix = "superseded:";
inline constexpr std::string_view kSequencePrefix = "sequence:";

// Ids are never parsed back; keys may hold ":" and spaces.
std::string TypeID(const domain::products::Key& key);
std::string SupersededID(std::int64_t sequence, const domain::products::Key& key);
std::string SequenceID(const domain::products::Key& key);

errs::Result<std::string> EncodeProductType(const domain::products::ProductType& pt);
// A key that is not in normal form is product_type.key_invalid; other
// failures are plain errors.
errs::Result<domain::products::ProductType> DecodeProductType(std::string_view payload);

errs::Result<std::string> EncodeSequence(const domain::products::Key& key, std::int64_t sequence);
// The last sequence handed out, as stored (not checked).
errs::Result<std::int64_t> DecodeSequence(std::string_view payload);

}  // namespace kalvento::repository::products
