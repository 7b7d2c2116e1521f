#pragma once

// The rows of an answer written as runs of the text an answer before had
// for them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/jsonx/writer.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::orderanswers {

// The layouts of the answers written before, by request: where each row's
// text stands in the answer and what it was written from (a `Made`, which
// names the row by its key). After a status write every row of thousands
// but one or two reads as it did: the next answer of the request is written
// of runs of the one before, one copy a run of rows that stayed the same
// and stood together, and only the other rows are written anew. A row's
// text is taken only for a row that reads as the one it was written from.
// A row is looked for at the place after the last row found, else wherever
// it stood. An answer takes its request's layout and leaves its own in its
// place; a request without a layout of its own takes the rows' texts from a
// copy of its scope's kept last. The layouts of the last kKeptLayouts
// requests are kept.
template <typename Made>
class SplicedRows {
 public:
  static constexpr std::size_t kKeptLayouts = 8;

  using KeyOf = std::function<std::string_view(const Made&)>;
  explicit SplicedRows(KeyOf key) : key_(std::move(key)) {}

 private:
  struct Placed {
    Made made;
    std::size_t at = 0;  // where its text starts in the answer
    std::size_t size = 0;
  };
  struct Layout {
    std::string scope;
    std::string request;
    std::shared_ptr<const std::string> body;
    std::vector<Placed> rows;
  };

 public:
  // One answer's rows as they are written.
  class Splice {
   public:
    // The next row of the array w writes: the text it had before when
    // same says the row reads as the Made it was written from, else the
    // text write writes and make's Made for it.
    template <typename Same, typename Write, typename Make>
    void Row(jsonx::Writer& w, std::string_view key, const Same& same, const Write& write,
             const Make& make) {
      if (const Placed* p = Find(key); p != nullptr && same(p->made)) {
        if (run_ != nullptr && p != run_end_) Flush(w);
        if (run_ == nullptr) {
          run_ = p;
          run_first_ = rows_.size();
        }
        run_end_ = p + 1;
        rows_.push_back(*p);
        return;
      }
      Flush(w);
      const std::size_t before = w.text().size();
      write(w);
      const std::size_t at = Start(w, before);
      rows_.push_back(Placed{.made = make(), .at = at, .size = w.text().size() - at});
    }
    // Writes the rows still held back; before the array ends.
    void End(jsonx::Writer& w) { Flush(w); }

   private:
    friend class SplicedRows;
    Splice(const KeyOf& key, std::string scope, std::optional<std::string> request, Layout before)
        : key_(key),
          scope_(std::move(scope)),
          request_(std::move(request)),
          before_(std::move(before)) {}

    // Where a value written from before starts: after the separator.
    static std::size_t Start(const jsonx::Writer& w, std::size_t before) {
      return before < w.text().size() && w.text()[before] == ',' ? before + 1 : before;
    }

    // The row of before named key, looked for after the last one found
    // first.
    const Placed* Find(std::string_view key) {
      const std::vector<Placed>& rows = before_.rows;
      if (next_ < rows.size() && key_(rows[next_].made) == key) return &rows[next_++];
      if (rows.empty()) return nullptr;
      if (!indexed_) {
        where_.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) where_.emplace(key_(rows[i].made), i);
        indexed_ = true;
      }
      const auto it = where_.find(key);
      if (it == where_.end()) return nullptr;
      next_ = it->second + 1;
      return &rows[it->second];
    }

    // The run of rows taken so far, as one copy of their texts.
    void Flush(jsonx::Writer& w) {
      if (run_ == nullptr) return;
      const std::size_t from = run_->at;
      const std::size_t to = (run_end_ - 1)->at + (run_end_ - 1)->size;
      const std::size_t before = w.text().size();
      w.RawValue(std::string_view(*before_.body).substr(from, to - from));
      const std::size_t at = Start(w, before);
      for (std::size_t i = run_first_; i < rows_.size(); ++i) rows_[i].at = at + rows_[i].at - from;
      run_ = nullptr;
    }

    const KeyOf& key_;
    std::string scope_;
    std::optional<std::string> request_;
    // The layout taken from, not changed while the splice lasts: where_
    // names its rows' keys.
    const Layout before_;
    std::unordered_map<std::string_view, std::size_t> where_;  // the first of each key
    bool indexed_ = false;
    std::size_t next_ = 0;  // where the next row is looked for first
    // The rows taken and not yet written: before's [run_, run_end_), which
    // are rows_ from run_first_ on.
    const Placed* run_ = nullptr;
    const Placed* run_end_ = nullptr;
    std::size_t run_first_ = 0;
    std::vector<Placed> rows_;
  };

  // The splice of request's next answer, from the layout of its answer
  // before (taken until Keep leaves the new one), else a copy of the
  // scope's kept last. Without a request it takes no layout, and Keep
  // keeps none of it.
  Splice Begin(std::string scope, std::optional<std::string> request) {
    Layout before;
    if (request) {
      sync::MutexLock lock(mu_);
      const auto own = std::find_if(layouts_.begin(), layouts_.end(), [&](const Layout& l) {
        return l.scope == scope && l.request == *request;
      });
      if (own != layouts_.end()) {
        before = std::move(*own);
        layouts_.erase(own);
      } else if (const auto newest =
                     std::find_if(layouts_.begin(), layouts_.end(),
                                  [&](const Layout& l) { return l.scope == scope; });
                 newest != layouts_.end()) {
        before = *newest;
      }
    }
    return Splice(key_, std::move(scope), std::move(request), std::move(before));
  }

  // Keeps the layout of the answer the splice wrote, whose whole text is
  // body, for the next answers.
  void Keep(Splice&& splice, std::shared_ptr<const std::string> body) {
    if (!splice.request_ || body == nullptr) return;
    Layout made{.scope = std::move(splice.scope_),
                .request = *std::move(splice.request_),
                .body = std::move(body),
                .rows = std::move(splice.rows_)};
    sync::MutexLock lock(mu_);
    std::erase_if(layouts_, [&](const Layout& l) {
      return l.scope == made.scope && l.request == made.request;
    });
    // Newest first.
    layouts_.insert(layouts_.begin(), std::move(made));
    if (layouts_.size() > kKeptLayouts) layouts_.resize(kKeptLayouts);
  }

 private:
  const KeyOf key_;
  sync::Mutex mu_;
  std::vector<Layout> layouts_ KV_GUARDED_BY(mu_);  // newest first
};

}  // namespace kalvento::orderanswers
