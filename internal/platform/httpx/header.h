#pragma once

// HTTP header fields: an ordered multimap whose keys are kept in canonical
// form ("content-type" -> "Content-Type"); every lookup canonicalises its key
// first, so "x-request-id" finds "X-Request-Id".
//
// Names and values live together in one buffer, indexed by a list of
// slots, so that a header of any number of fields costs two allocations
// and copying it costs two more, not one per long name or value.

#include <cstddef>
#include <iosfwd>
#include <iterator>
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
  // A field as the header holds it (its views end with the next change of
  // the header).
  struct FieldView {
    using first_type = std::string_view;
    using second_type = std::string_view;
    std::string_view first;   // canonical name
    std::string_view second;  // value
    friend std::ostream& operator<<(std::ostream& os, const FieldView& f);
  };
  // A field as a value of its own.
  using Field = std::pair<std::string, std::string>;

 private:
  struct Slot {
    std::size_t name_at;
    std::size_t name_size;
    std::size_t value_at;
    std::size_t value_size;
  };

 public:
  // The fields in order, as views into the header.
  class Fields {
   public:
    class const_iterator {
     public:
      using iterator_category = std::random_access_iterator_tag;
      using value_type = FieldView;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = FieldView;

      const_iterator() = default;
      FieldView operator*() const { return header_->ViewOf(*slot_); }
      const_iterator& operator++() {
        ++slot_;
        return *this;
      }
      const_iterator operator++(int) {
        const_iterator old = *this;
        ++slot_;
        return old;
      }
      difference_type operator-(const const_iterator& o) const { return slot_ - o.slot_; }
      bool operator==(const const_iterator& o) const { return slot_ == o.slot_; }

     private:
      friend class Fields;
      const_iterator(const Header* h, const Slot* s) : header_(h), slot_(s) {}
      const Header* header_ = nullptr;
      const Slot* slot_ = nullptr;
    };
    using iterator = const_iterator;
    using value_type = FieldView;

    const_iterator begin() const { return {&h_, h_.slots_.data()}; }
    const_iterator end() const { return {&h_, h_.slots_.data() + h_.slots_.size()}; }
    std::size_t size() const { return h_.slots_.size(); }
    bool empty() const { return h_.slots_.empty(); }
    FieldView operator[](std::size_t i) const { return h_.ViewOf(h_.slots_[i]); }
    FieldView back() const { return h_.ViewOf(h_.slots_.back()); }
    // The fields as values of their own.
    std::vector<Field> Copy() const;
    friend bool operator==(const Fields& a, const std::vector<Field>& b);

   private:
    friend class Header;
    explicit Fields(const Header& h) : h_(h) {}
    const Header& h_;
  };

  Header() = default;
  Header(const Header&) = default;
  Header& operator=(const Header&) = default;
  // A moved-from header is empty.
  Header(Header&& o) noexcept
      : text_(std::move(o.text_)), slots_(std::move(o.slots_)), dead_(std::exchange(o.dead_, 0)) {
    o.text_.clear();
    o.slots_.clear();
  }
  Header& operator=(Header&& o) noexcept {
    if (this != &o) {
      text_ = std::move(o.text_);
      slots_ = std::move(o.slots_);
      dead_ = std::exchange(o.dead_, 0);
      o.text_.clear();
      o.slots_.clear();
    }
    return *this;
  }

  // First value of the key, "" when absent.
  std::string Get(std::string_view key) const;
  // First value of the key as a view into the header, "" when absent; valid
  // until the header changes.
  std::string_view Find(std::string_view key) const;
  // Every value of the key in arrival order.
  std::vector<std::string> Values(std::string_view key) const;
  bool Has(std::string_view key) const;
  // Replaces every value of the key by one value.
  void Set(std::string_view key, std::string_view value);
  void Add(std::string_view key, std::string_view value);
  // Set of every field of `fields` in turn, which must hold each name once:
  // the same fields in the same order, but copied in one piece when none
  // of the names is here yet.
  void SetAll(const Header& fields);
  void Del(std::string_view key);
  // Removes every field, keeping the storage for the next ones unless it
  // grew large.
  void Clear();
  // Makes room for n fields in all (and the bytes such fields usually take).
  void Reserve(std::size_t n);

  // Fields in insertion order (a Set keeps the position of the first field).
  Fields fields() const { return Fields(*this); }
  bool empty() const { return slots_.empty(); }

 private:
  FieldView ViewOf(const Slot& s) const {
    return {std::string_view(text_.data() + s.name_at, s.name_size),
            std::string_view(text_.data() + s.value_at, s.value_size)};
  }
  std::string_view NameOf(const Slot& s) const {
    return std::string_view(text_.data() + s.name_at, s.name_size);
  }
  // Whether bytes lie inside the text (and would move with it).
  bool Aliases(std::string_view bytes) const;
  // Appends bytes (not from the text) to the text, returning where they
  // start.
  std::size_t AppendText(std::string_view bytes);
  // Rewrites the text without the bytes no slot refers to any more, once
  // they are most of it.
  void CompactIfWasteful();

  std::string text_;
  std::vector<Slot> slots_;
  // Bytes of the text that belong to removed or replaced fields.
  std::size_t dead_ = 0;
};

}  // namespace kalvento::httpx
