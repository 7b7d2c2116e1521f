// What printers report, read by the driver contract: a media keyword gives
// a size only when both sides are positive and finite, the keyword keeps its
// case, and printer-state reasons give a remedy drawn from the reasons
// themselves and a failure that is always one of the contract's three.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/printer/printer.h"
#include "fuzz/fuzz_support.h"

namespace kalvento::fuzz {
namespace {

namespace printer = devices::printer;

void Media(std::string_view keyword) {
  const devices::Media media = printer::ParseMedia(keyword);
  KV_FUZZ_CHECK(keyword.find(media.name) != std::string_view::npos, media.name);
  const auto size = printer::SelfDescribingSize(keyword);
  if (size) {
    KV_FUZZ_CHECK(std::isfinite(size->width) && std::isfinite(size->height) && size->width > 0 &&
                      size->height > 0,
                  keyword);
    KV_FUZZ_CHECK(media.width_mm == size->width && media.height_mm == size->height, keyword);
  } else {
    KV_FUZZ_CHECK(media.width_mm == 0 && media.height_mm == 0, keyword);
  }
}

void Reasons(const std::vector<std::string>& reasons, std::uint8_t mode) {
  const auto remedy = printer::RemedyFor(reasons);
  if (remedy) {
    bool drawn = false;
    for (const std::string& r : reasons) drawn = drawn || r.find(remedy->reason) != r.npos;
    KV_FUZZ_CHECK(drawn && !remedy->reason.empty() && !remedy->key.empty(), remedy->reason);
  }
  const printer::Status status{.state = static_cast<printer::PrinterState>(mode % 5),
                               .reasons = reasons,
                               .accepting_jobs = (mode & 0x10) != 0};
  const errs::Error err = status.Err();
  if (!err) {
    KV_FUZZ_CHECK(status.accepting_jobs && status.state != printer::PrinterState::kStopped,
                  "a stopped or refusing printer without a failure");
    return;
  }
  KV_FUZZ_CHECK(errs::Is(err, printer::kErrOutOfPaper) || errs::Is(err, printer::kErrOffline) ||
                    errs::Is(err, printer::kErrStopped),
                err.Message());
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  // The first line is a media keyword, every further line a reason.
  const std::string_view rest = in.Rest();
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= rest.size()) {
    std::size_t end = rest.find('\n', from);
    if (end == std::string_view::npos) end = rest.size();
    lines.emplace_back(rest.substr(from, end - from));
    from = end + 1;
  }
  fuzz::Media(lines.front());
  lines.erase(lines.begin());
  fuzz::Reasons(lines, mode);
  return 0;
}
