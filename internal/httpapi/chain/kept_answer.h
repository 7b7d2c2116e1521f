#pragma once

// Kept JSON answers sent again and again (the office inbox, an order's
// details) go out as few bytes as the client lets them: a client that
// already holds the answer gets 304 and no body, one that accepts gzip gets
// the compressed form. The entity tag is made from the answer's bytes, so an
// answer built again from changed data that reads the same still matches;
// the tag and the gzip form are made once for each kept answer, by its
// identity, however many requests send it.
//
// Only for answers that carry no secret (no token, password, session or
// connection data): a compressed secret beside text an attacker chooses
// leaks through the answer's length. A route opts in by answering through
// WriteKeptJSON; every other answer goes out plain.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "internal/httpapi/chain/gzip_pieces.h"
#include "internal/platform/contextlock/keyed.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi::chain {

class KeptForms {
 public:
  // Bodies shorter than this go out plain: the gzip frame would save
  // little or nothing.
  static constexpr std::size_t kMinGzipBytes = 1024;
  // The most answers whose forms are kept; the oldest go first. Forms of
  // answers no longer kept by anyone go at the next new answer.
  static constexpr std::size_t kMaxEntries = 64;

  struct Forms {
    std::string etag;       // of the plain form, quoted
    std::string gzip_etag;  // of the gzip form, quoted
    // Made at the first request that takes gzip: a client that holds the
    // answer, or one that takes only the plain form, never waits for it.
    bool gzip_made = false;
    // Null until made, and for a body too short to compress.
    std::shared_ptr<const std::string> gzip;
  };

  // The forms of body, made at the first request that sends it (the gzip
  // form at the first that wants it); requests that ask together wait for
  // that one. c's fault when it ends while waiting.
  errs::Result<std::shared_ptr<const Forms>> Of(const ctx::Context& c,
                                                const std::shared_ptr<const std::string>& body,
                                                bool want_gzip);

  // Makes the tags of a body its caller has just made and not yet handed
  // to anyone: no other request can be making them, so they are made at
  // once, without the wait in line Of keeps for a body many requests send.
  void Tag(const std::shared_ptr<const std::string>& body);

  // Entries kept (for tests).
  std::size_t Size() const;

 private:
  struct Entry {
    std::weak_ptr<const std::string> body;
    const std::string* bytes = nullptr;
    std::shared_ptr<const Forms> forms;
  };
  std::shared_ptr<const Forms> Find(const std::shared_ptr<const std::string>& body) const;
  // Keeps the entry's forms, in place of any earlier ones of its body.
  void Keep(Entry made);

  mutable sync::Mutex mu_;
  std::vector<Entry> entries_ KV_GUARDED_BY(mu_);  // oldest first
  contextlock::KeyedMutex making_;
  // The gzip forms, made of the pieces of the answers before where they
  // read the same.
  GzipPieces gzip_;
};

// Answers a kept JSON body with status 200 and the API headers, its ETag and
// "Vary: Accept-Encoding": 304 without a body when the request's
// If-None-Match names the tag, the gzip form when its Accept-Encoding takes
// gzip, else the plain bytes.
void WriteKeptJSON(httpx::ResponseWriter& w, const httpx::Request& r, KeptForms& forms,
                   std::shared_ptr<const std::string> body);

}  // namespace kalvento::httpapi::chain
