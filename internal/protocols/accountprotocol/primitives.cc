/*
 * Turns protocol values into their JSON, text and canonical byte forms and back, refusing input
 * that does not fit. The JsonRead functions take a string from the decoder, parse it and check its
 * size before FromBytes builds the value, since FromBytes itself reports no wrong length.
 * Canonical appends length-prefixed fields to one buffer, so the order of calls fixes the
 * resulting bytes. CheckRequestBody and the checks in the internal namespace report the first
 * problem they meet, wrapped around a sentinel error that callers can test for.
 */
#include "internal/protocols/accountprotocol/primitives.h"

#include <algorithm>
#include <map>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::accountprotocol {
namespace {

// Names are compared byte for byte, so "Nonce" does not match "nonce". A request member missing
// from this list makes CheckRequestBody refuse every body that carries it.
constexpr std::string_view kAllowedMembers[] = {"channel",    "hostname",  "instanceId", "nonce",
                                                "pharmacyId", "timestamp", "userId",     "version"};

// The four blanks of the JSON grammar. std::isspace would also take vertical tab and form feed,
// which JSON does not allow between tokens.
bool JsonBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result points into s, so it lives no longer than the text behind it. Text made of blanks
// only gives an empty view.
std::string_view TrimJsonBlanks(std::string_view s) {
  while (!s.empty() && JsonBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && JsonBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A fraction of a second other than zeros only, in an RFC 3339 text.
bool HasNonZeroFraction(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  // Ends at the first character that is no digit, normally the zone: ".000Z" gives false, ".050Z"
  // gives true at the 5.
  for (std::size_t i = dot + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (text[i] != '0') return true;
  }
  return false;
}

// The next value must be a JSON string; gives its text, or the decoder's
// type failure.
errs::Result<std::string> ReadJsonString(jsonx::Decoder& d) {
  // Peeking first leaves a value of another kind unread, and the failure can still describe that
  // token.
  KV_ASSIGN_OR_RETURN(const jsonx::Token t, d.Peek());
  if (t.kind != jsonx::TokenKind::kString) return errs::Fail(d.TypeError(t, "string"));
  KV_ASSIGN_OR_RETURN(const jsonx::Token s, d.Next());
  return d.String(s);
}

}  // namespace

std::string_view Code::Family() const {
  // Without a dot the whole text is the family. The view points into text and must not outlive
  // this Code.
  const std::size_t dot = text.find('.');
  return dot == std::string::npos ? std::string_view(text) : std::string_view(text).substr(0, dot);
}

// floor goes to the earlier second on both sides of 1970: half a second before the epoch becomes
// -1, where a duration_cast would give 0. set_ is what tells the epoch from an unset time.
Time Time::New(clock::Instant t) {
  Time out;
  out.instant_ = std::chrono::floor<std::chrono::seconds>(t);
  out.set_ = true;
  return out;
}

// An unset time gives 0, the same as the epoch; ask IsZero first where the difference matters.
std::int64_t Time::Unix() const {
  return std::chrono::duration_cast<std::chrono::seconds>(instant_.time_since_epoch()).count();
}

std::string Time::String() const { return set_ ? clock::FormatRFC3339(instant_) : "-"; }

// Unset is written as null and not as the "-" of String, because JsonRead turns null back into an
// unset time but would refuse "-".
void JsonWrite(jsonx::Writer& w, const Time& t) {
  if (t.IsZero()) {
    w.Null();
  } else {
    w.String(t.String());
  }
}

bool JsonEmpty(const Time& t) { return t.IsZero(); }

errs::Result<void> JsonRead(jsonx::Decoder& d, Time& t) {
  KV_ASSIGN_OR_RETURN(const jsonx::Token peek, d.Peek());
  if (peek.kind == jsonx::TokenKind::kNull) {
    // Peek does not consume, so the null has to be taken from the decoder here.
    KV_TRY(d.Next());
    t = Time();
    return {};
  }
  auto text = ReadJsonString(d);
  if (!text)
    return errs::Fail(errs::Errorf("protocol: timestamp must be a JSON string: %w", text.error()));
  auto parsed = clock::ParseRFC3339(*text);
  if (!parsed) {
    return errs::Fail(
        errs::Errorf("protocol: timestamp %q is not RFC 3339: %w", *text, parsed.error()));
  }
  // Has to look at the text: Time::New would drop the fraction without a word and turn 08:30:00.5
  // into 08:30:00.
  if (HasNonZeroFraction(*text)) {
    return errs::Fail(errs::Errorf(
        "protocol: timestamp %q has a fractional second; the protocol resolves to whole seconds",
        *text));
  }
  t = Time::New(*parsed);
  return {};
}

// Does not report a wrong length: short input leaves zeros at the end, long input is cut. NewNonce
// and ParseNonce therefore check the size before calling it.
Nonce Nonce::FromBytes(std::string_view raw32) {
  Nonce n;
  std::copy_n(raw32.begin(), std::min(raw32.size(), kNonceSize), n.bytes_.begin());
  return n;
}

// Collects the differing bits of all 32 bytes and has no early exit, so the running time does not
// tell where the first difference lies.
bool Nonce::Equal(const Nonce& other) const {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < kNonceSize; ++i) diff |= bytes_[i] ^ other.bytes_[i];
  return diff == 0;
}

bool Nonce::IsZero() const {
  std::uint8_t acc = 0;
  for (std::uint8_t b : bytes_) acc |= b;
  return acc == 0;
}

std::string Nonce::String() const { return encoding::kRawURLBase64.Encode(Bytes()); }

errs::Result<Nonce> NewNonce(const RandomSource& random) {
  // Calling an empty std::function would throw, so this case becomes an ordinary failure.
  if (!random) return errs::Fail(errs::New("protocol: cannot draw a nonce: no random source"));
  auto bytes = random(kNonceSize);
  if (!bytes) return errs::Fail(errs::Errorf("protocol: cannot draw a nonce: %w", bytes.error()));
  // Without this check a draw of 5 bytes would become a nonce with 27 fixed zero bytes.
  if (bytes->size() != kNonceSize) {
    return errs::Fail(errs::Errorf("protocol: cannot draw a nonce: %w",
                                   errs::Errorf("short read of %d bytes", bytes->size())));
  }
  return Nonce::FromBytes(*bytes);
}

// Checks form and length only. The all-zero nonce parses without error, so a caller that needs a
// set one must also ask IsZero.
errs::Result<Nonce> ParseNonce(std::string_view text) {
  auto raw = encoding::kRawURLBase64.DecodeLenient(text);
  if (!raw) return errs::Fail(errs::Errorf("protocol: nonce is not base64url: %w", raw.error()));
  if (raw->size() != kNonceSize) {
    return errs::Fail(
        errs::Errorf("protocol: nonce is %d bytes, want %d", raw->size(), kNonceSize));
  }
  return Nonce::FromBytes(*raw);
}

void JsonWrite(jsonx::Writer& w, const Nonce& n) { w.String(n.String()); }

// Unlike a timestamp, a nonce may not be null: ReadJsonString accepts nothing but a string.
errs::Result<void> JsonRead(jsonx::Decoder& d, Nonce& n) {
  auto text = ReadJsonString(d);
  if (!text)
    return errs::Fail(errs::Errorf("protocol: nonce must be a JSON string: %w", text.error()));
  KV_ASSIGN_OR_RETURN(n, ParseNonce(*text));
  return {};
}

Signature Signature::FromBytes(std::string_view raw64) {
  Signature s;
  // Cutting and then filling with zeros keeps bytes_ at exactly 64 bytes for any input.
  s.bytes_.assign(raw64.substr(0, kSignatureSize));
  s.bytes_.resize(kSignatureSize, '\0');
  return s;
}

bool Signature::IsZero() const {
  unsigned char acc = 0;
  for (char c : bytes_) acc |= static_cast<unsigned char>(c);
  return acc == 0;
}

std::string Signature::String() const { return encoding::kRawURLBase64.Encode(bytes_); }

void JsonWrite(jsonx::Writer& w, const Signature& s) { w.String(s.String()); }

errs::Result<void> JsonRead(jsonx::Decoder& d, Signature& s) {
  auto text = ReadJsonString(d);
  if (!text) {
    return errs::Fail(errs::Errorf("protocol: signature must be a JSON string: %w", text.error()));
  }
  // An empty string means unsigned and gives the all-zero value. Written out again it becomes 86
  // times "A", not an empty string.
  if (text->empty()) {
    s = Signature();
    return {};
  }
  auto raw = encoding::kRawURLBase64.DecodeLenient(*text);
  if (!raw)
    return errs::Fail(errs::Errorf("protocol: signature is not base64url: %w", raw.error()));
  if (raw->size() != kSignatureSize) {
    return errs::Fail(
        errs::Errorf("protocol: signature is %d bytes, want %d", raw->size(), kSignatureSize));
  }
  s = Signature::FromBytes(*raw);
  return {};
}

errs::Result<std::string> ParsePublicKey(std::string_view text) {
  auto raw = encoding::kRawURLBase64.DecodeLenient(text);
  // %w keeps kErrInvalidKey recognisable to errs::Is, while the decoder's own error only adds its
  // text.
  if (!raw) return errs::Fail(errs::Errorf("%w: not base64url: %v", kErrInvalidKey, raw.error()));
  if (raw->size() != kPublicKeySize) {
    return errs::Fail(errs::Errorf("%w: public key is %d bytes, want %d", kErrInvalidKey,
                                   raw->size(), kPublicKeySize));
  }
  return std::move(*raw);
}

errs::Result<void> CheckRequestBody(std::string_view body) {
  std::map<std::string, jsonx::Raw> members;
  jsonx::DecodeOptions options;
  options.match = jsonx::MemberMatch::kExact;
  if (auto decoded = jsonx::Decode(body, members, options); !decoded) {
    return errs::Fail(
        errs::Errorf("%w: body is not a JSON object: %v", kErrInvalidMessage, decoded.error()));
  }
  // A null body decodes into the map without error and would otherwise pass as an empty object.
  if (TrimJsonBlanks(body) == "null") {
    return errs::Fail(errs::Errorf("%w: body is null, not an object", kErrInvalidMessage));
  }
  // std::map keeps the names in ascending byte order.
  for (const auto& [name, raw] : members) {
    // The first name in byte order is reported whatever the order in the body:
    // {"zeta":1,"alpha":2} names "alpha".
    if (std::find(std::begin(kAllowedMembers), std::end(kAllowedMembers), name) ==
        std::end(kAllowedMembers)) {
      return errs::Fail(errs::Errorf("%w: %q", kErrFieldNotAllowed, name));
    }
    // The first character settles it, since only arrays and objects start with a bracket or brace;
    // a string holding "[" starts with its quote. Null and numbers pass, as types are not checked
    // here.
    const std::string_view value = TrimJsonBlanks(raw.text);
    if (!value.empty() && (value.front() == '[' || value.front() == '{')) {
      return errs::Fail(errs::Errorf("%w: %q carries a nested value", kErrFieldNotAllowed, name));
    }
  }
  return {};
}

// The length in front keeps field borders apart: "ab","c" gives 00000002 6162 00000001 63, while
// "a","bc" gives 00000001 61 00000002 6263.
Canonical& Canonical::Text(std::string_view text) {
  // Narrowing a larger size would write a wrong length: 2^32 + 3 bytes would claim to be 3.
  if (text.size() > 0xFFFFFFFFull) {
    throw errs::Panic("protocol: canonical field does not fit in a 32-bit length");
  }
  const auto n = static_cast<std::uint32_t>(text.size());
  out_.push_back(static_cast<char>((n >> 24) & 0xFF));
  out_.push_back(static_cast<char>((n >> 16) & 0xFF));
  out_.push_back(static_cast<char>((n >> 8) & 0xFF));
  out_.push_back(static_cast<char>(n & 0xFF));
  out_.append(text);
  return *this;
}

Canonical& Canonical::Number(std::int64_t n) { return Text(std::to_string(n)); }

// Unset becomes an empty field, 00000000, and so differs from the epoch, which is the text "0":
// 00000001 30.
Canonical& Canonical::Timestamp(const Time& t) { return t.IsZero() ? Text("") : Number(t.Unix()); }

Canonical& Canonical::Boolean(bool b) {
  // The explicit length 1 is needed: a view made from "\x00" alone would stop at the zero byte and
  // be empty.
  return Text(b ? std::string_view("\x01", 1) : std::string_view("\x00", 1));
}

namespace internal {

errs::Result<void> CheckIdentifier(std::string_view field, std::string_view value) {
  if (value.empty())
    return errs::Fail(errs::Errorf("%w: %s is missing", kErrInvalidMessage, field));
  if (value.size() > 64) {
    return errs::Fail(
        errs::Errorf("%w: %s is longer than %d bytes", kErrInvalidMessage, field, 64));
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto b = static_cast<unsigned char>(value[i]);
    // Leaves out space (0x20), DEL (0x7F) and every byte of a non-ASCII character.
    if (b < 0x21 || b > 0x7E) {
      std::string shown;
      // Shows the byte as the code point of the same number, which keeps the message valid UTF-8:
      // 0xC3 appears as U+00C3, the bytes C3 83.
      utf8::AppendRune(shown, static_cast<char32_t>(b));
      return errs::Fail(
          errs::Errorf("%w: %s contains %q at position %d", kErrInvalidMessage, field, shown, i));
    }
  }
  return {};
}

// Length comes first, then UTF-8, then control characters, and the first failure is the one
// reported. An empty value passes.
errs::Result<void> CheckText(std::string_view field, std::string_view value, std::size_t max) {
  if (value.size() > max) {
    return errs::Fail(
        errs::Errorf("%w: %s is longer than %d bytes", kErrInvalidMessage, field, max));
  }
  if (!utf8::Valid(value)) {
    return errs::Fail(errs::Errorf("%w: %s is not valid UTF-8", kErrInvalidMessage, field));
  }
  // Control characters above ASCII pass: U+0085 is C2 85, and both bytes are above 0x7F.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto b = static_cast<unsigned char>(value[i]);
    // Bytes below 0x80 are whole code points in valid UTF-8.
    if (b < 0x20 || b == 0x7F) {
      return errs::Fail(errs::Errorf("%w: %s contains a control character at byte %d",
                                     kErrInvalidMessage, field, i));
    }
  }
  return {};
}

bool SameBytes(std::string_view a, std::string_view b) {
  // Only a difference in length ends the comparison early. Two empty strings count as equal.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace internal
}  // namespace kalvento::accountprotocol
