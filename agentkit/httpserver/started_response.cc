#include "agentkit/httpserver/started_response.h"

#include <memory>
#include <new>
#include <utility>

namespace kalvento::agentkit::httpserver {
namespace {

// The common part of the variants: everything is done by the shared wrapper.
class Variant : public httpx::ResponseWriter, public httpx::Unwrapper {
 public:
  explicit Variant(StartedResponse& shared) : shared_(shared) {}

  httpx::Header& header() override { return shared_.header(); }
  void WriteHeader(int status) override { shared_.WriteHeader(status); }
  errs::Result<std::size_t> Write(std::string_view data) override { return shared_.Write(data); }
  errs::Result<std::size_t> WriteOwned(std::string data) override {
    return shared_.WriteOwned(std::move(data));
  }
  errs::Result<std::size_t> WriteShared(std::shared_ptr<const std::string> data) override {
    return shared_.WriteShared(std::move(data));
  }
  httpx::ResponseWriter* Unwrap() override { return shared_.Unwrap(); }

 protected:
  StartedResponse& shared_;
};

class FlushingResponse final : public Variant, public httpx::Flusher {
 public:
  using Variant::Variant;
  errs::Result<void> FlushError() override { return shared_.FlushError(); }
};

class HijackingResponse final : public Variant, public httpx::Hijacker {
 public:
  using Variant::Variant;
  errs::Result<std::unique_ptr<httpx::Conn>> Hijack() override { return shared_.Hijack(); }
};

class FlushingHijackingResponse final : public Variant,
                                        public httpx::Flusher,
                                        public httpx::Hijacker {
 public:
  using Variant::Variant;
  errs::Result<void> FlushError() override { return shared_.FlushError(); }
  errs::Result<std::unique_ptr<httpx::Conn>> Hijack() override { return shared_.Hijack(); }
};

}  // namespace

StartedResponse::StartedResponse(httpx::ResponseWriter& wrapped) : wrapped_(wrapped) {}
StartedResponse::~StartedResponse() {
  if (variant_ != nullptr) std::destroy_at(variant_);
}

httpx::Header& StartedResponse::header() { return wrapped_.header(); }

void StartedResponse::WriteHeader(int status) {
  if (status == 101 || status >= 200) started_ = true;
  wrapped_.WriteHeader(status);
}

errs::Result<std::size_t> StartedResponse::Write(std::string_view data) {
  started_ = true;
  return wrapped_.Write(data);
}

errs::Result<std::size_t> StartedResponse::WriteOwned(std::string data) {
  started_ = true;
  return wrapped_.WriteOwned(std::move(data));
}

errs::Result<std::size_t> StartedResponse::WriteShared(std::shared_ptr<const std::string> data) {
  started_ = true;
  return wrapped_.WriteShared(std::move(data));
}

errs::Result<void> StartedResponse::FlushError() {
  errs::Result<void> result = httpx::Flush(wrapped_);
  if (result || !errs::Is(result.error(), httpx::kErrNotSupported)) started_ = true;
  return result;
}

errs::Result<std::unique_ptr<httpx::Conn>> StartedResponse::Hijack() {
  auto result = httpx::Hijack(wrapped_);
  if (result) started_ = true;
  return result;
}

httpx::ResponseWriter& StartedResponse::WithCapabilities() {
  if (variant_ != nullptr) return *variant_;
  const bool can_flush = httpx::FindCapability<httpx::Flusher>(wrapped_) != nullptr;
  const bool can_hijack = httpx::FindCapability<httpx::Hijacker>(wrapped_) != nullptr;
  if (can_flush && can_hijack) {
    variant_ = BuildVariant<FlushingHijackingResponse>();
  } else if (can_flush) {
    variant_ = BuildVariant<FlushingResponse>();
  } else if (can_hijack) {
    variant_ = BuildVariant<HijackingResponse>();
  } else {
    return *this;
  }
  return *variant_;
}

template <class V>
httpx::ResponseWriter* StartedResponse::BuildVariant() {
  static_assert(sizeof(V) <= kVariantBytes && alignof(V) <= alignof(std::max_align_t));
  return new (variant_storage_) V(*this);
}

}  // namespace kalvento::agentkit::httpserver
