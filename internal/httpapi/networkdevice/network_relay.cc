/*
 * Serves the hardware relay of a paired workstation: it polls for a notice, claims the command,
 * receives it as a frame and acknowledges the result. Requests under the relay prefix pass an
 * outer chain and then RelayDispatcher, which sets time limits and picks one of two ways to the
 * same route set. Poll and claim go through the session chain, while acknowledgements go straight
 * to the routes and are held to what BeginAck accepts. All three handlers work on one shared
 * Bound, and what a claim or acknowledgement opens there is given back on leaving the handler,
 * whichever way it ends.
 */
#include "internal/httpapi/networkdevice/network_relay.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/httpapi/body/media_type.h"
#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/origin/origin.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/webstatic/static.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/mux.h"
#include "internal/services/network/networkhardware/broker.h"
#include "internal/services/network/networkhardware/codec.h"

namespace kalvento::httpapi::networkdevice {
namespace {

namespace nh = networkhardware;

using BoundPtr = std::shared_ptr<nh::Bound>;
using Steady = std::chrono::steady_clock;

// Only a denial is told to the client as such; every other broker error becomes
// internal.unavailable, with the cause wrapped inside.
errs::Error HardwareError(const errs::Error& err) {
  if (errs::Is(err, nh::kErrDenied)) return apperr::Forbidden("authz.forbidden").Wrap(err);
  return apperr::New("internal.unavailable").Wrap(err);
}

// A request body as the relay codec reads it, stopping one byte after the
// limit so that an overlong body is seen without being read whole.
class RelayBodyReader final : public nh::Reader {
 public:
  // With a limit of 16 the reader hands out up to 17 bytes: the seventeenth is enough to show that
  // the body is too long. It keeps a reference, so the body must outlive it.
  RelayBodyReader(httpx::Body& body, std::size_t limit) : body_(body), left_(limit + 1) {}
  errs::Result<std::size_t> Read(std::span<char> buffer) override {
    // Reports the end of input once the allowance is used up, even if the body holds more.
    if (left_ == 0) return 0;
    // The span is cut to the bytes left, so n cannot exceed left_ and the unsigned subtraction
    // below does not wrap round.
    KV_ASSIGN_OR_RETURN(const std::size_t n,
                        body_.Read(buffer.subspan(0, std::min(buffer.size(), left_))));
    left_ -= n;
    return n;
  }

 private:
  httpx::Body& body_;
  std::size_t left_;
};

// The answer's body as the frame writer's sink.
class RelayAnswerWriter final : public nh::Writer {
 public:
  explicit RelayAnswerWriter(httpx::ResponseWriter& w) : w_(w) {}
  errs::Result<std::size_t> Write(std::string_view bytes) override { return w_.Write(bytes); }

 private:
  httpx::ResponseWriter& w_;
};

// Decodes a relay body of at most limit bytes, accepted only in its
// canonical encoding.
template <class T>
errs::Result<void> HardwareJSON(httpx::Request& r, std::size_t limit, T& target) {
  // A request declared empty skips the media type check, so it is reported as malformed and not as
  // an unsupported type.
  if (r.content_length != 0) {
    errs::Result<std::string> media = body::ParseMediaType(r.header.Get("Content-Type"));
    if (!media || *media != "application/json") {
      return errs::Fail(apperr::New("request.unsupported_media_type"));
    }
  }
  const apperr::Error malformed = apperr::Invalid("request.malformed_json");
  // A declared length over the limit is refused before a byte is read. A negative length, meaning
  // unknown, passes this test and is bounded by the reader instead.
  if (r.body == nullptr || r.content_length == 0 ||
      r.content_length > static_cast<std::int64_t>(limit)) {
    return errs::Fail(malformed);
  }
  RelayBodyReader reader(*r.body, limit);
  if (errs::Result<void> decoded = nh::DecodeJSON(reader, limit, target); !decoded) {
    return errs::Fail(malformed.Wrap(decoded.error()));
  }
  return {};
}

template <class T>
void HardwareJSONResponse(httpx::ResponseWriter& w, const T& value) {
  // Encoded in full before a header is set, so a value that cannot be encoded or is too long can
  // still be answered with an error.
  errs::Result<std::string> encoded = nh::EncodeJSON(value, kMaxRelayRequestBytes);
  if (!encoded) return response::Error(w, HardwareError(encoded.error()));
  w.header().Set("Content-Type", "application/json");
  w.header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  errs::Discard(w.Write(*encoded));
}

// The poll and claim bodies.
struct RelayEmptyRequest {
  static const jsonx::Fields<RelayEmptyRequest>& JsonFields() {
    // No fields are declared, so a request of this type carries no values; it still has to be a
    // JSON body, since HardwareJSON refuses an empty one.
    static const jsonx::Fields<RelayEmptyRequest> fields{};
    return fields;
  }
};

void RelayPoll(nh::Bound& bound, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!chain::StationTenant(w, r)) return;
  RelayEmptyRequest empty;
  if (errs::Result<void> read = HardwareJSON(r, kMaxRelayRequestBytes, empty); !read) {
    return response::Error(w, read.error());
  }
  errs::Result<nh::Notice> notice = bound.Poll(r.context);
  if (!notice) return response::Error(w, HardwareError(notice.error()));
  // A zero notice means nothing is waiting, which the workstation sees as 204 without a body.
  if (notice->IsZero()) {
    w.WriteHeader(204);
    return;
  }
  HardwareJSONResponse(w, *notice);
}

// Hands over one claimed command as a frame. Up to the successful Claim an error can be answered
// normally; from then on the guard below takes care of release, and once the status is sent a
// failure can only show as an incomplete frame.
void RelayClaim(nh::Bound& bound, const clock::NowFunc& now, httpx::ResponseWriter& w,
                httpx::Request& r) {
  if (!chain::StationTenant(w, r)) return;
  nh::ClaimRequest claim;
  if (errs::Result<void> read = HardwareJSON(r, kMaxRelayRequestBytes, claim); !read) {
    return response::Error(w, read.error());
  }
  errs::Result<nh::Command> command = bound.Claim(r.context, claim.id);
  if (!command) return response::Error(w, HardwareError(command.error()));
  // Whatever happens below: the document copy wiped, the claim released.
  struct Released {
    nh::Bound& bound;
    nh::Command& command;
    const std::string& id;
    // Runs before command and claim are destroyed, because the guard is declared after them, so
    // its references are still good. A claim that failed returned earlier and is not released.
    ~Released() {
      if (command.job) ossl::Wipe(command.job->document.bytes);
      bound.ReleaseClaim(id);
    }
  } released{bound, *command, claim.id};

  const clock::Instant at = now();
  // The frame gets the usual writing time or what is left until shortly before the notice expires,
  // whichever is less. If, say, 10 seconds were allowed with a margin of 2 and the notice ran out
  // in 7, there would be 5 seconds to write.
  const clock::Instant until =
      std::min(at + kRelayFrameWrite, command->notice.expires_at - kRelayFrameMargin);
  const auto left = std::chrono::duration_cast<Steady::duration>(until - at);
  auto [c, cancel] = ctx::WithTimeout(r.context, left);
  // The context bounds the frame writer and this deadline bounds a write that blocks on the
  // connection. Only the duration is carried over to the steady clock, since now may be a clock
  // passed in by the caller.
  errs::Discard(httpx::SetWriteDeadline(w, Steady::now() + left));
  w.header().Set("Content-Type", kRelayFrameType);
  w.header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  RelayAnswerWriter sink(w);
  // A frame that cannot be written leaves the answer cut short.
  errs::Discard(nh::WriteFrame(c, sink, bound.limits(), *command));
  cancel();
}

// Takes the result of a command. BeginAck must come first, because it decides whether the command
// may be acknowledged at all and how long its body may be.
void RelayAck(nh::Bound& bound, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::string id = r.PathValue("command");
  errs::Result<nh::AckRead> read = bound.BeginAck(r.context, id);
  if (!read) return response::Error(w, HardwareError(read.error()));
  struct Ended {
    std::function<void()>& end;
    // Closes what BeginAck opened on every way out, including a body that cannot be decoded. The
    // function may be empty, and calling an empty one would throw.
    ~Ended() {
      if (end) end();
    }
  } ended{read->end};
  nh::Result result;
  // The limit is the one BeginAck gave for this command, not the fixed one that poll and claim
  // use.
  if (errs::Result<void> decoded = HardwareJSON(r, read->limit, result); !decoded) {
    return response::Error(w, decoded.error());
  }
  if (errs::Result<void> acked = bound.Ack(r.context, id, result); !acked) {
    return response::Error(w, HardwareError(acked.error()));
  }
  w.WriteHeader(204);
}

// The handlers hold the shared binding, so it lives as long as the routes do. The {command} part
// of the last pattern is what RelayAck reads as the command's id.
std::shared_ptr<httpx::ServeMux> RelayRoutes(const BoundPtr& bound, const clock::NowFunc& now) {
  auto mux = std::make_shared<httpx::ServeMux>();
  mux->Handle("POST /api/v1/network/hardware/poll",
              [bound](httpx::ResponseWriter& w, httpx::Request& r) { RelayPoll(*bound, w, r); });
  mux->Handle(
      "POST /api/v1/network/hardware/claim",
      [bound, now](httpx::ResponseWriter& w, httpx::Request& r) { RelayClaim(*bound, now, w, r); });
  mux->Handle("POST /api/v1/network/hardware/ack/{command}",
              [bound](httpx::ResponseWriter& w, httpx::Request& r) { RelayAck(*bound, w, r); });
  return mux;
}

// The route set: its routes, else the API's 405 or JSON 404.
httpx::Handler RelayRouteSet(std::shared_ptr<const httpx::ServeMux> mux) {
  return [mux = std::move(mux)](httpx::ResponseWriter& w, httpx::Request& r) {
    // The lookup is made first so that a miss gets the API's own error form and not the mux's
    // default answer. A known path with the wrong method yields the methods it does have; with
    // none, it is a 404.
    if (!mux->Lookup(r).pattern.empty()) return mux->ServeHTTP(w, r);
    const std::vector<std::string> methods = chain::MethodsFor(*mux, r);
    if (!methods.empty()) return response::MethodNotAllowed(w, methods);
    webstatic::WriteAPINotFound(w, r);
  };
}

httpx::Handler RelayDispatcher(httpx::Handler routes, httpx::Handler session_chain,
                               nh::Binding binding) {
  return [routes = std::move(routes), session_chain = std::move(session_chain),
          binding = std::move(binding)](httpx::ResponseWriter& w, httpx::Request& r) {
    // Relay paths are accepted only in their plain form: one that needs a separate escaped
    // spelling or carries a query is refused before any route sees it.
    if (!r.url.raw_path.empty() || !r.url.raw_query.empty() || r.url.force_query) {
      return response::Error(w, apperr::Forbidden("authz.forbidden"));
    }
    // Relay traffic is not the user's activity.
    r.header.Set(chain::kBackgroundHeader, "1");
    const bool ack = r.url.path.starts_with(kRelayAckPrefix);
    const std::chrono::seconds limit = ack ? kRelayAckLimit : kRelayCallLimit;
    auto [c, cancel] = ctx::WithTimeout(r.context, limit);
    // The limited context replaces the request's own, so the session steps and the broker calls
    // all run under the same time limit.
    r.context = c;
    // The context alone does not interrupt a blocked read, so a body that arrives slowly is
    // bounded by a deadline on the connection as well.
    errs::Discard(httpx::SetReadDeadline(w, Steady::now() + limit));
    if (ack) {
      // Without the session chain no step notes who is calling, so device and pharmacy are taken
      // from the binding and the user stays empty.
      chain::NoteRequestActivity(
          w,
          chain::RequestActivity{
              .user_id = "", .role = "", .device_id = binding.device_id, .tenant = binding.tenant});
      routes(w, r);
    } else {
      session_chain(w, r);
    }
    cancel();
  };
}

}  // namespace

httpx::Handler WithNetworkHardware(httpx::Handler device_handler, BoundPtr binding,
                                   std::shared_ptr<const Options> options, clock::NowFunc now) {
  const Options& o = *options;
  const logx::Logger logger = o.logger ? *o.logger : logx::Default();
  // An empty clock function falls back to the system clock here, since RelayClaim calls it without
  // checking.
  std::shared_ptr<const httpx::ServeMux> mux = RelayRoutes(binding, now ? now : clock::Now);
  httpx::Handler routes = RelayRouteSet(mux);
  // Ends in the same route set that acknowledgements reach directly, so the two ways differ only
  // in these session steps.
  httpx::Handler session_chain = chain::Chain(
      routes, {chain::AuthenticateSession(o.sessions), chain::NoteTenant(),
               chain::NoteActivity(o.activity_device_id), chain::EnforceIdleTimeout(o.sessions),
               chain::TrustedWorkstation(o.workstation)});
  httpx::Handler relay_chain =
      chain::Chain(RelayDispatcher(routes, std::move(session_chain), binding->binding()),
                   {chain::RecoverPanics(logger), chain::RequestID(), chain::SecurityHeaders(),
                    chain::LogRequests(logger, o.faults, o.activity),
                    chain::NoteRegisteredActivityRoute(mux, mux), origin::Guard(o.public_origin)});
  return [relay_chain = std::move(relay_chain), device_handler = std::move(device_handler)](
             httpx::ResponseWriter& w, httpx::Request& r) {
    // Compared with the path as received, without cleaning it first; everything that does not
    // begin with the prefix goes on to the device's handler.
    if (r.url.path.starts_with(kRelayPrefix)) return relay_chain(w, r);
    device_handler(w, r);
  };
}

}  // namespace kalvento::httpapi::networkdevice
