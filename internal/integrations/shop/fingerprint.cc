/*
 * Derives a fingerprint from an order's intake data and keeps it usable after the lines are
 * dropped. With lines present, the order is written as a JSON document and hashed. WithoutLines
 * stores that hash with the order's identity, and IntakeFingerprint later returns it only while
 * the identity still matches. An empty string stands for no fingerprint throughout.
 */
#include "internal/integrations/shop/fingerprint.h"

#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::integrations::shop {

namespace inventory = domain::inventory;

namespace {

// These words enter the hashed document, so changing one changes the fingerprint of orders with
// such lines.
std::string_view KindWord(inventory::Kind kind) {
  switch (kind) {
    case inventory::Kind::kFlower:
      return "flower";
    case inventory::Kind::kExtract:
      return "extract";
    case inventory::Kind::kUndeclared:
      break;
  }
  return "undeclared";
}

}  // namespace

// Member names and their order are part of the hashed text; renaming or moving one gives different
// fingerprints for unchanged orders.
std::string IntakeDocument(const Order& order) {
  // Texts go out untrimmed, with <, > and & escaped; amounts in their
  // shortest round-trip form. A NaN or infinite amount cannot be written and
  // leaves the document empty.
  jsonx::Writer w(jsonx::WriteOptions{.strings = jsonx::StringMode::kEscapeHTML});
  w.BeginObject();
  w.Key("Pharmacy").Int(order.pharmacy_id);
  w.Key("FirstName").String(order.customer.first_name);
  w.Key("LastName").String(order.customer.last_name);
  w.Key("Prescription").String(order.prescription);
  w.Key("Lines").BeginArray();
  for (const Line& line : order.lines) {
    const auto [amount, known] = line.amount.Get();
    // One unusable line empties the whole document. Writing the test as !(amount > 0) also catches
    // NaN, which amount <= 0 would let through.
    if (!known || !(amount > 0) || line.name.empty()) return {};
    w.BeginObject();
    w.Key("Name").String(line.name);
    w.Key("Slug").String(line.slug);
    w.Key("PZN").String(line.pzn);
    w.Key("Kind").String(KindWord(line.kind));
    w.Key("THC").String(line.thc);
    w.Key("CBD").String(line.cbd);
    w.Key("Amount").Double(amount);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  auto text = std::move(w).Finish();
  if (!text) return {};
  return std::move(*text);
}

// Holds the number, id and creation time as well, which the document leaves out, so stored
// evidence is tied to one particular order.
IntakeProjectionIdentity IntakeIdentity(const Order& order) {
  return {.number = order.number,
          .shop_id = order.id,
          .first_name = order.customer.first_name,
          .last_name = order.customer.last_name,
          .prescription = order.prescription,
          .pharmacy = order.pharmacy_id,
          .created_at = order.created_at};
}

std::string IntakeFingerprint(const Order& order) {
  if (order.lines.empty()) {
    const auto& evidence = order.intake_evidence.evidence_;
    // A changed name or prescription, for example, makes the stored hash unusable, since it was
    // computed from the old values.
    if (evidence && evidence->identity == IntakeIdentity(order)) return evidence->fingerprint;
    return {};
  }
  const std::string document = IntakeDocument(order);
  if (document.empty()) return {};
  return encoding::EncodeHex(ossl::SHA256(document));
}

Order WithoutLines(const Order& order) {
  Order list = order;
  list.lines.clear();
  list.lines_read_at = {};
  // Cleared first, so evidence copied from the order cannot survive when no fingerprint can be
  // derived.
  list.intake_evidence.evidence_.reset();
  // Computed from the original, whose lines are still there. If it was already reduced, its
  // matching evidence is carried over, so reducing twice loses nothing.
  std::string fingerprint = IntakeFingerprint(order);
  if (!fingerprint.empty()) {
    list.intake_evidence.evidence_ = ReducedIntakeEvidence{.identity = IntakeIdentity(order),
                                                           .fingerprint = std::move(fingerprint)};
  }
  return list;
}

}  // namespace kalvento::integrations::shop
