#pragma once

// Encoded answers kept for reads that are answered again and again from the
// same shared data: each key (a pharmacy, a query) keeps its last answer
// with what it was made of, and hands it out while a read finds the same
// source again. The source holds the shared objects themselves, so that
// their addresses are not reused while compared.

#include <cstdint>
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
  // otherwise. Shared rather than copied: it goes out on every read. Each
  // thread hands out its own copy of the pointer to the answer it found
  // last, so that the server threads sending the same answer do not trade
  // its count (nor this lock) on every read.
  std::shared_ptr<const std::string> Find(const Key& key, const Source& source) {
    ThreadCopy& copy = ThisThreadsCopy();
    if (copy.owner == id_ && copy.answer != nullptr && copy.key == key &&
        copy.answer->source == source) {
      return copy.text;
    }
    std::shared_ptr<const Answer> last;
    {
      sync::MutexLock lock(mu_);
      if (auto it = answers_.find(key); it != answers_.end()) last = it->second;
    }
    if (last == nullptr || !(last->source == source)) return nullptr;
    copy.owner = id_;
    copy.key = key;
    copy.answer = last.get();
    // The copy's own count keeps the answer alive for as long as it is out.
    const std::string* text = &last->text;
    copy.text = sync::OwnCount(text, std::move(last));
    return copy.text;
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
  // The answer a thread found last, of one set of answers.
  struct ThreadCopy {
    std::uint64_t owner = 0;
    Key key{};
    const Answer* answer = nullptr;
    std::shared_ptr<const std::string> text;
  };
  static ThreadCopy& ThisThreadsCopy() {
    thread_local ThreadCopy copy;
    return copy;
  }

  // Names this set among every set of the process, for the threads' copies.
  const std::uint64_t id_ = sync::NewSerial();
  sync::Mutex mu_;
  std::unordered_map<Key, std::shared_ptr<const Answer>> answers_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::httpapi::response
