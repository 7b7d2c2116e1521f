#pragma once

// The texts of an answer's rows as encoded before, kept for the answers
// after it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::orderanswers {

// The texts of the rows answered before, by key: after a status write every
// row of thousands but one or two reads as it did, and its text is taken
// instead of encoded again. A row's text is taken only for a row equal to
// the one it was encoded from. One entry a key, dropped when no answer has
// had the key for kKeptEncodings encodings.
template <typename Row>
class KeptRowTexts {
 public:
  static constexpr std::uint64_t kKeptEncodings = 64;

  using KeyOf = std::function<std::string(const Row&)>;
  using EncodeRow = std::function<errs::Result<std::string>(const Row&)>;

  KeptRowTexts(KeyOf key, EncodeRow encode) : key_(std::move(key)), encode_(std::move(encode)) {}

  // The rows' texts in their order.
  errs::Result<std::vector<std::string>> Texts(std::vector<Row> rows) {
    std::vector<std::string> out(rows.size());
    std::vector<bool> taken(rows.size());
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const Row& row : rows) keys.push_back(key_(row));
    std::uint64_t encoding = 0;
    {
      sync::MutexLock lock(mu_);
      encoding = ++encodings_;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto it = held_.find(keys[i]);
        if (it == held_.end() || !(it->second.row == rows[i])) continue;
        out[i] = it->second.text;
        taken[i] = true;
        it->second.used = encoding;
      }
    }
    // The others are encoded outside the lock: other answers' rows are
    // taken meanwhile.
    std::vector<std::size_t> made;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (taken[i]) continue;
      errs::Result<std::string> text = encode_(rows[i]);
      if (!text) return errs::Fail(text.error());
      out[i] = *std::move(text);
      made.push_back(i);
    }
    sync::MutexLock lock(mu_);
    for (const std::size_t i : made) {
      held_.insert_or_assign(std::move(keys[i]),
                             Held{.row = std::move(rows[i]), .text = out[i], .used = encoding});
    }
    const std::uint64_t now = encodings_;
    std::erase_if(held_,
                  [&](const auto& entry) { return entry.second.used + kKeptEncodings <= now; });
    return out;
  }

 private:
  struct Held {
    Row row;
    std::string text;
    std::uint64_t used = 0;  // the encoding that answered it last
  };

  const KeyOf key_;
  const EncodeRow encode_;
  sync::Mutex mu_;
  std::unordered_map<std::string, Held> held_ KV_GUARDED_BY(mu_);
  std::uint64_t encodings_ KV_GUARDED_BY(mu_) = 0;
};

}  // namespace kalvento::orderanswers
