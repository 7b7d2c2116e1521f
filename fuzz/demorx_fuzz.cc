// The demonstration prescription sheet on order data from outside (names,
// references, amount texts, dates): it is always produced, every sanitised
// text stays printable in the single-byte fonts, and amounts are either a
// gram figure or "-".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/documents/demorx/demorx.h"
#include "internal/platform/clock/clock.h"

namespace {

namespace demorx = kalvento::documents::demorx;

demorx::Amount AmountOf(kalvento::fuzz::Input& in) {
  switch (in.Byte() % 6) {
    case 0:
      return std::monostate{};
    case 1:
      return in.Integer<std::int32_t>();
    case 2:
      return in.Integer<std::int64_t>();
    case 3:
      return in.Integer<float>();
    case 4:
      return in.Integer<double>();
    default:
      return std::string(in.Text());
  }
}

// No control character, nothing from U+0100 up (lead bytes C2 and C3
// only), no blank at either end, nothing empty.
bool Printable(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c >= 0xC4 || (c >= 0x80 && c < 0xC2)) return false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return false;  // U+0080 to U+009F
    }
    if (c >= 0xC2) ++i;
  }
  return true;
}

// "-" or digits, a comma, two digits and " g".
bool GramFigure(std::string_view text) {
  if (text == "-") return true;
  if (text.size() < 6 || !text.ends_with(" g") || text[text.size() - 5] != ',') return false;
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (i != text.size() - 5 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kalvento::fuzz::Input in(data, size);
  auto berlin = kalvento::clock::LoadZone("Europe/Berlin");
  KV_FUZZ_CHECK(berlin.has_value(), "zone");
  demorx::PrescriptionInput rx;
  rx.order_reference = in.Text();
  rx.patient_first_name = in.Text();
  rx.patient_last_name = in.Text();
  rx.source_name = in.Text();
  rx.date = in.Text(40);
  for (int n = in.Byte() % 32; n > 0 && !in.empty(); --n) {
    demorx::Item item;
    item.name = in.Text();
    item.type = in.Text(64);
    item.amount = AmountOf(in);
    const std::string amount = demorx::DisplayAmount(item.amount);
    KV_FUZZ_CHECK(GramFigure(amount), amount);
    rx.items.push_back(std::move(item));
  }
  const std::string text = demorx::PrintableText(rx.order_reference, 80, "x");
  KV_FUZZ_CHECK(Printable(text), text);
  const std::string shown = demorx::DisplayDate(rx.date, *berlin);
  KV_FUZZ_CHECK(shown == "-" || shown.size() == 10, shown);
  auto pdf = demorx::Generate(rx, *berlin);
  KV_FUZZ_CHECK(pdf.has_value(), "generate");
  KV_FUZZ_CHECK(pdf->starts_with("%PDF-1.4"), "header");
  return 0;
}
