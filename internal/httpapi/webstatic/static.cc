#include "internal/httpapi/webstatic/static.h"

#include <re2/re2.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/webstatic/clip_path.h"
#include "internal/httpapi/webstatic/documents.h"
#include "internal/httpapi/webstatic/encoding.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/path.h"
#include "webbundle/content_types.h"

namespace kalvento::httpapi::webstatic {
namespace {

constexpr std::string_view kHTML = "text/html; charset=utf-8";
constexpr std::string_view kNotFoundBody = "404 page not found\n";

// A content-hashed file never changes under its name: a client keeps it for
// a year without asking again. Everything else is revalidated.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";

// One file of the tree with its stored compressed forms (empty when none).
struct Asset {
  std::string_view type;
  std::string_view cache;
  std::string_view plain;
  std::string_view gzip;
  std::string_view brotli;
};

struct Documents {
  std::shared_ptr<const webui::Tree> tree;
  std::unordered_map<std::string, Asset> assets;  // by tree name
  std::string shell;                              // index.html with stamped asset links
  std::string login;                              // the sign-in document, stamped the same way
  SessionProbe has_session;
};

// Vite names every file under assets/ "<name>-<8 hash characters>.<ext>".
bool ContentHashed(std::string_view name) {
  static const RE2 re(R"re(^assets/.+-[A-Za-z0-9_-]{8}\.[A-Za-z0-9]+$)re");
  return RE2::FullMatch(name, re);
}

bool IsStoredForm(std::string_view name) { return name.ends_with(".gz") || name.ends_with(".br"); }

// Every file of the tree but the index, with the forms stored beside it. A
// stored form asked for by its own name is an ordinary file.
std::unordered_map<std::string, Asset> IndexAssets(const webui::Tree& tree) {
  std::unordered_map<std::string, Asset> assets;
  tree.Walk([&](const webui::File& f) {
    if (f.name == "index.html") return;
    Asset a;
    a.type = webbundle::ContentTypeOf(f.name);
    a.cache = ContentHashed(f.name) ? kImmutable : kRevalidate;
    a.plain = f.data;
    if (!IsStoredForm(f.name)) {
      const std::string name(f.name);
      if (auto gz = tree.ReadFile(name + ".gz")) a.gzip = *gz;
      if (auto br = tree.ReadFile(name + ".br")) a.brotli = *br;
    }
    assets.emplace(std::string(f.name), a);
  });
  return assets;
}

void WriteStatic(httpx::ResponseWriter& w, const httpx::Request& r, std::string_view type,
                 std::string_view cache, std::string_view body) {
  w.header().Set("Content-Type", type);
  w.header().Set("Cache-Control", cache);
  w.header().Set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(200);
  if (r.method == "HEAD") return;
  errs::Discard(w.Write(body));  // a client that left cannot be told
}

// Missing files are plain text, never the document: a mistyped chunk name
// must fail loudly instead of loading the application as script.
void WriteNotFound(httpx::ResponseWriter& w, const httpx::Request& r) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.header().Set("Content-Length", std::to_string(kNotFoundBody.size()));
  w.WriteHeader(404);
  if (r.method == "HEAD") return;
  errs::Discard(w.Write(kNotFoundBody));  // a client that left cannot be told
}

bool HasExtension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return last.find('.') != std::string_view::npos;
}

void WriteAsset(httpx::ResponseWriter& w, const httpx::Request& r, const Asset& a) {
  std::string_view body = a.plain;
  if (!a.gzip.empty() || !a.brotli.empty()) {
    // Caches must keep the forms apart.
    w.header().Set("Vary", "Accept-Encoding");
    std::string accepted;
    for (const std::string& value : r.header.Values("Accept-Encoding")) {
      if (!accepted.empty()) accepted += ',';
      accepted += value;
    }
    const Coding coding =
        ChooseCoding(accepted, {.gzip = !a.gzip.empty(), .brotli = !a.brotli.empty()});
    if (coding != Coding::kIdentity) {
      w.header().Set("Content-Encoding", CodingName(coding));
      body = coding == Coding::kBrotli ? a.brotli : a.gzip;
    }
  }
  WriteStatic(w, r, a.type, a.cache, body);
}

void Serve(const Documents& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") {
    response::MethodNotAllowed(w, {"GET", "HEAD"});
    return;
  }
  const std::string name = RequestName(r.url.path);
  if (auto found = d.assets.find(name); found != d.assets.end()) {
    WriteAsset(w, r, found->second);
    return;
  }
  if (name != "index.html" && HasExtension(name)) {
    WriteNotFound(w, r);
    return;
  }
  w.header().Set("Vary", "Cookie");
  if (d.has_session && d.has_session(r.context)) {
    WriteStatic(w, r, kHTML, "no-cache, must-revalidate", d.shell);
  } else {
    WriteStatic(w, r, kHTML, "no-store", d.login);
  }
}

}  // namespace

std::string RequestName(std::string_view url_path) {
  std::string cleaned = httpx::PathClean("/" + std::string(url_path));
  return cleaned.substr(1);
}

errs::Result<httpx::Handler> NewStaticHandler(std::shared_ptr<const webui::Tree> tree,
                                              SessionProbe has_session) {
  errs::Result<std::string_view> index =
      tree ? tree->ReadFile("index.html") : errs::Fail(webui::kErrNotExist);
  if (!index) {
    return errs::Fail(
        errs::New("httpapi: the web bundle has no index.html; run `cmake --build build --target "
                  "webui` first"));
  }
  auto d = std::make_shared<Documents>();
  const std::string stamp = AssetStamp(*tree);
  d->shell = WithStampedAssets(*index, stamp);
  d->login = WithStampedAssets(LoginDocument(*index), stamp);
  d->assets = IndexAssets(*tree);
  d->tree = std::move(tree);
  d->has_session = std::move(has_session);
  return [d = std::shared_ptr<const Documents>(std::move(d))](
             httpx::ResponseWriter& w, httpx::Request& r) { Serve(*d, w, r); };
}

void WriteAPINotFound(httpx::ResponseWriter& w, const httpx::Request& r) {
  apperr::Error fault = apperr::New("resource.not_found");
  if (auto params = apperr::NewParams({{"path", ClipPath(r.url.path)}}); params && *params) {
    fault = fault.WithParams(*params);
  }
  response::Error(w, fault);
}

}  // namespace kalvento::httpapi::webstatic
