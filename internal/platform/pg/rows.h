#pragma once

// Statement results, fully read into memory before they are returned.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

struct pg_result;

namespace kalvento::pg {

// The command status of a statement ("INSERT 0 3", "UPDATE 2", "BEGIN").
class CommandTag {
 public:
  CommandTag() = default;
  explicit CommandTag(std::string tag) : tag_(std::move(tag)) {}
  // Rows inserted, updated, deleted, selected, ...; 0 for other commands.
  std::int64_t RowsAffected() const;
  const std::string& String() const { return tag_; }

 private:
  std::string tag_;
};

class Rows;

// One row of a Rows; valid while the Rows lives. Columns are read by index,
// decoded by their type: asking for a type the column does not have, or
// reading NULL, is a failure (check IsNull first for nullable columns).
class Row {
 public:
  // Throws Panic for an index out of range.
  bool IsNull(int col) const;
  // text, varchar, char(n), name, json, jsonb, "char".
  errs::Result<std::string> Text(int col) const;
  // bytea, and the raw bytes of the text types.
  errs::Result<std::string> Bytes(int col) const;
  // The same bytes without a copy, valid while the Rows lives.
  errs::Result<std::string_view> BytesView(int col) const;
  // smallint, integer, bigint, oid.
  errs::Result<std::int64_t> Int64(int col) const;
  errs::Result<bool> Bool(int col) const;
  // timestamptz and timestamp (read as UTC); infinity is a failure.
  errs::Result<clock::Instant> Time(int col) const;

 private:
  friend class Rows;
  Row(const pg_result* res, int row) : res_(res), row_(row) {}
  // The column's bytes after the range and NULL checks.
  errs::Result<std::string_view> Value(int col) const;
  unsigned Type(int col) const;

  const pg_result* res_;
  int row_;
};

class Rows {
 public:
  Rows() = default;
  explicit Rows(pg_result* res) : res_(res) {}  // takes ownership
  Rows(Rows&& other) noexcept : res_(std::exchange(other.res_, nullptr)) {}
  Rows& operator=(Rows&& other) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Throws Panic for an index out of range.
  pg::Row Row(std::size_t i) const;
  pg::Row operator[](std::size_t i) const { return Row(i); }

  int ColumnCount() const;
  std::string ColumnName(int col) const;
  pg::CommandTag CommandTag() const;

  class Iterator {
   public:
    Iterator(const Rows* rows, std::size_t i) : rows_(rows), i_(i) {}
    pg::Row operator*() const { return rows_->Row(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    const Rows* rows_;
    std::size_t i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  pg_result* res_ = nullptr;
};

}  // namespace kalvento::pg
