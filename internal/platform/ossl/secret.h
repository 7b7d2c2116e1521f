#pragma once

// Holding and discarding secret bytes: wiping, a holder that wipes itself and
// never shows its content, and comparison without early exit.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace kalvento::ossl {

// Overwrites n bytes with zeros in a way the compiler cannot elide.
void Wipe(void* data, std::size_t n);
// Overwrites the string's whole buffer (its capacity, not only its size) and
// leaves it empty.
void Wipe(std::string& bytes);

// Whether a and b hold the same bytes. The time taken depends only on the
// lengths; texts of different lengths are unequal.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Key material or other secret bytes. The buffer is wiped when the holder is
// destroyed, assigned over or moved from; every text form (String, streams,
// test printers) shows only kRedacted.
class SecretBytes {
 public:
  static constexpr std::string_view kRedacted = "[redacted]";

  SecretBytes() = default;
  explicit SecretBytes(std::string_view bytes);
  // Takes over the buffer; the caller's string is left empty.
  static SecretBytes Adopt(std::string&& bytes);
  SecretBytes(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::string_view view() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  std::string String() const { return std::string(kRedacted); }
  // Compares in constant time (see ConstantTimeEqual).
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return ConstantTimeEqual(a.view(), b.view());
  }
  friend std::ostream& operator<<(std::ostream& os, const SecretBytes&) { return os << kRedacted; }

 private:
  std::string bytes_;
};

// Empties the holder now, wiping its buffer, for a secret whose use ends
// before its holder goes.
inline void Wipe(SecretBytes& secret) { secret = SecretBytes(); }

}  // namespace kalvento::ossl
