#pragma once

// The text forms of instants as member codecs:
//   jsonx::Field<&Row::created_at, jsonx::InstantMicros>("createdAt")
// Every form writes UTC with a final "Z"; reading accepts any RFC 3339 text
// (with any offset), and null leaves the instant as it was (an optional
// instant becomes absent). A member without a codec uses InstantNano.

#include <optional>

#include "internal/platform/clock/clock.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::jsonx {

namespace detail {
enum class InstantForm : std::uint8_t { kNano, kSeconds, kMicros, kMillis };
void WriteInstantAs(Writer& writer, const clock::Instant& t, InstantForm form);
}  // namespace detail

template <detail::InstantForm F>
struct InstantCodec {
  static void Write(Writer& w, const clock::Instant& t) { detail::WriteInstantAs(w, t, F); }
  static void Write(Writer& w, const std::optional<clock::Instant>& t) {
    if (t) {
      Write(w, *t);
    } else {
      w.Null();
    }
  }
  static errs::Result<void> Read(Decoder& d, clock::Instant& t) { return d.ReadInstant(t); }
  static errs::Result<void> Read(Decoder& d, std::optional<clock::Instant>& t) {
    return jsonx::Read(d, t);
  }
  static bool Empty(const clock::Instant&) { return false; }
  static bool Empty(const std::optional<clock::Instant>& t) { return !t.has_value(); }
};

// "2024-05-01T12:00:00.123Z": up to nine fraction digits, trailing zeros and
// an all-zero fraction dropped.
using InstantNano = InstantCodec<detail::InstantForm::kNano>;
// "2024-05-01T12:00:00Z": whole seconds, fraction cut off.
using InstantSeconds = InstantCodec<detail::InstantForm::kSeconds>;
// "2024-05-01T12:00:00.123000Z": exactly six fraction digits, cut off.
using InstantMicros = InstantCodec<detail::InstantForm::kMicros>;
// "2024-05-01T12:00:00.123Z": exactly three fraction digits, cut off.
using InstantMillis = InstantCodec<detail::InstantForm::kMillis>;

}  // namespace kalvento::jsonx
