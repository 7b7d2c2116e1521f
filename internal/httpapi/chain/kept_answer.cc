#include "internal/httpapi/chain/kept_answer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "agentkit/httpresponse/headers.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/webstatic/encoding.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/httpx/validators.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::httpapi::chain {
namespace {

// The tag names the bytes: half a SHA-256 is far beyond any chance of two
// answers meeting.
constexpr std::size_t kTagBytes = 16;

// The forms of body, taking the tags from earlier forms of it when there
// are any.
KeptForms::Forms MakeForms(const std::string& body, const KeptForms::Forms* earlier, bool want_gzip,
                           GzipPieces& gzip) {
  KeptForms::Forms forms;
  if (earlier != nullptr) {
    forms = *earlier;
  } else {
    const std::string hex =
        encoding::EncodeHex(std::string_view(ossl::SHA256(body)).substr(0, kTagBytes));
    forms.etag = "\"" + hex + "\"";
    forms.gzip_etag = "\"" + hex + "-gzip\"";
  }
  if (want_gzip && !forms.gzip_made) {
    forms.gzip_made = true;
    if (body.size() >= KeptForms::kMinGzipBytes) forms.gzip = gzip.Gzip(body);
  }
  return forms;
}

bool Serves(const std::shared_ptr<const KeptForms::Forms>& forms, bool want_gzip) {
  return forms != nullptr && (!want_gzip || forms->gzip_made);
}

// Whether the kept body, at bytes, is still the body held by owner, which
// sits at body_bytes: an address alone may have been reused.
bool SameBody(const std::weak_ptr<const std::string>& kept, const std::string* bytes,
              const auto& owner, const std::string* body_bytes) {
  return bytes == body_bytes && !kept.owner_before(owner) && !owner.owner_before(kept) &&
         !kept.expired();
}

bool ClientHolds(const httpx::Request& r, const KeptForms::Forms& forms) {
  for (const std::string& line : r.header.Values("If-None-Match")) {
    if (httpx::NoneMatchNames(line, forms.etag) || httpx::NoneMatchNames(line, forms.gzip_etag)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::shared_ptr<const KeptForms::Forms> KeptForms::Find(
    const std::shared_ptr<const std::string>& body) const {
  sync::MutexLock lock(mu_);
  for (const Entry& e : entries_) {
    if (SameBody(e.body, e.bytes, body, body.get())) return e.forms;
  }
  return nullptr;
}

errs::Result<std::shared_ptr<const KeptForms::Forms>> KeptForms::Of(
    const ctx::Context& c, const std::shared_ptr<const std::string>& body, bool want_gzip) {
  if (std::shared_ptr<const Forms> found = Find(body); Serves(found, want_gzip)) return found;
  std::shared_ptr<const Forms> made;
  const std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(body.get()));
  KV_TRY(making_.Run(c, key, [&]() -> errs::Result<void> {
    // Another request may have made them while this one waited.
    const std::shared_ptr<const Forms> earlier = Find(body);
    if (Serves(earlier, want_gzip)) {
      made = earlier;
      return {};
    }
    made = std::make_shared<const Forms>(MakeForms(*body, earlier.get(), want_gzip, gzip_));
    Keep(Entry{.body = body, .bytes = body.get(), .forms = made});
    return {};
  }));
  return made;
}

void KeptForms::Tag(const std::shared_ptr<const std::string>& body) {
  Keep(Entry{.body = body,
             .bytes = body.get(),
             .forms = std::make_shared<const Forms>(MakeForms(*body, nullptr, false, gzip_))});
}

void KeptForms::Keep(Entry made) {
  sync::MutexLock lock(mu_);
  std::erase_if(entries_, [&](const Entry& e) {
    return e.body.expired() || SameBody(e.body, e.bytes, made.body, made.bytes);
  });
  if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
  entries_.push_back(std::move(made));
}

std::size_t KeptForms::Size() const {
  sync::MutexLock lock(mu_);
  return entries_.size();
}

void WriteKeptJSON(httpx::ResponseWriter& w, const httpx::Request& r, KeptForms& forms,
                   std::shared_ptr<const std::string> body) {
  const bool takes_gzip =
      body->size() >= KeptForms::kMinGzipBytes &&
      webstatic::ChooseCoding(r.header.Get("Accept-Encoding"),
                              webstatic::StoredForms{.gzip = true}) == webstatic::Coding::kGzip;
  // The tags first: a client that holds the answer needs no gzip form.
  errs::Result<std::shared_ptr<const KeptForms::Forms>> of = forms.Of(r.context, body, false);
  // Only a request whose client went away waits in vain: whatever it is
  // sent reaches nobody.
  if (!of) return response::SharedJSON(w, 200, std::move(body));
  std::shared_ptr<const KeptForms::Forms> f = *std::move(of);
  const bool holds = ClientHolds(r, *f);
  if (takes_gzip && !holds && !f->gzip_made) {
    of = forms.Of(r.context, body, true);
    if (!of) return response::SharedJSON(w, 200, std::move(body));
    f = *std::move(of);
  }
  const bool gzip = takes_gzip && (holds || f->gzip != nullptr);
  agentkit::httpresponse::APIHeaders(w);
  httpx::Header& h = w.header();
  h.Set("ETag", gzip ? f->gzip_etag : f->etag);
  h.Set("Vary", "Accept-Encoding");
  if (holds) {
    w.WriteHeader(304);
    return;
  }
  h.Set("Content-Type", response::kJSONContentType);
  if (!gzip) return response::SharedJSON(w, 200, std::move(body));
  h.Set("Content-Encoding", "gzip");
  w.WriteHeader(200);
  // The client may be gone; nothing is left to tell it.
  errs::Discard(w.WriteShared(f->gzip));
}

}  // namespace kalvento::httpapi::chain
