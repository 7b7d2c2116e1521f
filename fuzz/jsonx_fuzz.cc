// The JSON reader: the value tree under the reader's options, strict and
// lenient struct decoding, and the property that a value written and read
// again is the same value (and writes the same text).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/platform/jsonx/jsonx.h"

namespace kalvento::fuzz {
namespace {

// Nests itself through children, so input can drive struct decoding to any depth the options
// allow.
struct Inner {
  std::string name;
  std::int32_t count = 0;
  std::vector<Inner> children;
  static const jsonx::Fields<Inner>& JsonFields() {
    static const jsonx::Fields<Inner> fields{
        jsonx::Field<&Inner::name>("name"),
        jsonx::Field<&Inner::count>("count", jsonx::kOmitEmpty),
        jsonx::Field<&Inner::children>("children", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// One member of every kind the decoder reads.
struct Target {
  std::string text;
  bool flag = false;
  // The integer members differ in width and sign so that range limits are reached: 200 fits byte
  // but not small, and -1 fits small but not byte.
  std::int8_t small = 0;
  std::uint8_t byte = 0;
  std::int64_t big = 0;
  std::uint64_t ubig = 0;
  float single = 0;
  double number = 0;
  std::optional<std::int32_t> maybe;
  std::vector<std::string> list;
  std::array<std::int16_t, 3> fixed{};
  std::map<std::string, std::int32_t> map;
  // This map has no order of its own, yet StructRoundTrip compares texts, so with several entries
  // the encoder's order must not depend on how the map was filled.
  std::unordered_map<std::string, Inner> children;
  Inner inner;
  jsonx::Raw raw;
  jsonx::Value tree;
  clock::Instant at{};
  static const jsonx::Fields<Target>& JsonFields() {
    static const jsonx::Fields<Target> fields{
        jsonx::Field<&Target::text>("text"),
        jsonx::Field<&Target::flag>("flag"),
        jsonx::Field<&Target::small>("small"),
        jsonx::Field<&Target::byte>("byte"),
        jsonx::Field<&Target::big>("big"),
        jsonx::Field<&Target::ubig>("ubig", jsonx::kOmitEmpty),
        jsonx::Field<&Target::single>("single"),
        jsonx::Field<&Target::number>("number"),
        jsonx::Field<&Target::maybe>("maybe", jsonx::kOmitEmpty),
        jsonx::Field<&Target::list>("list"),
        jsonx::Field<&Target::fixed>("fixed"),
        jsonx::Field<&Target::map>("map"),
        jsonx::Field<&Target::children>("children"),
        jsonx::Field<&Target::inner>("inner"),
        jsonx::Field<&Target::raw>("raw", jsonx::kOmitEmpty),
        jsonx::Field<&Target::tree>("tree"),
        jsonx::Field<&Target::at>("at"),
    };
    return fields;
  }
};

std::string WriteValue(const jsonx::Value& v, jsonx::StringMode mode) {
  jsonx::Writer w({.strings = mode});
  jsonx::Write(w, v);
  auto text = std::move(w).Finish();
  // Callers pass only values that came out of Parse, so a refusal to write is a failure here and
  // not an ordinary outcome.
  KV_FUZZ_CHECK(text.has_value(), "a value read from JSON could not be written");
  return *text;
}

void ValueRoundTrip(std::string_view text, const jsonx::ReadOptions& options) {
  auto value = jsonx::Parse(text, options);
  if (!value) return;
  for (const auto mode : {jsonx::StringMode::kEscapeHTML, jsonx::StringMode::kPlain}) {
    const std::string written = WriteValue(*value, mode);
    // Read with the default options, not the caller's, so the written text must be acceptable to a
    // plain Parse whatever options admitted the input.
    auto again = jsonx::Parse(written);
    KV_FUZZ_CHECK(again.has_value(), written);
    KV_FUZZ_CHECK(*again == *value, written);
    // Writing the reread value must give the same text, which also catches differences that
    // equality of values would not show.
    KV_FUZZ_CHECK(WriteValue(*again, mode) == written, written);
    // The compact form of the input is the value's written form.
    std::string compact;
    // AppendCompact works on the original text rather than the parsed tree, so this compares two
    // separate paths. It may refuse the text, and then there is nothing to compare.
    if (jsonx::AppendCompact(compact, text, mode)) {
      auto from_compact = jsonx::Parse(compact);
      KV_FUZZ_CHECK(from_compact.has_value() && *from_compact == *value, compact);
    }
  }
}

void StructRoundTrip(std::string_view text, const jsonx::DecodeOptions& options) {
  Target t;
  // Input that does not fit Target ends the check here; the properties below concern only what was
  // accepted.
  if (!jsonx::Decode(text, t, options)) return;
  auto encoded = jsonx::Encode(t);
  // A float read from text may still be written; only values JSON cannot
  // carry fail, and decoding never produces those.
  KV_FUZZ_CHECK(encoded.has_value(), encoded.error().Message());
  Target again;
  // Strict whatever options the first decoding had: the encoder's own output may not rely on any
  // leniency.
  auto decoded = jsonx::Decode(*encoded, again, jsonx::DecodeOptions::Strict());
  KV_FUZZ_CHECK(decoded.has_value(), *encoded + " :: " + decoded.error().Message());
  auto reencoded = jsonx::Encode(again);
  // Target defines no equality, so the two encodings stand in for comparing the structs.
  KV_FUZZ_CHECK(reencoded.has_value() && *reencoded == *encoded, *encoded);
}

// Walks the text token by token; with skip set, every third turn tries to pass over a whole value
// instead. For [[1,2],3], turn 0 reads the outer bracket and turn 1 skips [1,2] in one step.
void Tokens(std::string_view text, const jsonx::ReadOptions& options, bool skip) {
  jsonx::Reader reader(text, options);
  for (int i = 0; i < 100000; ++i) {
    if (skip && i % 3 == 1) {
      // Skip whole values where one starts.
      auto next = reader.Peek();
      if (!next) return;
      const jsonx::TokenKind k = next->kind;
      if (next->IsScalar() || k == jsonx::TokenKind::kBeginObject ||
          k == jsonx::TokenKind::kBeginArray) {
        auto skipped = reader.SkipValue();
        if (!skipped) return;
        // The skipped text must be a view into the input itself, not a copy or a range running
        // past its end.
        KV_FUZZ_CHECK(skipped->data() >= text.data() &&
                          skipped->data() + skipped->size() <= text.data() + text.size(),
                      *skipped);
        continue;
      }
    }
    auto token = reader.Next();
    if (!token || token->kind == jsonx::TokenKind::kEnd) return;
    if (token->kind == jsonx::TokenKind::kString || token->kind == jsonx::TokenKind::kKey) {
      const std::string s = reader.String(*token);
      // begin and end are offsets into text, so the raw slice can be unquoted on its own and must
      // agree with the reader's String.
      KV_FUZZ_CHECK(s == jsonx::Unquote(text.substr(token->begin, token->end - token->begin)), s);
    }
  }
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  // One byte holds a bit for each option, and the rest is the JSON text. Mode 0x43, for example,
  // sets depth 16, refuses duplicates ignoring case, matches members ignoring case and turns
  // skipping on.
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();

  jsonx::DecodeOptions options;
  // The low limit lets short inputs reach the depth refusal, which 10000 would keep out of their
  // range.
  options.max_depth = (mode & 0x01) ? 16 : 10000;
  // Bit 0x02 wins over 0x04, so with both set duplicates are refused ignoring case.
  options.duplicates = (mode & 0x02)   ? jsonx::Duplicates::kRefuseIgnoringCase
                       : (mode & 0x04) ? jsonx::Duplicates::kRefuse
                                       : jsonx::Duplicates::kAllow;
  options.reject_invalid_utf8 = (mode & 0x08) != 0;
  options.reject_lone_surrogates = (mode & 0x10) != 0;
  options.match = (mode & 0x20) ? jsonx::MemberMatch::kExact : jsonx::MemberMatch::kIgnoreCase;

  fuzz::ValueRoundTrip(text, options);
  fuzz::Tokens(text, options, (mode & 0x40) != 0);

  // A copy, so that options still tolerates unknown members in the second struct pass and in
  // DecodeFirst.
  jsonx::DecodeOptions strict = options;
  strict.disallow_unknown = true;
  fuzz::StructRoundTrip(text, strict);
  fuzz::StructRoundTrip(text, options);

  fuzz::Target first;
  // Only a crash matters here: the first value may be followed by anything.
  errs::Discard(jsonx::DecodeFirst(text, first, options));
  return 0;
}
