#pragma once

// HTTP header fields: an ordered multimap whose keys are kept in canonical
// form ("content-type" -> "Content-Type"); every lookup canonicalises its key
// first, so "x-request-id" finds "X-Request-Id".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvento::httpx {

// "x-request-id" -> "X-Request-Id": the first letter and every letter after
// a "-" upper case, the others lower case. Keys holding a space or a byte
// that is not a token character are returned unchanged.
std::string CanonicalHeaderKey(std::string_view key);

class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // First value of the key, "" when absent.
  std::string Get(std::string_view key) const;
  // Every value of the key in arrival order.
  std::vector<std::string> Values(std::string_view key) const;
  bool Has(std::string_view key) const;
  // Replaces every value of the key by one value.
  void Set(std::string_view key, std::string_view value);
  void Add(std::string_view key, std::string_view value);
  void Del(std::string_view key);
  // Makes room for n fields in all.
  void Reserve(std::size_t n);

  // Fields in insertion order (a Set keeps the position of the first field).
  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace kalvento::httpx
