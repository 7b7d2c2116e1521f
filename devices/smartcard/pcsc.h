#pragma once

// The transport to a real card reader through the system's PC/SC service.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "devices/smartcard/transport.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::smartcard {

// The name a PC/SC transport without a reader name shows.
inline constexpr std::string_view kFirstReader = "pcsc:first-reader";

class PCSC final : public Transport {
 public:
  // One open connection to the card in a reader.
  class Conn {
   public:
    virtual ~Conn() = default;
    virtual errs::Result<void> Close() = 0;
    virtual errs::Result<std::string> Transmit(std::string_view command) = 0;
  };

  // reader: the reader's exact name, or empty for the first reader listed.
  explicit PCSC(std::string reader) : reader_(std::move(reader)) {}
  ~PCSC() override;

  // Failures: no PC/SC service kErrTransportUnavailable; no reader or an
  // unknown reader name kErrNoReader; an empty reader kErrNoCard.
  errs::Result<void> Connect(const ctx::Context& c) override;
  // A removed or reset card fails with kErrCardRemoved; every failure drops
  // the connection, so the next Connect opens the card anew.
  errs::Result<std::string> Exchange(const ctx::Context& c, std::string_view command) override;
  errs::Result<void> Close() override;
  devices::Mode Mode() const override { return devices::Mode::kHardware; }
  std::string Name() const override {
    return reader_.empty() ? std::string(kFirstReader) : reader_;
  }

 private:
  std::string reader_;
  sync::Mutex mu_;
  std::shared_ptr<Conn> conn_ KV_GUARDED_BY(mu_);
};

std::unique_ptr<PCSC> NewPCSC(std::string reader);

}  // namespace kalvento::devices::smartcard
