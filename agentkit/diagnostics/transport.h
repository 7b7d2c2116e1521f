#pragma once

// The sink of one crash-report project: it drops repeats of a report within
// a minute, builds the event that finally leaves the program and hands it to
// the crash-report client without waiting.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agentkit/diagnostics/client.h"
#include "agentkit/diagnostics/details.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::agentkit::diagnostics {

inline const errs::Error kErrInvalidTarget = errs::New("diagnostics: invalid target");
inline const errs::Error kErrTransportUnavailable = errs::New("diagnostics: transport unavailable");
inline const errs::Error kErrInvalidEvent = errs::New("diagnostics: invalid event");

// A report passed on is not passed on again for this long.
inline constexpr std::chrono::seconds kRepeatWindow{60};
// The repeat map is pruned once it holds this many reports.
inline constexpr std::size_t kRepeatEntries = 256;

class Transport final : public Sink {
 public:
  // Use NewTransport or NewTransportWithSender.
  Transport(std::string project, std::string release, std::string environment, clock::NowFunc now,
            std::unique_ptr<Sender> sender);
  ~Transport() override;

  // Passes an allowlisted event of this transport's project on; fails with
  // kErrInvalidEvent for any other. Repeats within kRepeatWindow, events
  // after Close and events meeting a full queue are dropped without a fault.
  errs::Result<void> CaptureEvent(const Event& event) override;

  // Whether everything queued was sent within the time-out.
  bool Flush(std::chrono::nanoseconds timeout);

  // Drops later reports, sends what is queued for up to 3 seconds and stops
  // the client. A second call does nothing.
  void Close() override;

  const std::string& project() const { return project_; }
  const std::string& release() const { return release_; }
  const std::string& environment() const { return environment_; }

 private:
  std::string project_;
  std::string release_;
  std::string environment_;
  clock::NowFunc now_;
  std::unique_ptr<ReportClient> client_;

  sync::Mutex mu_;
  std::map<std::string, clock::Instant> last_ KV_GUARDED_BY(mu_);
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

// A transport that posts to the endpoint of the project. The release is
// kept only in the form "1.2.3" with an optional "-suffix" or "+suffix",
// else it is "development"; the environment only when it is "production",
// "test" or "development", else "development". The HTTP client is built
// from the template's settings (a default client without one). `now` is the
// system clock when absent.
errs::Result<std::shared_ptr<Transport>> NewTransport(
    std::string_view project, std::string_view endpoint,
    const std::optional<httpx::ClientOptions>& client_template, std::string_view release,
    std::string_view environment, clock::NowFunc now);

// The same over another sender (no endpoint involved).
errs::Result<std::shared_ptr<Transport>> NewTransportWithSender(std::string_view project,
                                                                std::unique_ptr<Sender> sender,
                                                                std::string_view release,
                                                                std::string_view environment,
                                                                clock::NowFunc now);

// The wire event's JSON text for a client event of the project, or none when
// the event is not a plain error event or the allowlist refuses it.
std::optional<std::string> BuildEvent(std::string_view project, std::string_view release,
                                      std::string_view environment, const std::string& event_id,
                                      clock::Instant timestamp, const ClientEvent& event);

}  // namespace kalvento::agentkit::diagnostics
