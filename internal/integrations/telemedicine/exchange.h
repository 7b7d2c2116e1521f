#pragma once

// The HTTP exchange of a dashboard session: requests to the session's host
// with its cookies, answers read within a limit, statuses turned into the
// package's errors, JSON decoded, and rate-limit answers fed back into the
// session's request coordinator. Not for use outside this component (its
// tests excepted).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/integrations/telemedicine/session.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::telemedicine {

class Exchange {
 public:
  explicit Exchange(Session& session) : s_(session) {}

  Session& session() const { return s_; }

  // Sends one request to origin + path and reads its answer up to limit;
  // it fails with the context's error or kErrUpstreamUnavailable only.
  errs::Result<Answer> Do(const ctx::Context& c, std::string_view method, std::string_view path,
                          std::string_view content_type, std::optional<std::string> body,
                          std::size_t limit);
  // What became of one exchange, for a caller that must tell a request that
  // never left from one the dashboard refused or one whose answer is lost.
  struct Exchanged {
    // The request was handed to the client (the paced ones once admitted).
    bool sent = false;
    // The status of an answer read to its end or its limit; 0 for none.
    int status = 0;
  };
  // A probe keeps the sign-in on a 401; any other call signs out.
  errs::Result<void> Call(const ctx::Context& c, std::string_view method, std::string_view path,
                          std::size_t limit, bool probe, std::optional<std::string> body,
                          const DecodeFunc& decode, Exchanged* note = nullptr);
  errs::Result<void> GetJSON(const ctx::Context& c, std::string_view path, std::size_t limit,
                             const DecodeFunc& decode);
  errs::Result<void> GetJSONProbe(const ctx::Context& c, std::string_view path, std::size_t limit,
                                  const DecodeFunc& decode);
  // Encoded payloads; paced.
  errs::Result<void> PostJSONProbe(const ctx::Context& c, std::string_view path,
                                   errs::Result<std::string> payload, const DecodeFunc& decode);
  errs::Result<void> CallJSON(const ctx::Context& c, std::string_view method, std::string_view path,
                              errs::Result<std::string> payload, const DecodeFunc& decode,
                              Exchanged* note = nullptr);
  errs::Result<std::string> GetRaw(const ctx::Context& c, std::string_view path, std::size_t limit);
  errs::Result<void> Schedule(const ctx::Context& c, const pacing::Coordinator::Work& work);

 private:
  void ThrottleFromAnswer(const Answer& answer);
  // The error of a 404, a 429 (the coordinator throttled) or any other
  // status nobody handled.
  errs::Error Refusal(const Answer& answer);

  Session& s_;
};

// A single-row lookup of prefix + the dashboard pharmacy id through the
// paced exchange that keeps the sign-in; failures are faults. The caller
// holds the gate.
template <class Row>
errs::Result<ViewEnvelope<Row>> LookupRow(const ctx::Context& c, Exchange& x,
                                          std::string_view prefix, std::string field,
                                          std::string op, std::string value) {
  ViewEnvelope<Row> answer;
  auto done = x.PostJSONProbe(c, std::string(prefix) + x.session().conn.State().pharmacy_id,
                              SingleRowLookup(std::move(field), std::move(op), std::move(value)),
                              DecodeInto(answer));
  if (!done) return errs::Fail(UpstreamFault(done.error()));
  return answer;
}

// Pages through a view: prefix + the dashboard pharmacy id, pages of 50 up
// to the bound, each through the paced exchange that signs out on 401. The
// caller holds the gate.
template <class Raw, class Row>
errs::Result<std::vector<Row>> CrawlView(
    const ctx::Context& c, Exchange& x, std::string_view prefix, int bound,
    const std::optional<std::vector<FilterItem>>& filters,
    const std::function<bool(const std::vector<Raw>&)>& page_test,
    const std::function<std::optional<Row>(const Raw&)>& mapper) {
  const std::string path = std::string(prefix) + x.session().conn.State().pharmacy_id;
  std::vector<Row> rows;
  for (int page = 1; page <= bound; ++page) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    ViewEnvelope<Raw> envelope;
    KV_TRY(x.CallJSON(c, "POST", path, ViewRequest(page, kCrawlPageSize, filters),
                      DecodeInto(envelope)));
    const std::vector<Raw>& raw = envelope.data.data;
    if (raw.empty()) break;
    for (const Raw& r : raw) {
      if (std::optional<Row> mapped = mapper(r)) rows.push_back(std::move(*mapped));
    }
    if (raw.size() < static_cast<std::size_t>(kCrawlPageSize)) break;
    const std::int64_t count = envelope.data.meta.pagination.page_count;
    if (count >= 1 && page >= count) break;
    if (page_test && !page_test(raw) && page >= kUnhonouredFilterStop) break;
  }
  return rows;
}

}  // namespace kalvento::integrations::telemedicine
