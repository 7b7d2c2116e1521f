#pragma once

// The fixed labels that keep the uses of the master secret apart.
//
// Every sealed document, installation file, key id and blind-index token
// stored anywhere depends on these exact bytes: changing one makes all
// existing data unreadable and all existing tokens unfindable. They must
// never change.

#include <string_view>

namespace kalvento::crypto::labels {

// HKDF salt of every derivation from the master secret.
inline constexpr std::string_view kSalt = "kalvento/kve2/hkdf-salt/v1";
// HKDF info (unframed) of the master key's identifier.
inline constexpr std::string_view kKeyID = "kalvento/kve2/key-id/v1";
// First framed field of the HKDF info of data keys.
inline constexpr std::string_view kDerivation = "kalvento/kve2/derive/v1";
// First framed field of every envelope's associated data.
inline constexpr std::string_view kAssociatedData = "kalvento/kve2/aad/v1";
// First framed field of every blind-index token input.
inline constexpr std::string_view kBlindIndex = "kalvento/kve2/blind-index/v1";

static_assert(kSalt.size() == 26);
static_assert(kKeyID.size() == 23);
static_assert(kDerivation.size() == 23);
static_assert(kAssociatedData.size() == 20);
static_assert(kBlindIndex.size() == 28);

}  // namespace kalvento::crypto::labels
