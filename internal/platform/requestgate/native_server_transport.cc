#include "internal/platform/requestgate/native_server_transport.h"

#include <utility>

namespace kalvento::requestgate {

httpx::Handler NativeServerWindowTransport(httpx::Handler runtime_window_handler) {
  return [next = std::move(runtime_window_handler)](httpx::ResponseWriter& w, httpx::Request& r) {
    auto [c, cancel] = ctx::WithCancel(r.context);
    httpx::Request copy;
    copy.method = r.method;
    copy.target = r.target;
    copy.url = r.url;
    copy.proto = r.proto;
    copy.header = r.header;
    copy.host = r.host;
    copy.content_length = r.content_length;
    copy.body = std::move(r.body);
    copy.remote_addr.clear();
    copy.tls = r.tls;
    copy.context = c;
    copy.pattern = r.pattern;
    copy.path_values = r.path_values;
    // The body goes back to the caller's request on every way out, so
    // whoever closes it afterwards still finds it.
    struct GiveBack {
      httpx::Request& from;
      httpx::Request& to;
      const ctx::CancelFunc& cancel;
      ~GiveBack() {
        to.body = std::move(from.body);
        cancel();
      }
    } give_back{copy, r, cancel};
    next(w, copy);
  };
}

}  // namespace kalvento::requestgate
