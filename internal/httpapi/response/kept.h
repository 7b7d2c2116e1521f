#pragma once

// Encoded answers kept for reads that are answered again and again from the
// same shared data: each key (a pharmacy, a query) keeps its last answer
// with what it was made of, and hands it out while a read finds the same
// source again. The source holds the shared objects themselves, so that
// their addresses are not reused while compared.

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi::response {

template <class Source, class Key = std::string>
class KeptAnswers {
 public:
  // The answer kept under key when it was made of this source; null
  // otherwise. Shared rather than copied: it goes out on every read.
  std::shared_ptr<const std::string> Find(const Key& key, const Source& source) {
    std::shared_ptr<const Answer> last;
    {
      sync::MutexLock lock(mu_);
      if (auto it = answers_.find(key); it != answers_.end()) last = it->second;
    }
    if (last == nullptr || !(last->source == source)) return nullptr;
    const std::string* text = &last->text;
    return std::shared_ptr<const std::string>(std::move(last), text);
  }

  // Keeps text as the answer made of source and hands it back shared, as
  // Find does, so that the first read sends it without a copy too.
  std::shared_ptr<const std::string> Keep(const Key& key, Source source, std::string text) {
    auto made = std::make_shared<const Answer>(Answer{std::move(source), std::move(text)});
    const std::string* kept = &made->text;
    {
      sync::MutexLock lock(mu_);
      answers_[key] = made;
    }
    return {std::move(made), kept};
  }

 private:
  struct Answer {
    Source source;
    std::string text;
  };
  sync::Mutex mu_;
  std::unordered_map<Key, std::shared_ptr<const Answer>> answers_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::httpapi::response
