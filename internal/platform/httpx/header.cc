#include "internal/platform/httpx/header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/platform/httpx/token.h"

namespace kalvento::httpx {
namespace {

// Whether a stored (canonical) name is the canonical form of `key`, decided
// without building that form: lookups happen for many fields of every
// request.
bool NameIs(std::string_view name, std::string_view key) {
  if (name.size() != key.size()) return false;
  // Most keys come spelled canonically already.
  if (std::memcmp(name.data(), key.data(), key.size()) == 0) return true;
  // A key with a byte outside the token set matches only itself.
  bool upper = true;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (!IsTokenByte(c)) return false;
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - ('a' - 'A'));
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + ('a' - 'A'));
    }
    if (name[i] != c) return false;
    upper = c == '-';
  }
  return true;
}

// Letters in upper and in lower case, other bytes as they are.
struct CaseTables {
  std::array<char, 256> upper{};
  std::array<char, 256> lower{};
};
constexpr CaseTables kCase = [] {
  CaseTables t;
  for (int b = 0; b < 256; ++b) {
    const auto i = static_cast<std::size_t>(b);
    t.upper[i] = static_cast<char>(b >= 'a' && b <= 'z' ? b - ('a' - 'A') : b);
    t.lower[i] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
  }
  return t;
}();

// Writes the canonical form of `key` over `out`, which holds key's bytes
// already: a key with a byte outside the token set stays as it came.
void CanonicaliseOver(char* out, std::string_view key) {
  bool upper = true;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!IsTokenByte(c)) {
      std::memcpy(out, key.data(), i);
      return;
    }
    const auto u = static_cast<unsigned char>(c);
    out[i] = upper ? kCase.upper[u] : kCase.lower[u];
    upper = c == '-';
  }
}

// Room made at the first field: an answer carries about this many fields
// (the security headers alone are seven, the framing, date, request id and
// content fields come on top) in about this many bytes, so neither list is
// grown field by field.
constexpr std::size_t kFieldsAtFirst = 24;
constexpr std::size_t kTextAtFirst = 512;
// What a field takes on average, for making room ahead.
constexpr std::size_t kBytesPerField = 40;

// Storage a cleared header keeps for its next fields.
constexpr std::size_t kKeptOnClear = 4096;

// Dead bytes are dropped once there are more of them than this and than
// live ones.
constexpr std::size_t kTolerableWaste = 1024;

}  // namespace

std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key);
  CanonicaliseOver(out.data(), key);
  return out;
}

std::ostream& operator<<(std::ostream& os, const Header::FieldView& f) {
  return os << f.first << ": " << f.second;
}

std::vector<Header::Field> Header::Fields::Copy() const {
  std::vector<Field> out;
  out.reserve(size());
  for (const FieldView f : *this) out.emplace_back(std::string(f.first), std::string(f.second));
  return out;
}

bool operator==(const Header::Fields& a, const std::vector<Header::Field>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto x, auto& y) {
           return x.first == y.first && x.second == y.second;
         });
}

std::string Header::Get(std::string_view key) const { return std::string(Find(key)); }

std::string_view Header::Find(std::string_view key) const {
  for (const Slot& s : slots_) {
    if (NameIs(NameOf(s), key)) return ViewOf(s).second;
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view key) const {
  std::vector<std::string> out;
  for (const Slot& s : slots_) {
    if (NameIs(NameOf(s), key)) out.emplace_back(ViewOf(s).second);
  }
  return out;
}

bool Header::Has(std::string_view key) const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [&](const Slot& s) { return NameIs(NameOf(s), key); });
}

std::size_t Header::AppendText(std::string_view bytes) {
  if (text_.capacity() == 0) text_.reserve(std::max(kTextAtFirst, bytes.size()));
  const std::size_t at = text_.size();
  text_.append(bytes.data(), bytes.size());
  return at;
}

bool Header::Aliases(std::string_view bytes) const {
  const std::less<const char*> before;
  return !bytes.empty() && !before(bytes.data(), text_.data()) &&
         before(bytes.data(), text_.data() + text_.size());
}

void Header::Set(std::string_view key, std::string_view value) {
  if (Aliases(key) || Aliases(value)) {
    // Taken from this header: copied first, since the text may move.
    const std::string k(key), v(value);
    Set(k, v);
    return;
  }
  const auto same = [&](const Slot& s) { return NameIs(NameOf(s), key); };
  auto first = std::find_if(slots_.begin(), slots_.end(), same);
  if (first == slots_.end()) {
    Add(key, value);
    return;
  }
  if (value.size() <= first->value_size) {
    // Fits where the old value was.
    std::memcpy(text_.data() + first->value_at, value.data(), value.size());
    dead_ += first->value_size - value.size();
  } else {
    const std::size_t index = static_cast<std::size_t>(first - slots_.begin());
    const std::size_t at = AppendText(value);
    first = slots_.begin() + static_cast<std::ptrdiff_t>(index);
    dead_ += first->value_size;
    first->value_at = at;
  }
  first->value_size = value.size();
  const auto later = std::remove_if(first + 1, slots_.end(), same);
  for (auto it = later; it != slots_.end(); ++it) dead_ += it->name_size + it->value_size;
  slots_.erase(later, slots_.end());
  CompactIfWasteful();
}

void Header::Add(std::string_view key, std::string_view value) {
  if (Aliases(key) || Aliases(value)) {
    const std::string k(key), v(value);
    Add(k, v);
    return;
  }
  if (slots_.capacity() == 0) slots_.reserve(kFieldsAtFirst);
  const std::size_t name_at = AppendText(key);
  const std::size_t value_at = AppendText(value);
  CanonicaliseOver(text_.data() + name_at, key);
  slots_.push_back(Slot{name_at, key.size(), value_at, value.size()});
}

void Header::SetAll(const Header& fields) {
  const bool any_here = std::any_of(slots_.begin(), slots_.end(),
                                    [&](const Slot& mine) { return fields.Has(NameOf(mine)); });
  if (any_here || fields.dead_ != 0 || &fields == this) {
    for (const FieldView f : fields.fields()) Set(f.first, f.second);
    return;
  }
  if (slots_.capacity() == 0) slots_.reserve(std::max(kFieldsAtFirst, fields.slots_.size()));
  const std::size_t base = AppendText(fields.text_);
  for (const Slot& s : fields.slots_) {
    slots_.push_back(Slot{base + s.name_at, s.name_size, base + s.value_at, s.value_size});
  }
}

void Header::Clear() {
  slots_.clear();
  text_.clear();
  dead_ = 0;
  if (text_.capacity() > kKeptOnClear) std::string().swap(text_);
  if (slots_.capacity() > kKeptOnClear / sizeof(Slot)) std::vector<Slot>().swap(slots_);
}

void Header::Reserve(std::size_t n) {
  slots_.reserve(n);
  text_.reserve(n * kBytesPerField);
}

void Header::Del(std::string_view key) {
  std::erase_if(slots_, [&](const Slot& s) {
    if (!NameIs(NameOf(s), key)) return false;
    dead_ += s.name_size + s.value_size;
    return true;
  });
  if (slots_.empty()) {
    text_.clear();
    dead_ = 0;
    return;
  }
  CompactIfWasteful();
}

void Header::CompactIfWasteful() {
  if (dead_ <= kTolerableWaste || dead_ <= text_.size() - dead_) return;
  std::string text;
  text.reserve(text_.size() - dead_);
  for (Slot& s : slots_) {
    const std::size_t name_at = text.size();
    text.append(text_, s.name_at, s.name_size);
    const std::size_t value_at = text.size();
    text.append(text_, s.value_at, s.value_size);
    s.name_at = name_at;
    s.value_at = value_at;
  }
  text_ = std::move(text);
  dead_ = 0;
}

}  // namespace kalvento::httpx
