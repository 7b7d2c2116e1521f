#pragma once

// Rows in the binary form of COPY ... FROM STDIN (FORMAT binary), built for
// Querier::CopyFrom. Each field goes in the server's binary form of the
// column's type, so the target's column types must match the calls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"

namespace kalvento::pg {

class CopyBinary {
 public:
  CopyBinary() { Clear(); }

  // Starts a row of `fields` fields; the fields follow.
  void Row(int fields);
  void Text(std::string_view v) { Field(v); }   // text, varchar
  void Bytes(std::string_view v) { Field(v); }  // bytea
  void Int64(std::int64_t v);                   // int8
  void Time(clock::Instant v);                  // timestamptz, to the microsecond

  // The input of one COPY: header, rows, trailer. The builder keeps its
  // rows; Clear starts over.
  std::string_view Finish();
  void Clear();

  std::size_t rows() const { return rows_; }
  std::size_t size() const { return buffer_.size(); }

 private:
  void Field(std::string_view v);
  void PutInt(std::uint64_t v, int size);

  std::string buffer_;
  std::size_t rows_ = 0;
};

}  // namespace kalvento::pg
