#pragma once

// Struct mapping: a plain struct names its JSON members in a field table,
// and Encode/Decode read and write it by that table.
//
//   struct Problem {
//     std::string code;
//     std::map<std::string, std::string> params;
//     static const jsonx::Fields<Problem>& JsonFields() {
//       static const jsonx::Fields<Problem> fields{
//           jsonx::Field<&Problem::code>("code"),
//           jsonx::Field<&Problem::params>("params", jsonx::kOmitEmpty),
//       };
//       return fields;
//     }
//   };
//
// (A type that cannot carry the function gets a free function
// `const jsonx::FieldTable& JsonFields(const T*)` beside it instead.)
//
// Member types: std::string, bool, every integer type but char and the wide
// character types (std::int8_t and std::uint8_t are numbers), float, double, std::optional<X>,
// std::vector<X>, std::array<X, N>, std::map / std::unordered_map from std::string to X, structs
// with tables, jsonx::Raw, jsonx::Value and clock::Instant. Other types join through functions
// found beside them:
//   void JsonWrite(jsonx::Writer&, const T&);
//   errs::Result<void> JsonRead(jsonx::Decoder&, T&);
//   bool JsonEmpty(const T&);  // optional, for kOmitEmpty
//
// Encoding writes members in table order, compactly; kOmitEmpty leaves a
// member out when it is false, 0, an empty text, an empty list or map, an
// absent optional, an empty Raw or a null Value (structs and instants are
// never empty). An absent optional is written as null; an empty list as []
// and an empty map as {}. Map members are written in bytewise key order.
//
// Decoding: a member that is absent leaves its target as it was. JSON null
// resets an optional (to nullopt), a list and a map (to empty), and leaves
// every other target as it was; keep a member as Raw (empty when absent,
// "null" for null) or Value where absent and null must be told apart.
// Integers must be written without fraction or exponent and fit their type.
// A list is replaced by the array read; a map keeps entries the input does
// not name; a nested struct is read into the existing one.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/error.h"
#include "internal/platform/jsonx/reader.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"

namespace kalvento::jsonx {

// The JSON text of a member exactly as it was read (white space inside
// included); empty when the member was absent. Written back compactly, with
// the writer's string mode applied to "<", ">", "&", U+2028 and U+2029;
// an empty Raw is written as null.
struct Raw {
  std::string text;
  bool empty() const { return text.empty(); }
  friend bool operator==(const Raw&, const Raw&) = default;
};

enum class MemberMatch : std::uint8_t {
  // A member name matches the field of exactly that name, or else the first
  // field whose name equals it under simple case folding.
  kIgnoreCase,
  kExact,
};

struct DecodeOptions : ReadOptions {
  // Refuse members the target does not declare, at every depth.
  bool disallow_unknown = false;
  MemberMatch match = MemberMatch::kIgnoreCase;

  // Unknown members refused; everything else as default.
  static DecodeOptions Strict() {
    DecodeOptions o;
    o.disallow_unknown = true;
    return o;
  }
};

class Decoder;

namespace detail {
struct FieldInfo {
  std::string name;
  // The name as a member name is written in each string mode (indexed by
  // StringMode): quoted, escaped and followed by its colon. Filled in by the
  // table, so that encoding a struct escapes none of its names again.
  std::array<std::string, 2> written{};
  bool omit_empty = false;
  void (*write)(Writer&, const void* object) = nullptr;
  bool (*empty)(const void* object) = nullptr;
  errs::Result<void> (*read)(Decoder&, void* object) = nullptr;
  // Set for a member of an embedded struct: finds that struct inside the
  // object the table describes, which the three functions above then take.
  const void* (*embedded)(const void* object) = nullptr;
};

inline const void* Target(const FieldInfo& f, const void* object) {
  return f.embedded != nullptr ? f.embedded(object) : object;
}
inline void* Target(const FieldInfo& f, void* object) {
  // The projection only computes an address inside object, which is mutable.
  return const_cast<void*>(Target(f, static_cast<const void*>(object)));
}
}  // namespace detail

// The members of one struct type, type-erased. Throws errs::Panic when a
// name is declared twice.
class FieldTable {
 public:
  explicit FieldTable(std::vector<detail::FieldInfo> fields);
  std::span<const detail::FieldInfo> fields() const { return fields_; }
  const detail::FieldInfo* Find(std::string_view name, MemberMatch match) const;

 private:
  std::vector<detail::FieldInfo> fields_;
  std::vector<std::string> folded_;
};

// One row of a field table, or the rows of an embedded struct.
template <class T>
struct FieldOf {
  std::vector<detail::FieldInfo> infos;
};

template <class T>
class Fields : public FieldTable {
 public:
  Fields(std::initializer_list<FieldOf<T>> fields) : FieldTable(Collect(fields)) {}

 private:
  static std::vector<detail::FieldInfo> Collect(std::initializer_list<FieldOf<T>> fields) {
    std::vector<detail::FieldInfo> out;
    out.reserve(fields.size());
    for (const FieldOf<T>& f : fields) out.insert(out.end(), f.infos.begin(), f.infos.end());
    return out;
  }
};

enum class Omit : std::uint8_t { kNever, kEmpty };
inline constexpr Omit kOmitEmpty = Omit::kEmpty;

// Reads one JSON value (already checked for syntax and limits) into typed
// targets, keeping the member path for error reports.
class Decoder {
 public:
  Decoder(std::string_view text, const DecodeOptions& options);

  const DecodeOptions& options() const { return options_; }
  errs::Result<Token> Peek() { return reader_.Peek(); }
  errs::Result<Token> Next() { return reader_.Next(); }
  std::string String(const Token& token) const { return reader_.String(token); }
  // Consumes the next value and returns its text.
  errs::Result<std::string_view> Skip() { return reader_.SkipValue(); }

  // Scalars: JSON null leaves the target as it is; another JSON type is a
  // type mismatch.
  errs::Result<void> ReadString(std::string& out);
  errs::Result<void> ReadBool(bool& out);
  errs::Result<void> ReadInt(std::int64_t& out, std::int64_t min, std::int64_t max,
                             std::string_view type);
  errs::Result<void> ReadUint(std::uint64_t& out, std::uint64_t max, std::string_view type);
  errs::Result<void> ReadFloat(double& out, bool single);
  errs::Result<void> ReadInstant(clock::Instant& out);
  errs::Result<void> ReadRaw(Raw& out);
  errs::Result<void> ReadTree(Value& out);

  // Containers. `reset` is called with true for JSON null and with false when
  // the container opens; `element`/`member` read one entry each. ReadArray
  // returns the number of elements (0 for null).
  using ResetFn = void (*)(void* target, bool null);
  using ElementFn = errs::Result<void> (*)(Decoder&, void* target, std::size_t index);
  using MemberFn = errs::Result<void> (*)(Decoder&, void* target, std::string name);
  errs::Result<std::size_t> ReadArray(void* target, ResetFn reset, ElementFn element);
  errs::Result<void> ReadObject(void* target, ResetFn reset, MemberFn member);
  errs::Result<void> ReadStruct(void* target, const FieldTable& table);

  // Errors at the current member path. `shown` replaces the JSON type in the
  // text ("number 1.5").
  errs::Error TypeError(const Token& found, std::string_view expected,
                        std::string_view shown = {}) const;
  errs::Error InvalidValue(const Token& at, std::string text) const;

 private:
  // One step of the path: a struct member (name points into its table), a
  // map key (owned) or an array position.
  struct Segment {
    enum class Kind : std::uint8_t { kMember, kKey, kIndex } kind;
    std::string_view member;
    std::string key;
    std::size_t index = 0;
  };
  void FillPath(DecodeFault& fault) const;

  DecodeOptions options_;
  Reader reader_;
  std::vector<Segment> path_;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

template <class T>
inline constexpr bool kIsCharacter =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <class T>
concept HasMemberFields = requires {
  { T::JsonFields() } -> std::convertible_to<const FieldTable&>;
};
template <class T>
concept HasFreeFields = requires(const T* p) {
  { JsonFields(p) } -> std::convertible_to<const FieldTable&>;
};
template <class T>
concept HasJsonWrite = requires(Writer& w, const T& v) {
  JsonWrite(w, v);
};
template <class T>
concept HasJsonRead = requires(Decoder& d, T& v) {
  { JsonRead(d, v) } -> std::same_as<errs::Result<void>>;
};
template <class T>
concept HasJsonEmpty = requires(const T& v) {
  { JsonEmpty(v) } -> std::convertible_to<bool>;
};

template <class T>
const FieldTable& FieldsOf() {
  if constexpr (HasMemberFields<T>) {
    return T::JsonFields();
  } else {
    return JsonFields(static_cast<const T*>(nullptr));
  }
}

template <class T>
constexpr std::string_view IntName() {
  constexpr std::string_view kSigned[] = {"int8", "int16", "", "int32", "", "", "", "int64"};
  constexpr std::string_view kUnsigned[] = {"uint8", "uint16", "", "uint32", "", "", "", "uint64"};
  return std::is_signed_v<T> ? kSigned[sizeof(T) - 1] : kUnsigned[sizeof(T) - 1];
}

template <class T>
inline constexpr bool kAlwaysFalse = false;

void WriteStruct(Writer& writer, const void* object, const FieldTable& table);
void WriteRaw(Writer& writer, const Raw& raw);
void WriteInstant(Writer& writer, const clock::Instant& t);

// The offset after the first value of text, once its syntax and the limits
// are checked; with whole, only white space may follow it.
errs::Result<std::size_t> CheckFirst(std::string_view text, const ReadOptions& options, bool whole);

}  // namespace detail

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (detail::HasJsonEmpty<T>) {
    return JsonEmpty(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (detail::IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (detail::IsVector<T>::value || detail::IsStringMap<T>::value ||
                       detail::IsStdArray<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Raw>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.is_null();
  } else {
    return false;
  }
}

template <class T>
void Write(Writer& w, const T& v) {
  if constexpr (detail::HasJsonWrite<T>) {
    JsonWrite(w, v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(!detail::kIsCharacter<T>, "jsonx: character types have no JSON form");
    if constexpr (std::is_signed_v<T>) {
      w.Int(v);
    } else {
      w.Uint(v);
    }
  } else if constexpr (std::is_same_v<T, float>) {
    w.Float(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(v));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v) {
      Write(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (detail::IsVector<T>::value || detail::IsStdArray<T>::value) {
    w.BeginArray();
    for (const auto& e : v) Write<typename T::value_type>(w, e);
    w.EndArray();
  } else if constexpr (detail::IsStringMap<T>::value) {
    w.BeginObject();
    if constexpr (std::is_same_v<T, std::map<std::string, typename T::mapped_type>>) {
      for (const auto& [k, x] : v) {
        w.Key(k);
        Write(w, x);
      }
    } else {
      std::vector<const typename T::value_type*> items;
      items.reserve(v.size());
      for (const auto& item : v) items.push_back(&item);
      std::sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->first) < std::string_view(b->first);
      });
      for (const auto* item : items) {
        w.Key(item->first);
        Write(w, item->second);
      }
    }
    w.EndObject();
  } else if constexpr (std::is_same_v<T, Raw>) {
    detail::WriteRaw(w, v);
  } else if constexpr (std::is_same_v<T, Value>) {
    jsonx::Write(w, static_cast<const Value&>(v));
  } else if constexpr (std::is_same_v<T, clock::Instant>) {
    detail::WriteInstant(w, v);
  } else if constexpr (detail::HasMemberFields<T> || detail::HasFreeFields<T>) {
    detail::WriteStruct(w, &v, detail::FieldsOf<T>());
  } else {
    static_assert(detail::kAlwaysFalse<T>, "jsonx: the type has no JSON form");
  }
}

template <class T>
errs::Result<void> Read(Decoder& d, T& v) {
  if constexpr (detail::HasJsonRead<T>) {
    return JsonRead(d, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return d.ReadString(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return d.ReadBool(v);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(!detail::kIsCharacter<T>, "jsonx: character types have no JSON form");
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x = v;
      KV_TRY(d.ReadInt(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                       detail::IntName<T>()));
      v = static_cast<T>(x);
    } else {
      std::uint64_t x = v;
      KV_TRY(d.ReadUint(x, std::numeric_limits<T>::max(), detail::IntName<T>()));
      v = static_cast<T>(x);
    }
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    double x = static_cast<double>(v);
    KV_TRY(d.ReadFloat(x, std::is_same_v<T, float>));
    v = static_cast<T>(x);
    return {};
  } else if constexpr (detail::IsOptional<T>::value) {
    KV_ASSIGN_OR_RETURN(const Token t, d.Peek());
    if (t.kind == TokenKind::kNull) {
      KV_TRY(d.Next());
      v.reset();
      return {};
    }
    if (!v) v.emplace();
    return Read(d, *v);
  } else if constexpr (detail::IsVector<T>::value) {
    KV_TRY(d.ReadArray(
        &v, [](void* target, bool) { static_cast<T*>(target)->clear(); },
        [](Decoder& d, void* target, std::size_t) -> errs::Result<void> {
          typename T::value_type e{};
          KV_TRY(Read(d, e));
          static_cast<T*>(target)->push_back(std::move(e));
          return {};
        }));
    return {};
  } else if constexpr (detail::IsStdArray<T>::value) {
    // A fixed-size array takes the elements given, zero for the ones not
    // given, and drops any beyond its size; null leaves it as it was.
    KV_TRY(d.ReadArray(
        &v,
        [](void* target, bool null) {
          if (!null) static_cast<T*>(target)->fill(typename T::value_type{});
        },
        [](Decoder& d, void* target, std::size_t i) -> errs::Result<void> {
          auto& a = *static_cast<T*>(target);
          if (i >= a.size()) {
            KV_TRY(d.Skip());
            return {};
          }
          return Read(d, a[i]);
        }));
    return {};
  } else if constexpr (detail::IsStringMap<T>::value) {
    return d.ReadObject(
        &v,
        [](void* target, bool null) {
          if (null) static_cast<T*>(target)->clear();
        },
        [](Decoder& d, void* target, std::string name) -> errs::Result<void> {
          typename T::mapped_type e{};
          KV_TRY(Read(d, e));
          static_cast<T*>(target)->insert_or_assign(std::move(name), std::move(e));
          return {};
        });
  } else if constexpr (std::is_same_v<T, Raw>) {
    return d.ReadRaw(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    return d.ReadTree(v);
  } else if constexpr (std::is_same_v<T, clock::Instant>) {
    return d.ReadInstant(v);
  } else if constexpr (detail::HasMemberFields<T> || detail::HasFreeFields<T>) {
    return d.ReadStruct(&v, detail::FieldsOf<T>());
  } else {
    static_assert(detail::kAlwaysFalse<T>, "jsonx: the type has no JSON form");
  }
}

// The codec of a member without a named one: the type's own JSON form.
struct DefaultCodec {
  template <class M>
  static void Write(Writer& w, const M& v) {
    jsonx::Write(w, v);
  }
  template <class M>
  static errs::Result<void> Read(Decoder& d, M& v) {
    return jsonx::Read(d, v);
  }
  template <class M>
  static bool Empty(const M& v) {
    return jsonx::IsEmpty(v);
  }
};

namespace detail {
template <class P>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using Class = C;
  using Type = M;
};
}  // namespace detail

// One row of a field table: the JSON name of the member `Member`, whether it
// is left out when empty, and optionally a codec that gives the member
// another JSON form (the instant forms of instant.h).
template <auto Member, class Codec = DefaultCodec>
FieldOf<typename detail::MemberPointer<decltype(Member)>::Class> Field(std::string name,
                                                                       Omit omit = Omit::kNever) {
  using C = typename detail::MemberPointer<decltype(Member)>::Class;
  detail::FieldInfo info;
  info.name = std::move(name);
  info.omit_empty = omit == Omit::kEmpty;
  info.write = [](Writer& w, const void* object) {
    Codec::Write(w, static_cast<const C*>(object)->*Member);
  };
  info.empty = [](const void* object) {
    return Codec::Empty(static_cast<const C*>(object)->*Member);
  };
  info.read = [](Decoder& d, void* object) -> errs::Result<void> {
    return Codec::Read(d, static_cast<C*>(object)->*Member);
  };
  return FieldOf<C>{{std::move(info)}};
}

// Several rows as one, so that a run of members two tables share is listed
// once (a function returning Rows<T>({...}) for each table's T).
template <class T>
FieldOf<T> Rows(std::initializer_list<FieldOf<T>> rows) {
  FieldOf<T> out;
  for (const FieldOf<T>& row : rows)
    out.infos.insert(out.infos.end(), row.infos.begin(), row.infos.end());
  return out;
}

// The rows of the struct member `Member` as members of the outer object, so
// bodies that share a group of members declare it once. Throws errs::Panic
// when the embedded struct embeds another (one level is all bodies need).
template <auto Member>
FieldOf<typename detail::MemberPointer<decltype(Member)>::Class> Embed() {
  using C = typename detail::MemberPointer<decltype(Member)>::Class;
  using M = typename detail::MemberPointer<decltype(Member)>::Type;
  std::vector<detail::FieldInfo> infos;
  for (const detail::FieldInfo& inner : detail::FieldsOf<M>().fields()) {
    if (inner.embedded != nullptr) throw errs::Panic("jsonx: an embedded struct embeds another");
    detail::FieldInfo info = inner;
    info.embedded = [](const void* object) -> const void* {
      return &(static_cast<const C*>(object)->*Member);
    };
    infos.push_back(std::move(info));
  }
  return FieldOf<C>{std::move(infos)};
}

// The compact JSON text of value (HTML characters escaped unless the options
// say otherwise), or the first value JSON cannot carry.
template <class T>
errs::Result<std::string> Encode(const T& value, const WriteOptions& options = {},
                                 std::size_t reserve = 0) {
  Writer w(options);
  if (reserve > 0) w.Reserve(reserve);
  Write(w, value);
  return std::move(w).Finish();
}

// Reads text, which must hold exactly one JSON value and nothing but white
// space after it, into out. Syntax and limits are checked over the whole text
// before anything is decoded, so a broken text is always a syntax error even
// where a type mismatch comes first. On failure out may be partly filled.
template <class T>
errs::Result<void> Decode(std::string_view text, T& out, const DecodeOptions& options = {}) {
  KV_ASSIGN_OR_RETURN(const std::size_t end, detail::CheckFirst(text, options, true));
  Decoder d(text.substr(0, end), options);
  return Read(d, out);
}

// Like Decode, but reads only the first value of text and returns the offset
// just after it; what follows is the caller's business.
template <class T>
errs::Result<std::size_t> DecodeFirst(std::string_view text, T& out,
                                      const DecodeOptions& options = {}) {
  KV_ASSIGN_OR_RETURN(const std::size_t end, detail::CheckFirst(text, options, false));
  Decoder d(text.substr(0, end), options);
  KV_TRY(Read(d, out));
  return end;
}

}  // namespace kalvento::jsonx
