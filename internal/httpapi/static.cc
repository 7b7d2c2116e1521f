#include "internal/httpapi/static.h"

#include <string>
#include <utility>

#include "internal/httpapi/response/allow.h"
#include "webbundle/content_types.h"

namespace kalvento::httpapi {

errs::Result<httpx::Handler> NewStaticHandler(WebFS fs) {
  if (!fs || !fs->contains("index.html")) {
    return errs::Fail(errs::New(
        "httpapi: the web bundle has no index.html; build the web user interface (npm run build "
        "in internal/webui) before building the program"));
  }
  return [fs = std::move(fs)](httpx::ResponseWriter& w, httpx::Request& r) {
    if (!response::Allow(w, r, {"GET"})) return;
    std::string name = r.url.path.starts_with('/') ? r.url.path.substr(1) : r.url.path;
    auto it = fs->find(name);
    if (name.empty() || it == fs->end()) {
      name = "index.html";
      it = fs->find(name);
    }
    w.header().Set("Content-Type", webbundle::ContentTypeOf(name));
    w.header().Set("Content-Length", std::to_string(it->second.size()));
    w.WriteHeader(200);
    if (r.method != "HEAD") errs::Discard(w.Write(it->second));  // a client gone cannot be told
  };
}

}  // namespace kalvento::httpapi
