#pragma once

// Loads a label PDF from an https address through the guarded outbound
// transport: GET with Accept "application/pdf", redirects across origins
// allowed up to 5, an answer of at most 10 MiB, the transport's default
// time limit (callers set a shorter one through the context).
//
// Immutable after construction; thread-safe.

#include <string>
#include <string_view>

#include "internal/domain/shipping/ports.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::integrations::carrier {

// Wrapped by the failure for an answer other than 200.
inline const errs::Error kErrLabelNotServed =
    errs::New("carrier: the label document was not served");

class LabelFetcher final : public domain::shipping::LabelFetcher {
 public:
  explicit LabelFetcher(transport::Transport client) : client_(std::move(client)) {}

  // Transport errors unchanged; another status than 200 wraps
  // kErrLabelNotServed with the status.
  errs::Result<std::string> FetchLabel(const ctx::Context& ctx, std::string_view url) override;

 private:
  transport::Transport client_;
};

}  // namespace kalvento::integrations::carrier
