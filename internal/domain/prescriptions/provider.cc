/*
 * Finds a prescription's provider name, decides whether the gate lets it through and collects the
 * references for a confirmation. Names keep their spelling for display and are compared only in
 * folded form. The allow-list is normalised on each gated check, so the settings may hold blanks
 * and duplicates.
 */
#include "internal/domain/prescriptions/provider.h"

#include <algorithm>

#include "internal/domain/prescriptions/text.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::prescriptions {
namespace {

bool HasLetterOrDigit(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    if (r.valid && IsLetterOrDigit(r.value)) return true;
    // Invalid bytes are stepped over, so a letter after them still counts.
    rest.remove_prefix(r.size);
  }
  return false;
}

}  // namespace

std::string ProviderName(const Prescription& p) {
  // A field with only punctuation, such as "-", falls through to the next and cannot hide a real
  // name.
  for (const std::string* field : {&p.telemediziner, &p.telemedicine_provider, &p.platform}) {
    const std::string_view trimmed = textfold::TrimSpace(*field);
    if (HasLetterOrDigit(trimmed)) return std::string(trimmed);
  }
  return {};
}

std::string FoldProvider(std::string_view name) {
  return textfold::Lower(textfold::TrimSpace(name));
}

ProviderVerdict ProviderAllowed(const GateSettings& gate, const Prescription& p) {
  ProviderVerdict v{.allowed = false, .provider = ProviderName(p), .reason = {}};
  // The name is reported even when the gate is open, and may be empty there.
  if (gate.mode != kModeAllowListed) {
    v.allowed = true;
    return v;
  }
  if (v.provider.empty()) {
    v.reason = kReasonProviderUnknown;
    return v;
  }
  // Set ahead of the search and cleared on a match, so both later refusals share it.
  v.reason = kReasonProviderNotAllowed;
  if (utf8::UTF16Len(v.provider) > kMaxProviderUnits) return v;
  const std::string folded = FoldProvider(v.provider);
  for (const std::string& entry : NormalizeAllowList(gate.allow_list)) {
    if (FoldProvider(entry) == folded) {
      v.allowed = true;
      v.reason = {};
      return v;
    }
  }
  return v;
}

std::vector<std::string> NormalizeAllowList(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::vector<std::string> folded;
  for (const std::string& raw : list) {
    // The cap counts kept entries: blanks, overlong names and repeats take no place. For " Foo ",
    // "foo", "Bar" the result is "Foo", "Bar".
    if (out.size() == kMaxAllowListEntries) break;
    const std::string_view entry = textfold::TrimSpace(raw);
    if (entry.empty() || utf8::UTF16Len(entry) > kMaxProviderUnits) continue;
    std::string key = FoldProvider(entry);
    if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
    folded.push_back(std::move(key));
    out.emplace_back(entry);
  }
  return out;
}

std::vector<OrderProduct> ConfirmationOrderProducts(const Prescription& p) {
  std::vector<OrderProduct> out;
  for (const VododediProduct& product : p.vododedi_products) {
    if (out.size() == kMaxOrderProducts) break;
    std::string_view ref = textfold::TrimSpace(product.url);
    if (ref.empty()) ref = textfold::TrimSpace(product.id);
    // Products with neither URL nor id are skipped without using up the cap; repeated references
    // stay.
    if (ref.empty()) continue;
    out.push_back({.reference = std::string(ref)});
  }
  return out;
}

}  // namespace kalvento::domain::prescriptions
