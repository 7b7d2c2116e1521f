#include "internal/integrations/telemedicine/exchange.h"

#include <utility>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/platform/jsonx/error.h"

namespace kalvento::integrations::telemedicine {
namespace {

// The word of the JSON type a decoder target needed.
std::string_view TypeWord(std::string_view expected) {
  if (expected.starts_with("int") || expected.starts_with("uint") ||
      expected.starts_with("float") || expected == "double" || expected == "number") {
    return "number";
  }
  if (expected == "bool" || expected == "boolean") return "bool";
  if (expected == "string" || expected == "object" || expected == "array") return expected;
  return expected;
}

}  // namespace

errs::Error StatusFault(int status) {
  return errs::Errorf("%w: answered %d", kErrUpstreamUnavailable, status);
}

errs::Error UnexpectedJSONShape(const errs::Error& decode) {
  const jsonx::DecodeError* fault = jsonx::AsDecodeError(decode);
  if (fault != nullptr && fault->kind() == jsonx::ErrorKind::kTypeMismatch) {
    return errs::Errorf("%w: JSON field %s does not fit %s", kErrUpstreamUnavailable,
                        fault->field(), TypeWord(fault->expected()));
  }
  if (fault != nullptr && fault->kind() == jsonx::ErrorKind::kSyntax) {
    return errs::Errorf("%w: invalid JSON at byte %d", kErrUpstreamUnavailable, fault->offset());
  }
  return errs::Errorf("%w: invalid JSON shape", kErrUpstreamUnavailable);
}

errs::Result<Answer> Exchange::Do(const ctx::Context& c, std::string_view method,
                                  std::string_view path, std::string_view content_type,
                                  std::optional<std::string> body, std::size_t limit) {
  auto request = httpx::NewClientRequest(method, s_.Origin() + std::string(path), std::move(body));
  if (!request) return errs::Fail(errs::Errorf("%w: unusable request", kErrUpstreamUnavailable));
  request->header.Set("User-Agent", "Mozilla/5.0");
  request->header.Set("Accept", "application/json");
  if (!content_type.empty()) request->header.Set("Content-Type", content_type);
  if (!s_.conn.State().jar.empty()) request->header.Set("Cookie", s_.conn.State().jar.Header());

  // The client's limit covers the answer's body as well.
  const ClientLimit limited(c, s_.opts.http_client.timeout);
  auto response = s_.opts.http_client.transport->RoundTrip(limited.context(), std::move(*request));
  if (!response) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    return errs::Fail(kErrUpstreamUnavailable);
  }
  Answer answer;
  answer.status = response->status;
  answer.header = std::move(response->header);
  auto read = httpx::ReadUpTo(*response->body, limit);
  response->body->Close();
  if (read) {
    answer.body = std::move(*read);
  } else {
    answer.read_failed = true;
  }
  return answer;
}

errs::Result<void> Exchange::Call(const ctx::Context& c, std::string_view method,
                                  std::string_view path, std::size_t limit, bool probe,
                                  std::optional<std::string> body, const DecodeFunc& decode,
                                  Exchanged* note) {
  const std::string_view type = body.has_value() ? "application/json" : "";
  if (note != nullptr) note->sent = true;
  KV_ASSIGN_OR_RETURN(Answer answer, Do(c, method, path, type, std::move(body), limit));
  if (errs::Error err = c.Err()) return errs::Fail(err);
  if (answer.read_failed) return errs::Fail(kErrUpstreamUnavailable);
  s_.conn.State().jar.Merge(answer.header);
  const int status = answer.status;
  if (note != nullptr) note->status = status;
  if (status >= 200 && status <= 299) {
    if (!decode) return {};
    if (auto decoded = decode(answer.body); !decoded) {
      return errs::Fail(UnexpectedJSONShape(decoded.error()));
    }
    return {};
  }
  if (status == 401) {
    if (!probe) s_.conn.State().Invalidate();
    return errs::Fail(kErrSessionRejected);
  }
  if (status == 403) return errs::Fail(kErrViewRefused);
  return errs::Fail(Refusal(answer));
}

errs::Error Exchange::Refusal(const Answer& answer) {
  if (answer.status == 404) return kErrNoSuchRecord;
  if (answer.status == 429) {
    ThrottleFromAnswer(answer);
    return kErrRateLimited;
  }
  return StatusFault(answer.status);
}

errs::Result<void> Exchange::GetJSON(const ctx::Context& c, std::string_view path,
                                     std::size_t limit, const DecodeFunc& decode) {
  return Call(c, "GET", path, limit, false, std::nullopt, decode);
}

errs::Result<void> Exchange::GetJSONProbe(const ctx::Context& c, std::string_view path,
                                          std::size_t limit, const DecodeFunc& decode) {
  return Schedule(c, [&](const ctx::Context& wc) {
    return Call(wc, "GET", path, limit, true, std::nullopt, decode);
  });
}

errs::Result<void> Exchange::PostJSONProbe(const ctx::Context& c, std::string_view path,
                                           errs::Result<std::string> payload,
                                           const DecodeFunc& decode) {
  if (!payload) {
    return errs::Fail(errs::Errorf("%w: unencodable request", kErrUpstreamUnavailable));
  }
  return Schedule(c, [&](const ctx::Context& wc) {
    return Call(wc, "POST", path, kJSONAnswerLimit, true, *payload, decode);
  });
}

errs::Result<void> Exchange::CallJSON(const ctx::Context& c, std::string_view method,
                                      std::string_view path, errs::Result<std::string> payload,
                                      const DecodeFunc& decode, Exchanged* note) {
  if (!payload) {
    return errs::Fail(errs::Errorf("%w: unencodable request", kErrUpstreamUnavailable));
  }
  return Schedule(c, [&](const ctx::Context& wc) {
    return Call(wc, method, path, kJSONAnswerLimit, false, *payload, decode, note);
  });
}

errs::Result<std::string> Exchange::GetRaw(const ctx::Context& c, std::string_view path,
                                           std::size_t limit) {
  KV_ASSIGN_OR_RETURN(Answer answer, Do(c, "GET", path, "", std::nullopt, limit));
  if (errs::Error err = c.Err()) return errs::Fail(err);
  if (answer.read_failed) return errs::Fail(kErrUpstreamUnavailable);
  s_.conn.State().jar.Merge(answer.header);
  if (answer.status == 200) return std::move(answer.body);
  // Any other status, 401 and 403 included, is no answer; the sign-in stays.
  return errs::Fail(Refusal(answer));
}

errs::Result<void> Exchange::Schedule(const ctx::Context& c,
                                      const pacing::Coordinator::Work& work) {
  return s_.coordinator->Schedule(c, work);
}

void Exchange::ThrottleFromAnswer(const Answer& answer) {
  pacing::Coordinator* coordinator = s_.coordinator.get();
  if (coordinator == nullptr) return;
  coordinator->ThrottleFor(coordinator->RetryAfter(&answer.header, answer.body));
}

}  // namespace kalvento::integrations::telemedicine
