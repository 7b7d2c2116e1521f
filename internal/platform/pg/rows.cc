/*
 * Decodes libpq results held in memory into C++ values. Rows owns the PGresult and clears it; a
 * Row only borrows that pointer with a row number. The typed readers get their bytes through
 * Value, which checks the column range and NULL, and then test the column's type OID before they
 * decode the binary form. Bad data or a wrong type comes back as an error, while an index out of
 * range in IsNull, Row or ColumnName throws Panic.
 */
#include "internal/platform/pg/rows.h"

#include <libpq-fe.h>

#include <charconv>

#include "internal/platform/pg/wire.h"

namespace kalvento::pg {
namespace {

std::string ColumnLabel(const PGresult* res, int col) {
  // libpq gives a null name for a column number out of range, and a std::string must not be built
  // from null.
  const char* name = PQfname(res, col);
  return name != nullptr ? name : "";
}

errs::Error WrongType(const PGresult* res, int col, unsigned oid, std::string_view want) {
  return errs::Errorf("pg: column %d %q has type oid %d, cannot read it as %s", col,
                      ColumnLabel(res, col), oid, want);
}

// Types whose binary form is the text itself.
bool IsPlainText(unsigned oid) {
  // jsonb is left out because its binary form starts with a version byte: Text strips that byte,
  // and BytesView refuses the type.
  switch (oid) {
    case wire::kText:
    case wire::kVarchar:
    case wire::kBpchar:
    case wire::kName:
    case wire::kChar:
    case wire::kUnknown:
    case wire::kJson:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::int64_t CommandTag::RowsAffected() const {
  // The count is the last word: "INSERT 0 5", "UPDATE 5", "SELECT 5".
  auto space = tag_.rfind(' ');
  // "BEGIN" has no space and gives 0. "CREATE TABLE" has one, but its last word is no number, so
  // the parse below gives 0 too.
  if (space == std::string::npos) return 0;
  std::int64_t n = 0;
  const char* first = tag_.data() + space + 1;
  const char* last = tag_.data() + tag_.size();
  auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last) return 0;
  return n;
}

bool Row::IsNull(int col) const {
  if (col < 0 || col >= PQnfields(res_)) throw errs::Panic("pg: column index out of range");
  return PQgetisnull(res_, row_, col) != 0;
}

// Does no range check of its own; the readers call it only after Value has accepted col.
unsigned Row::Type(int col) const { return PQftype(res_, col); }

errs::Result<std::string_view> Row::Value(int col) const {
  if (col < 0 || col >= PQnfields(res_)) {
    return errs::Fail(
        errs::Errorf("pg: column index %d out of range (%d columns)", col, PQnfields(res_)));
  }
  if (PQgetisnull(res_, row_, col) != 0) {
    return errs::Fail(errs::Errorf("pg: column %d %q is NULL", col, ColumnLabel(res_, col)));
  }
  // The length is passed explicitly because binary values may hold zero bytes. The view points
  // into the PGresult, so it dies with the Rows.
  return std::string_view(PQgetvalue(res_, row_, col),
                          static_cast<std::size_t>(PQgetlength(res_, row_, col)));
}

errs::Result<std::string> Row::Text(int col) const {
  KV_ASSIGN_OR_RETURN(std::string_view v, Value(col));
  const unsigned type = Type(col);
  if (IsPlainText(type)) return std::string(v);
  if (type != wire::kJsonb) return errs::Fail(WrongType(res_, col, type, "text"));
  // Binary jsonb is a format version byte followed by the JSON text.
  if (v.empty() || v[0] != 1) {
    return errs::Fail(errs::Errorf("pg: column %d: unknown jsonb format", col));
  }
  return std::string(v.substr(1));
}

errs::Result<std::string> Row::Bytes(int col) const {
  KV_ASSIGN_OR_RETURN(std::string_view v, BytesView(col));
  return std::string(v);
}

errs::Result<std::string_view> Row::BytesView(int col) const {
  KV_ASSIGN_OR_RETURN(std::string_view v, Value(col));
  const unsigned type = Type(col);
  if (type == wire::kBytea || IsPlainText(type)) return v;
  return errs::Fail(WrongType(res_, col, type, "bytes"));
}

errs::Result<std::int64_t> Row::Int64(int col) const {
  KV_ASSIGN_OR_RETURN(std::string_view v, Value(col));
  std::size_t want = 0;
  switch (Type(col)) {
    case wire::kInt2:
      want = 2;
      break;
    case wire::kInt4:
      want = 4;
      break;
    case wire::kInt8:
      want = 8;
      break;
    case wire::kOid:
      if (v.size() != 4) break;
      // An oid is unsigned, so it skips the sign extension below: 4294967295 stays positive
      // instead of turning into -1.
      return static_cast<std::int64_t>(wire::GetUint(v));
    default:
      return errs::Fail(WrongType(res_, col, Type(col), "an integer"));
  }
  if (v.size() != want) {
    return errs::Fail(errs::Errorf("pg: column %d: malformed integer of %d bytes", col, v.size()));
  }
  // Sign-extend from the wire width.
  const std::uint64_t u = wire::GetUint(v);
  // Moves the value's sign bit up to bit 63, then shifts back arithmetically. An int2 of -2
  // arrives as FF FE, so u is 65534 and shift is 48, and the result is -2. For an int8 the shift
  // is 0.
  const unsigned shift = 64 - 8 * static_cast<unsigned>(want);
  return static_cast<std::int64_t>(u << shift) >> shift;
}

errs::Result<bool> Row::Bool(int col) const {
  KV_ASSIGN_OR_RETURN(std::string_view v, Value(col));
  if (Type(col) != wire::kBool) return errs::Fail(WrongType(res_, col, Type(col), "a boolean"));
  if (v.size() != 1) return errs::Fail(errs::Errorf("pg: column %d: malformed boolean", col));
  return v[0] != 0;
}

errs::Result<clock::Instant> Row::Time(int col) const {
  KV_ASSIGN_OR_RETURN(std::string_view v, Value(col));
  if (Type(col) != wire::kTimestamptz && Type(col) != wire::kTimestamp) {
    return errs::Fail(WrongType(res_, col, Type(col), "a time"));
  }
  if (v.size() != 8) return errs::Fail(errs::Errorf("pg: column %d: malformed timestamp", col));
  auto t = wire::FromServerMicros(static_cast<std::int64_t>(wire::GetUint(v)));
  if (!t) return errs::Fail(errs::Errorf("pg: column %d: %w", col, t.error()));
  return *t;
}

Rows& Rows::operator=(Rows&& other) noexcept {
  // Without this test a self-move would clear the result and then keep the dangling pointer.
  if (this != &other) {
    if (res_ != nullptr) PQclear(res_);
    res_ = std::exchange(other.res_, nullptr);
  }
  return *this;
}

Rows::~Rows() {
  if (res_ != nullptr) PQclear(res_);
}

// A default-built or moved-from Rows has no result and counts as empty, so iterating over it does
// nothing.
std::size_t Rows::size() const {
  return res_ != nullptr ? static_cast<std::size_t>(PQntuples(res_)) : 0;
}

pg::Row Rows::Row(std::size_t i) const {
  // Also covers a Rows without a result, whose size is 0, so res_ is not null in the Row built
  // below.
  if (i >= size()) throw errs::Panic("pg: row index out of range");
  return pg::Row(res_, static_cast<int>(i));
}

int Rows::ColumnCount() const { return res_ != nullptr ? PQnfields(res_) : 0; }

std::string Rows::ColumnName(int col) const {
  if (col < 0 || col >= ColumnCount()) throw errs::Panic("pg: column index out of range");
  return ColumnLabel(res_, col);
}

pg::CommandTag Rows::CommandTag() const {
  return pg::CommandTag(res_ != nullptr ? PQcmdStatus(res_) : "");
}

}  // namespace kalvento::pg
