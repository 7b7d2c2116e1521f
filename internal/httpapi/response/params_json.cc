/*
 * Turns fault parameters into JSON and back. Writing visits the variant in each value and recurses
 * when the value is a list of field errors, whose entries may hold parameters of their own.
 * Reading takes the whole JSON value into a tree first and converts it afterwards, recursing the
 * same way. The conversion knows nothing of the decoder and fails with a plain message, which
 * ReadParams ties to the token where the parameters began.
 */
#include "internal/httpapi/response/params_json.h"

#include <charconv>
#include <string>
#include <type_traits>
#include <variant>

#include "internal/kernel/apperr/field.h"

namespace kalvento::httpapi::response {
namespace {

void WriteFields(jsonx::Writer& w, const apperr::Fields& fields) {
  w.BeginArray();
  for (const apperr::FieldError& entry : fields) {
    w.BeginObject();
    w.Key("field").String(entry.field.String());
    w.Key("code").String(entry.code.String());
    // Absent and empty parameters are written alike, as no member at all, so both come back as
    // absent.
    if (entry.params && !entry.params->empty()) {
      w.Key("params");
      WriteParams(w, *entry.params);
    }
    w.EndObject();
  }
  w.EndArray();
}

void WriteValue(jsonx::Writer& w, const apperr::ParamValue& value) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, apperr::NilValue> ||
                      std::is_same_v<T, apperr::UnsupportedValue>) {
          // The null fills the place of the value the key has announced; Fail then marks the
          // writer, so it does not pass for a real parameter.
          w.Null();
          w.Fail(errs::New("response: parameter value has no JSON form"));
        } else if constexpr (std::is_same_v<T, bool>) {
          // To the type traits a bool is an unsigned integral type, so tested any later it would
          // reach Uint and be written as a number.
          w.Bool(v);
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
          w.Int(v);
        } else if constexpr (std::is_integral_v<T>) {
          w.Uint(v);
        } else if constexpr (std::is_same_v<T, float>) {
          // Widening a float first would bring out digits it never carried: 0.1f as a double reads
          // 0.10000000149011612.
          w.Float(v);
        } else if constexpr (std::is_same_v<T, double>) {
          w.Double(v);
        } else if constexpr (std::is_same_v<T, apperr::Fields>) {
          WriteFields(w, v);
        } else {
          jsonx::Write(w, v);
        }
      },
      value);
}

// Declared ahead because the calls form a ring: ParamsFromTree, ValueFromTree, FieldsFromTree and
// back, once for each level of nesting.
errs::Result<std::optional<apperr::Params>> ParamsFromTree(const jsonx::Value& tree);

// Tries signed, then unsigned, then double. "9" becomes the int64 9; 9223372036854775808 is one
// too large for that and becomes a uint64; 18446744073709551616 overflows both and becomes a
// double. Text with a point or an exponent skips the integers, so "2.0" stays a double.
errs::Result<apperr::ParamValue> NumberFromText(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (text.find_first_of(".eE") == std::string::npos) {
    std::int64_t i = 0;
    // from_chars stops without an error at the first character it cannot use, so the check against
    // end is what refuses a partial read.
    if (auto r = std::from_chars(begin, end, i); r.ec == std::errc() && r.ptr == end) return i;
    std::uint64_t u = 0;
    if (auto r = std::from_chars(begin, end, u); r.ec == std::errc() && r.ptr == end) return u;
  }
  double d = 0;
  if (auto r = std::from_chars(begin, end, d); r.ec == std::errc() && r.ptr == end) return d;
  // Reached by 1e999, for instance, which is too large for a double.
  return errs::Fail(errs::Errorf("number %s out of range", text));
}

errs::Result<apperr::Fields> FieldsFromTree(const jsonx::Value& tree) {
  apperr::Fields fields;
  for (const jsonx::Value& element : tree.array()) {
    const jsonx::Value* name = element.Find("field");
    const jsonx::Value* code = element.Find("code");
    if (name == nullptr || !name->is_string() || code == nullptr || !code->is_string()) {
      return errs::Fail(errs::New("field error without field and code"));
    }
    std::optional<apperr::Field> field = apperr::FieldByName(name->text());
    if (!field) return errs::Fail(errs::Errorf("unknown field %q", name->text()));
    std::optional<apperr::Code> registered = apperr::ParseCode(code->text());
    if (!registered) return errs::Fail(errs::Errorf("unregistered code %q", code->text()));
    apperr::FieldError entry{*field, *registered, std::nullopt};
    // A null here leaves the entry without parameters, as a missing member does.
    if (const jsonx::Value* params = element.Find("params")) {
      KV_ASSIGN_OR_RETURN(entry.params, ParamsFromTree(*params));
    }
    fields.push_back(std::move(entry));
  }
  return fields;
}

errs::Result<apperr::ParamValue> ValueFromTree(const std::string& name, const jsonx::Value& v) {
  switch (v.kind()) {
    case jsonx::Value::Kind::kString:
      return apperr::ParamValue(v.text());
    case jsonx::Value::Kind::kBool:
      return apperr::ParamValue(v.bool_value());
    case jsonx::Value::Kind::kNumber:
      return NumberFromText(v.text());
    case jsonx::Value::Kind::kArray: {
      // An array is read as a list of field errors whatever the parameter is called.
      KV_ASSIGN_OR_RETURN(apperr::Fields fields, FieldsFromTree(v));
      return apperr::ParamValue(std::move(fields));
    }
    // Null is accepted for a whole set of parameters but not for a single one, so {"x":null} is
    // refused with the name x.
    case jsonx::Value::Kind::kNull:
    case jsonx::Value::Kind::kObject:
      break;
  }
  return errs::Fail(errs::Errorf("parameter %q has no parameter form", name));
}

errs::Result<std::optional<apperr::Params>> ParamsFromTree(const jsonx::Value& tree) {
  if (tree.is_null()) return std::optional<apperr::Params>();
  if (!tree.is_object()) return errs::Fail(errs::New("parameters are not an object"));
  apperr::ParamMap map;
  for (const jsonx::Value::Member& member : tree.object()) {
    KV_ASSIGN_OR_RETURN(apperr::ParamValue value, ValueFromTree(member.name, member.value));
    // If a name occurs twice, the later value replaces the earlier one.
    map.insert_or_assign(member.name, std::move(value));
  }
  return apperr::NewParams(map);
}

}  // namespace

void WriteParams(jsonx::Writer& w, const apperr::Params& params) {
  w.BeginObject();
  // Nothing is sorted here: the order of the keys is the order in which Params iterates.
  for (const auto& [name, value] : params) {
    w.Key(name);
    WriteValue(w, value);
  }
  w.EndObject();
}

errs::Result<void> ReadParams(jsonx::Decoder& d, std::optional<apperr::Params>& out) {
  // Peeked before ReadTree consumes the value, so that a fault found during conversion can still
  // point at its start.
  KV_ASSIGN_OR_RETURN(const jsonx::Token start, d.Peek());
  jsonx::Value tree;
  KV_TRY(d.ReadTree(tree));
  errs::Result<std::optional<apperr::Params>> params = ParamsFromTree(tree);
  if (!params) {
    return errs::Fail(d.InvalidValue(start, "response: parameters: " + params.error().Message()));
  }
  // Assigned only after everything was converted, so a failed read leaves the caller's value as it
  // was.
  out = std::move(*params);
  return {};
}

}  // namespace kalvento::httpapi::response
