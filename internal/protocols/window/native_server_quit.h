#pragma once

// The quit prompt of the server window. Closing the window ends the server
// for every workstation, so a close attempt asks first: it names the
// workstations that are online and lets the web application show its own
// dialog; when the page does not acknowledge within the web time-out, a
// native question dialog asks instead. The close attempt never blocks the
// window: asking and offering run in tasks of the quit object's own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/workers/workers.h"
#include "internal/protocols/window/window_options.h"

namespace kalvento::window {

// No runtime runs yet (for example during the installation): closing the
// window needs no question.
inline const errs::Error kErrNativeRuntimeNotActive =
    errs::New("native server runtime is not active");
// The runtime cannot name its workstations.
inline const errs::Error kErrNativeOnlineClientsUnavailable =
    errs::New("native server online clients are unavailable");

inline constexpr std::string_view kServerQuitRequested = "kalvento:server-quit-requested";

// The question the native dialog asks.
struct NativeServerQuitPrompt {
  std::string Title{};
  std::string Message{};
  std::string Cancel{};
  std::string Confirm{};
  std::string Default{};
  std::vector<std::string> Buttons{};
};

// The prompt for these workstation names (`known`: they could be read).
NativeServerQuitPrompt NativeServerQuitPromptFor(const std::vector<std::string>& names, bool known);

// The event's value.
struct NativeServerQuitRequest {
  std::int64_t id = 0;
  std::vector<std::string> clients{};  // sorted
  bool clients_known = false;
};
// {"id":…,"clients":[…],"clientsKnown":…}
std::string NativeServerQuitRequestJSON(const NativeServerQuitRequest& request);

// A context that ends when the duration has passed or its parent ends, with
// its cancel function (the real clock: ctx::WithTimeout).
using AfterFunc = std::function<std::pair<ctx::Context, ctx::CancelFunc>(const ctx::Context& parent,
                                                                         std::chrono::nanoseconds)>;

// The window functions the quit object uses; each may be absent but Quit.
struct NativeServerQuitShell {
  std::function<errs::Result<std::vector<std::string>>(const ctx::Context&)> OnlineClients{};
  EmitFunc Emit{};
  // Shows the native question dialog; answers the chosen label.
  std::function<errs::Result<std::string>(const ctx::Context&, const NativeServerQuitPrompt&)>
      Confirm{};
  QuitFunc Quit{};
  std::chrono::nanoseconds WebTimeout = std::chrono::milliseconds(1500);
  // How long the names may take.
  std::chrono::nanoseconds ClientsTimeout = std::chrono::seconds(2);
  AfterFunc After{};
};

class NativeServerQuit {
 public:
  explicit NativeServerQuit(NativeServerQuitShell shell);
  // Closes.
  ~NativeServerQuit();
  NativeServerQuit(const NativeServerQuit&) = delete;
  NativeServerQuit& operator=(const NativeServerQuit&) = delete;

  // A close attempt of the window: false lets the window close (the quit was
  // allowed), true keeps it open while the question is asked.
  bool BeforeClose(const ctx::Context& c);
  // Allows closing and quits the window.
  void Exit(const ctx::Context& c);

  // The web application's answers; each is false when the id is not the
  // pending request's or the native dialog has taken over.
  bool Acknowledge(std::int64_t id);
  bool Confirm(std::int64_t id);
  bool Cancel(std::int64_t id);

  // Ends the tasks still asking or waiting and waits for them.
  void Close();

 private:
  struct Pending {
    NativeServerQuitRequest payload{};
    // Ended by the web application's acknowledgement; replaced by each
    // offer.
    std::optional<std::pair<ctx::Context, ctx::CancelFunc>> ack{};
    bool web = false;     // acknowledged
    bool native = false;  // the native dialog has taken over
  };

  void Start(std::function<void(const ctx::Context& task)> work) KV_REQUIRES(mu_);
  void Ask(const ctx::Context& c, const ctx::Context& task, const std::shared_ptr<Pending>& req);
  void Offer(const ctx::Context& c, const ctx::Context& task, const std::shared_ptr<Pending>& req);
  // Ends the request when it is still the pending one; quits when confirmed.
  void Finish(const ctx::Context& c, const std::shared_ptr<Pending>& req, bool confirmed);
  bool Answer(std::int64_t id, bool confirmed);
  std::pair<ctx::Context, ctx::CancelFunc> After(const ctx::Context& parent,
                                                 std::chrono::nanoseconds d) const;

  const NativeServerQuitShell shell_;
  sync::Mutex mu_;
  ctx::Context ctx_ KV_GUARDED_BY(mu_);  // of the latest close attempt
  bool allowed_ KV_GUARDED_BY(mu_) = false;
  std::int64_t next_ KV_GUARDED_BY(mu_) = 0;
  std::shared_ptr<Pending> request_ KV_GUARDED_BY(mu_);
  workers::Pool tasks_;
};

// The quit object as the page reaches it: window.kalvento.app.NativeServerQuit.
BoundObject BoundNativeServerQuit(std::shared_ptr<NativeServerQuit> quit);

}  // namespace kalvento::window
