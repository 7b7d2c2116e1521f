#pragma once

// SHA-256 (FIPS 180-4), in one step or fed incrementally.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kalvento::ossl {

inline constexpr std::size_t kSHA256Size = 32;

// The 32-byte digest of data. A failing library is a programming error
// (errs::Panic), as in every function of this file.
std::string SHA256(std::string_view data);

// An incremental digest: Update any number of times; Sum gives the digest of
// everything written so far and leaves the state as it was, so writing may
// go on.
class SHA256Hash {
 public:
  SHA256Hash();
  SHA256Hash(SHA256Hash&&) noexcept;
  SHA256Hash& operator=(SHA256Hash&&) noexcept;
  ~SHA256Hash();

  void Update(std::string_view data);
  std::string Sum() const;
  // The digest into out (its memory reused), then starts over: cheaper than
  // Sum where the state is not wanted again.
  void Finish(std::string& out);
  // Starts over as a fresh hash.
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kalvento::ossl
