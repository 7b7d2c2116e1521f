/*
 * Posts each event as one envelope and turns the service's answer into a result. Send builds the
 * request from the stored target, runs it under the caller's context and judges the answer by its
 * status alone. It neither retries nor keeps the event, so a failure is final for that event
 * unless the caller sends it again.
 */
#include "agentkit/diagnostics/http_sender.h"

#include <exception>
#include <utility>

#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/writer.h"

namespace kalvento::agentkit::diagnostics {
namespace {

// Answers are read only this far; the service's answer body carries nothing
// the program needs.
constexpr std::size_t kAnswerLimit = 64 * 1024;

const errs::Error kErrRefused = errs::New("diagnostics: crash-report service refused the event");

class HTTPSender final : public Sender {
 public:
  // Target and client are held by value, so the sender does not depend on what the factory was
  // given.
  HTTPSender(EndpointTarget target, httpx::Client client)
      : target_(std::move(target)), client_(std::move(client)) {}

  errs::Result<void> Send(const ctx::Context& c, const OutgoingEvent& event) override {
    KV_ASSIGN_OR_RETURN(httpx::ClientRequest request,
                        httpx::NewClientRequest("POST", target_.envelope_url, Envelope(event)));
    request.header.Set("Content-Type", "application/x-sentry-envelope");
    request.header.Set("X-Sentry-Auth",
                       "Sentry sentry_version=7, sentry_client=kalvento/1, "
                       "sentry_key=" +
                           target_.public_key);
    KV_ASSIGN_OR_RETURN(httpx::ClientResponse response, client_.Do(c, std::move(request)));
    // The outcome of this read is dropped on purpose: a broken answer body does not turn an
    // accepted event into a failure.
    errs::Discard(httpx::ReadAll(*response.body, kAnswerLimit));
    response.body->Close();
    // Only 200 to 299 count as accepted; a 302, for example, is reported as a refusal.
    if (response.status < 200 || response.status > 299) {
      return errs::Fail(errs::Errorf("%w: status %d", kErrRefused, response.status));
    }
    return {};
  }

 private:
  // The envelope: its header line, the item's header line and the event.
  static std::string Envelope(const OutgoingEvent& event) {
    jsonx::Writer head;
    head.BeginObject();
    head.Key("event_id").String(event.event_id);
    // The time of sending, which can be later than the event's own timestamp when the event waited
    // in the queue.
    head.Key("sent_at").String(clock::FormatRFC3339Nano(clock::Now()));
    head.EndObject();
    jsonx::Writer item;
    item.BeginObject();
    item.Key("type").String("event");
    // Counts the bytes of the JSON text without the newline added after it: {"a":1} gives 7. It
    // must stay in step with what is appended below.
    item.Key("length").Uint(event.json.size());
    item.EndObject();
    std::string out = std::move(head).Finish().value_or("{}");
    out += '\n';
    out += std::move(item).Finish().value_or("{}");
    out += '\n';
    out += event.json;
    out += '\n';
    return out;
  }

  EndpointTarget target_;
  httpx::Client client_;
};

}  // namespace

errs::Result<std::unique_ptr<Sender>> NewHTTPSender(
    const EndpointTarget& target, const std::optional<httpx::ClientOptions>& client_template) {
  // The client's constructor may throw; callers get that as a failed result with the exception's
  // text.
  try {
    httpx::Client client(client_template.value_or(httpx::ClientOptions{}));
    return std::unique_ptr<Sender>(std::make_unique<HTTPSender>(target, std::move(client)));
  } catch (const std::exception& e) {
    return errs::Fail(errs::New(e.what()));
  }
}

}  // namespace kalvento::agentkit::diagnostics
