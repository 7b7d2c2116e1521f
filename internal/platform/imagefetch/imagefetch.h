#pragma once

// One image from a URL that comes from the pharmacy's settings (the logo),
// fetched through the guarded outbound client: public addresses only, a
// bounded answer, and only image types whose bytes begin as their type says.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::imagefetch {

// Any status other than 200; wrapped with the status.
inline const errs::Error kErrNotServed = errs::New("imagefetch: the image was not served");
// A media type outside PNG, JPEG and WebP; wrapped with the media type.
inline const errs::Error kErrFormatNotAllowed =
    errs::New("imagefetch: the image format is not allowed");
// A body that does not begin as its declared type must; wrapped with the
// media type.
inline const errs::Error kErrDataMismatch =
    errs::New("imagefetch: the image data do not match the declared format");

inline constexpr std::int64_t kMaxImageBytes = 5 * 1024 * 1024;
inline constexpr std::int64_t kMaxRedirects = 3;
inline constexpr std::chrono::seconds kTimeout{10};

struct Image {
  std::string body;
  // The media type, lower-cased and without parameters ("image/png").
  std::string content_type;
};

// Holds no mutable state; shared by any number of threads.
class Fetcher {
 public:
  // The production client (system resolver, public addresses, system roots)
  // unless a test passes its own.
  explicit Fetcher(transport::Transport transport = transport::Transport::New());

  // One GET of `url`. Transport failures (an address that is not public, an
  // answer above kMaxImageBytes, time running out) come back unchanged.
  errs::Result<Image> Fetch(const ctx::Context& c, std::string_view url) const;

 private:
  transport::Transport transport_;
};

}  // namespace kalvento::imagefetch
