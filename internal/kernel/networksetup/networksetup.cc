/*
 * Mints and checks candidate ids, validates the names and identifiers used in pairing, and maps
 * the pairing records to JSON. An id carries its own expiry, so CandidateLive needs only the id
 * and the current time: it takes the expiry from CandidateExpiry, which accepts just the spelling
 * NewCandidateID writes. Device::Validate builds on the text checks. Each record lists its JSON
 * members in a table made once, and the records with secrets wipe their string secrets on
 * destruction.
 */
#include "internal/kernel/networksetup/networksetup.h"

#include <charconv>
#include <cstdint>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/secret_json.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::networksetup {
namespace {

constexpr std::string_view kIDVersion = "v2";
// In bytes. The longest id that can be minted stays below it: 3 for "v2.", 12 digits for the last
// allowed second, a dot and 32 hex digits make 48.
constexpr std::size_t kMaxCandidateID = 49;
constexpr std::size_t kIDRandomBytes = 16;
// 9999-12-31T23:59:59Z, the last second an id may name.
constexpr std::int64_t kLastExpirySecond = 253402300799;
// These limits count bytes, not characters, so a letter that takes two bytes in UTF-8 counts
// twice.
constexpr std::size_t kMaxIdentifier = 128;
constexpr std::size_t kMaxDeviceName = 160;
constexpr std::size_t kMaxInstanceID = 64;

// The C0 controls, DEL and the C1 controls. The last group has two-byte UTF-8 forms, so the test
// needs decoded code points, not bytes.
bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

}  // namespace

errs::Result<std::string> NewCandidateID(clock::Instant expiry, const Entropy& entropy) {
  if (!entropy) return errs::Fail(kErrInvalidMessage);
  // An id holds whole seconds only. An expiry with a fraction is refused rather than rounded, so
  // CandidateExpiry gives back exactly the instant that was passed in.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(expiry);
  if (seconds != expiry) return errs::Fail(kErrInvalidMessage);
  const std::int64_t unix = seconds.time_since_epoch().count();
  if (unix <= 0 || unix > kLastExpirySecond) return errs::Fail(kErrInvalidMessage);
  // Drawn only after the expiry has passed, so a refused expiry uses up no random bytes. A failing
  // source and a short read both end as the invalid-message error; the source's own error is not
  // passed on.
  auto bytes = entropy(kIDRandomBytes);
  if (!bytes || bytes->size() != kIDRandomBytes) return errs::Fail(kErrInvalidMessage);
  std::string id(kIDVersion);
  id.push_back('.');
  id.append(std::to_string(unix));
  id.push_back('.');
  id.append(encoding::EncodeHex(*bytes));
  return id;
}

errs::Result<std::chrono::sys_seconds> CandidateExpiry(std::string_view id) {
  if (id.size() > kMaxCandidateID) return errs::Fail(kErrInvalidMessage);
  const std::size_t first = id.find('.');
  if (first == std::string_view::npos) return errs::Fail(kErrInvalidMessage);
  const std::size_t second = id.find('.', first + 1);
  // Exactly two dots are allowed, which gives exactly three parts.
  if (second == std::string_view::npos || id.find('.', second + 1) != std::string_view::npos) {
    return errs::Fail(kErrInvalidMessage);
  }
  const std::string_view version = id.substr(0, first);
  const std::string_view number = id.substr(first + 1, second - first - 1);
  const std::string_view random = id.substr(second + 1);
  // Comparing the length first pins the random part to 32 characters before any decoding.
  if (version != kIDVersion || random.size() != 2 * kIDRandomBytes) {
    return errs::Fail(kErrInvalidMessage);
  }
  std::int64_t unix = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), unix);
  // from_chars stops at the first character that is not a digit, so the end pointer must reach the
  // end of the text. Printing the number again refuses other spellings of the same value:
  // "01772366400" parses, but prints as "1772366400".
  if (ec != std::errc() || end != number.data() + number.size() || unix <= 0 ||
      std::to_string(unix) != number || unix > kLastExpirySecond) {
    return errs::Fail(kErrInvalidMessage);
  }
  auto decoded = encoding::DecodeHex(random);
  // Encoding the decoded bytes again must give the same text, so upper-case digits are refused and
  // each id has a single spelling.
  if (!decoded || encoding::EncodeHex(*decoded) != random) return errs::Fail(kErrInvalidMessage);
  return std::chrono::sys_seconds{std::chrono::seconds{unix}};
}

bool CandidateLive(std::string_view id, clock::Instant now) {
  auto expiry = CandidateExpiry(id);
  if (!expiry || clock::IsZero(now)) return false;
  // Whole seconds on both sides: the expiry may lie beyond an Instant's
  // range, and for a whole second k, now < k exactly when floor(now) < k.
  const auto whole = std::chrono::floor<std::chrono::seconds>(now);
  // For an expiry at second 1000 the id is live from 400 up to, but not including, 1000. The
  // window is subtracted from the expiry, so an id whose expiry is still more than ten minutes
  // away is not live yet.
  return whole < *expiry && whole >= *expiry - kCandidateWindow;
}

errs::Result<tenant::ID> ParseServerTenant(std::string_view text) {
  // The match is exact: "Demo" goes on to tenant::Parse, whose error reaches the caller unchanged.
  if (text == "demo") return tenant::Demo();
  return tenant::Parse(text);
}

bool ValidIdentifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdentifier) return false;
  // Read as unsigned char, so bytes of 0x80 and above fall outside every range and non-ASCII
  // letters are refused.
  for (const unsigned char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool ValidDeviceName(std::string_view text) { return ValidText(text, kMaxDeviceName); }

bool ValidText(std::string_view text, std::size_t limit) {
  // Validity is settled before the loop, so DecodeRune meets only well-formed text. Empty text is
  // refused here as well, since trimming leaves nothing.
  if (text.size() > limit || !utf8::Valid(text) || textfold::TrimSpace(text).empty()) {
    return false;
  }
  while (!text.empty()) {
    const utf8::Rune r = utf8::DecodeRune(text);
    if (IsControl(r.value)) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

bool AccountOriginMatches(std::string_view expected, std::string_view given) {
  // Two empty origins are equal but do not match, so an expected origin that was never set accepts
  // nothing.
  return !expected.empty() && expected == given;
}

errs::Result<void> Device::Validate() const {
  // ValidIdentifier alone would let an instance id have 128 bytes; the extra size test lowers that
  // to 64.
  if (!ValidIdentifier(id) || !ValidIdentifier(instance_id) ||
      instance_id.size() > kMaxInstanceID || !ValidDeviceName(name)) {
    return errs::Fail(kErrInvalidMessage);
  }
  return {};
}

const jsonx::FieldTable& Device::JsonFields() {
  // Members are written in the order of this table, so moving a line changes the encoded text. The
  // static is built on the first call and lives on, which makes the returned reference good for
  // later use.
  static const jsonx::Fields<Device> fields{
      jsonx::Field<&Device::id>("id"),
      jsonx::Field<&Device::instance_id>("instanceId"),
      jsonx::Field<&Device::name>("name"),
  };
  return fields;
}

// Only the code is wiped here, because it is a plain string; the password is held in an
// ossl::SecretBytes.
UserCredentials::~UserCredentials() { ossl::Wipe(code); }

const jsonx::FieldTable& UserCredentials::JsonFields() {
  static const jsonx::Fields<UserCredentials> fields{
      jsonx::Field<&UserCredentials::email>("email"),
      // The request hands the password to the server that signs in with it.
      jsonx::Field<&UserCredentials::password, ossl::SecretTextCodec>("password"),
      jsonx::Field<&UserCredentials::code>("code", jsonx::kOmitEmpty),
  };
  return fields;
}

// The user member is destroyed after this body has run, and its own destructor then wipes the
// sign-in code.
EnrollmentRequest::~EnrollmentRequest() {
  ossl::Wipe(poll_secret);
  ossl::Wipe(bearer);
  ossl::Wipe(instance_secret);
}

const jsonx::FieldTable& EnrollmentRequest::JsonFields() {
  static const jsonx::Fields<EnrollmentRequest> fields{
      jsonx::Field<&EnrollmentRequest::account_origin>("accountOrigin"),
      jsonx::Field<&EnrollmentRequest::candidate_id>("candidateId"),
      jsonx::Field<&EnrollmentRequest::poll_secret>("pollSecret"),
      jsonx::Field<&EnrollmentRequest::bearer>("bearer"),
      jsonx::Field<&EnrollmentRequest::instance_secret>("instanceSecret"),
      jsonx::Field<&EnrollmentRequest::device>("device"),
      jsonx::Field<&EnrollmentRequest::user>("user"),
  };
  return fields;
}

PollRequest::~PollRequest() { ossl::Wipe(poll_secret); }

const jsonx::FieldTable& PollRequest::JsonFields() {
  static const jsonx::Fields<PollRequest> fields{
      jsonx::Field<&PollRequest::candidate_id>("candidateId"),
      jsonx::Field<&PollRequest::poll_secret>("pollSecret"),
  };
  return fields;
}

const jsonx::FieldTable& Candidates::JsonFields() {
  static const jsonx::Fields<Candidates> fields{
      jsonx::Field<&Candidates::candidates>("candidates"),
  };
  return fields;
}

const jsonx::FieldTable& ApprovalRequest::JsonFields() {
  static const jsonx::Fields<ApprovalRequest> fields{
      jsonx::Field<&ApprovalRequest::id>("id"),
  };
  return fields;
}

const jsonx::FieldTable& Binding::JsonFields() {
  // No member is marked kOmitEmpty, so an empty language or origin is still written, as "".
  static const jsonx::Fields<Binding> fields{
      jsonx::Field<&Binding::tenant>("tenant"),
      jsonx::Field<&Binding::name>("name"),
      jsonx::Field<&Binding::account_origin>("accountOrigin"),
      jsonx::Field<&Binding::language>("language"),
  };
  return fields;
}

const jsonx::FieldTable& CandidateWindow::JsonFields() {
  // The account origin is left out when empty, while both times are always written.
  static const jsonx::Fields<CandidateWindow> fields{
      jsonx::Field<&CandidateWindow::server_time, jsonx::InstantNano>("serverTime"),
      jsonx::Field<&CandidateWindow::expires_at, jsonx::InstantNano>("expiresAt"),
      jsonx::Field<&CandidateWindow::account_origin>("accountOrigin", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::FieldTable& Candidate::JsonFields() {
  // Both flags are written even when false, so a reader need not tell false from absent.
  static const jsonx::Fields<Candidate> fields{
      jsonx::Field<&Candidate::id>("id"),
      jsonx::Field<&Candidate::pharmacy_id>("pharmacyId"),
      jsonx::Field<&Candidate::pharmacy_name>("pharmacyName"),
      jsonx::Field<&Candidate::user_id>("userId"),
      jsonx::Field<&Candidate::device_id>("deviceId"),
      jsonx::Field<&Candidate::instance_id>("instanceId"),
      jsonx::Field<&Candidate::name>("name"),
      jsonx::Field<&Candidate::expires_at, jsonx::InstantNano>("expiresAt"),
      jsonx::Field<&Candidate::approved>("approved"),
      jsonx::Field<&Candidate::consumed>("consumed"),
  };
  return fields;
}

const jsonx::FieldTable& Identity::JsonFields() {
  static const jsonx::Fields<Identity> fields{
      jsonx::Field<&Identity::tenant>("tenant"),
      jsonx::Field<&Identity::device_id>("deviceId"),
      jsonx::Field<&Identity::instance_id>("instanceId"),
      jsonx::Field<&Identity::enrollment_generation>("enrollmentGeneration"),
  };
  return fields;
}

}  // namespace kalvento::networksetup
