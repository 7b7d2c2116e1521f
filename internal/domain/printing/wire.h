#pragma once

// The wire forms of the print vocabulary, for the network print coordination
// and the hardware relay: one JSON object per record whose member names are
// the field names as written here, document kinds, papers, scales and
// orientations as their numbers, instants in RFC 3339 with fraction, bytes
// in padded standard base64, and a request's unset label date left out.

#include <cstdint>
#include <limits>
#include <type_traits>

#include "internal/domain/printing/bench.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::printing {

// A one-byte number: a document kind or one of the print vocabularies.
struct ByteCodec {
  template <class M>
  static std::uint8_t Value(const M& v) {
    if constexpr (std::is_enum_v<M>) {
      return static_cast<std::uint8_t>(v);
    } else {
      return v.value();
    }
  }
  template <class M>
  static void Write(jsonx::Writer& w, const M& v) {
    w.Uint(Value(v));
  }
  template <class M>
  static errs::Result<void> Read(jsonx::Decoder& d, M& v) {
    std::uint64_t n = Value(v);
    KV_TRY(d.ReadUint(n, std::numeric_limits<std::uint8_t>::max(), "uint8"));
    v = M(static_cast<std::uint8_t>(n));
    return {};
  }
  template <class M>
  static bool Empty(const M& v) {
    return Value(v) == 0;
  }
};

const jsonx::FieldTable& JsonFields(const Intent*);
const jsonx::FieldTable& JsonFields(const Request*);
const jsonx::FieldTable& JsonFields(const Plan*);
const jsonx::FieldTable& JsonFields(const Document*);
const jsonx::FieldTable& JsonFields(const Outcome*);
const jsonx::FieldTable& JsonFields(const DeviceJob*);
const jsonx::FieldTable& JsonFields(const Dispatch*);
const jsonx::FieldTable& JsonFields(const PreparedDocument*);
const jsonx::FieldTable& JsonFields(const LogEntry*);
const jsonx::FieldTable& JsonFields(const Record*);
// The printer inventory a workstation reports, lists written as arrays.
const jsonx::FieldTable& JsonFields(const PrinterMedia*);
const jsonx::FieldTable& JsonFields(const PrinterCapabilities*);
const jsonx::FieldTable& JsonFields(const PrinterInfo*);
const jsonx::FieldTable& JsonFields(const Inventory*);

}  // namespace kalvento::domain::printing
