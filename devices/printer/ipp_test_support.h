#pragma once

// IPP responses written byte by byte for the codec's, the driver's and the
// queue listing's tests.

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvento::devices::printer::ipptest {

// A response: the header, then records and tags in the order added.
class Response {
 public:
  explicit Response(std::uint16_t status = 0, std::uint32_t request_id = 1) {
    bytes_ = {2, 0, static_cast<char>(status >> 8), static_cast<char>(status & 0xff)};
    Put32(request_id);
  }
  Response& Tag(std::uint8_t tag) {
    bytes_.push_back(static_cast<char>(tag));
    return *this;
  }
  // A value record: tag, name, value (an empty name adds a value to the
  // attribute before it).
  Response& Value(std::uint8_t tag, std::string_view name, std::string_view value) {
    Tag(tag);
    Put16(name.size());
    bytes_.append(name);
    Put16(value.size());
    bytes_.append(value);
    return *this;
  }
  Response& Text(std::string_view name, std::string_view value) { return Value(0x41, name, value); }
  Response& Int(std::string_view name, std::uint32_t v) {
    std::string b;
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift));
    return Value(0x21, name, b);
  }
  Response& Bool(std::string_view name, bool v) {
    return Value(0x22, name, std::string(1, v ? '\x01' : '\x00'));
  }
  Response& Raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
  }
  // The end-of-attributes tag.
  std::string End() const { return bytes_ + '\x03'; }
  const std::string& bytes() const { return bytes_; }

 private:
  void Put16(std::size_t n) {
    bytes_.push_back(static_cast<char>(n >> 8));
    bytes_.push_back(static_cast<char>(n & 0xff));
  }
  void Put32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>(v >> shift));
  }

  std::string bytes_;
};

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace kalvento::devices::printer::ipptest
