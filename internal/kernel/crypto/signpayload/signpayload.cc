/*
 * Builds the signed JSON for a protocol and for its drawn form. Each Bytes method first refuses
 * incomplete or out-of-range facts, then writes the members in a fixed order. The drawn form calls
 * the plain form and embeds its bytes unchanged, so both carry the same protocol text.
 */
#include "internal/kernel/crypto/signpayload/signpayload.h"

#include "internal/platform/jsonx/instant.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::crypto::signpayload {
namespace {

// Ten kilograms in milligrams; the limit itself is accepted.
constexpr std::int64_t kMaxMg = 10'000'000;

// Used for checking only: a value that passes is written with its surrounding spaces.
bool Blank(std::string_view s) { return textfold::TrimSpace(s).empty(); }

// Grams as a JSON number: whole grams without a point, otherwise up to
// three decimals with trailing zeros removed (1500 mg is 1.5).
std::string Grams(std::int64_t mg) {
  std::string out = std::to_string(mg / 1000);
  const std::int64_t rest = mg % 1000;
  if (rest == 0) return out;
  // Adding 1000 keeps the leading zeros: for 1050 mg the rest is 50, "1050" loses its first digit
  // to give "050", and trimming leaves "05", so the result is 1.05. The rest is not zero here, so
  // the trimming loop stops at a nonzero digit.
  std::string digits = std::to_string(1000 + rest).substr(1);
  while (digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

errs::Result<std::string> Finish(jsonx::Writer&& w) {
  auto bytes = std::move(w).Finish();
  // Joins both errors, so callers can match kErrNotEncodable and still see the writer's cause.
  if (!bytes) return errs::Fail(errs::Join({kErrNotEncodable, bytes.error()}));
  return bytes;
}

}  // namespace

errs::Result<std::string> Protocol::Bytes() const {
  if (Blank(order_number) || Blank(signed_by) || clock::IsZero(recorded_at) ||
      clock::IsZero(signed_at)) {
    return errs::Fail(kErrIncomplete);
  }
  // An unweighed protocol must carry a mass of 0, so a stray measurement is refused and not
  // silently written as null.
  if (measured_mg < 0 || measured_mg > kMaxMg || expected_mg < 0 || expected_mg > kMaxMg ||
      (unweighed && measured_mg != 0)) {
    return errs::Fail(kErrWeightOutOfRange);
  }
  jsonx::Writer w(jsonx::WriteOptions{.strings = jsonx::StringMode::kEscapeHTML});
  w.BeginObject();
  w.Key("orderNumber").String(order_number);
  w.Key("measuredGrams");
  if (unweighed) {
    w.Null();
  } else {
    w.Number(Grams(measured_mg));
  }
  w.Key("expectedGrams").Number(Grams(expected_mg));
  w.Key("chargeNumber");
  // Only an empty charge number becomes null; a single space is written as " ".
  if (charge_number.empty()) {
    w.Null();
  } else {
    w.String(charge_number);
  }
  w.Key("recordedAt");
  jsonx::InstantMillis::Write(w, recorded_at);
  w.Key("signedBy").String(signed_by);
  w.Key("signedAt");
  jsonx::InstantMillis::Write(w, signed_at);
  w.EndObject();
  return Finish(std::move(w));
}

errs::Result<std::string> DrawnProtocol::Bytes() const {
  if (Blank(image) || Blank(account.id) || Blank(account.username) || Blank(account.tenant) ||
      (account.role != "admin" && account.role != "pharmacist") ||
      (account.source != "platform" && account.source != "settings")) {
    return errs::Fail(kErrIncomplete);
  }
  // The protocol's own checks run here, and their errors are returned as they are.
  KV_ASSIGN_OR_RETURN(const std::string inner, protocol.Bytes());
  jsonx::Writer w(jsonx::WriteOptions{.strings = jsonx::StringMode::kEscapeHTML});
  w.BeginObject();
  w.Key("schema").String("kalvento.protocol.drawn");
  w.Key("payloadVersion").Int(2);
  w.Key("method").String("drawn");
  w.Key("protocol").RawValue(inner);
  w.Key("account").BeginObject();
  w.Key("id").String(account.id);
  w.Key("username").String(account.username);
  w.Key("role").String(account.role);
  w.Key("source").String(account.source);
  w.Key("tenant").String(account.tenant);
  w.EndObject();
  w.Key("image").String(image);
  w.EndObject();
  return Finish(std::move(w));
}

}  // namespace kalvento::crypto::signpayload
