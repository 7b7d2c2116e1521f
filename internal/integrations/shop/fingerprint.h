#pragma once

// The intake fingerprint: a digest of the parts of an order that a
// pharmacist's intake approval vouches for (pharmacy, customer names,
// prescription status and the lines), so that a change of any of them makes
// an earlier approval no longer match. The order's number, shop id, status,
// payment and delivery are not part of it.
//
// The list form of an order drops its lines but keeps the fingerprint known
// through a small piece of evidence bound to the order's identity.

#include <string>

#include "internal/integrations/shop/order.h"

namespace kalvento::integrations::shop {

// 64 lowercase hexadecimal characters, or "" when a line lacks a positive
// amount or a name, or an order without lines carries no evidence that
// matches its identity. Never fails.
std::string IntakeFingerprint(const Order& order);

// The identity an order's evidence is bound to; the instant in UTC.
IntakeProjectionIdentity IntakeIdentity(const Order& order);

// A copy without lines and with LinesReadAt zero (LinesProvenAt kept),
// carrying evidence of the full order's fingerprint when it has one.
Order WithoutLines(const Order& order);

// The document whose SHA-256 digest is the fingerprint, or "" when a line
// has no usable amount or name. Exposed for tests that check the digest
// independently.
std::string IntakeDocument(const Order& order);

}  // namespace kalvento::integrations::shop
