/*
 * Drives a printer over IPP by turning each operation into one HTTP POST and its binary answer
 * into status structs. New settles address, path, TLS and dialer once; after that Status, Submit
 * and Job each encode a request and hand it to Exchange inside Guarded, which bounds the wait.
 * Exchange turns transport, HTTP and IPP failures into errors, so JobStatusOf and StatusOf see
 * only successful answers. A decoded message points into the body string of the calling lambda, so
 * those two copy what they return.
 */
#include "devices/printer/ipp.h"

#include <charconv>
#include <string>
#include <utility>

#include "devices/printer/cups.h"
#include "devices/printer/guarded.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::printer {
namespace {

// Numbers outside 3 to 9, including the 0 that Integer gives for a missing attribute, become
// kUnknown rather than an error.
JobState IPPJobState(std::int32_t v) {
  switch (v) {
    case 3:
      return JobState::kPending;
    case 4:
      return JobState::kHeld;
    case 5:
      return JobState::kProcessing;
    case 6:
      return JobState::kStopped;
    case 7:
      return JobState::kCanceled;
    case 8:
      return JobState::kAborted;
    case 9:
      return JobState::kCompleted;
    default:
      return JobState::kUnknown;
  }
}

// An absent attribute reads as 0 or empty, so an answer without job-id gives the id "0". Without a
// job-state-message, the status message of the whole answer stands in.
JobStatus JobStatusOf(const IPPMessage& m) {
  std::string message = m.Text("job-state-message");
  if (message.empty()) message = m.StatusMessage();
  return JobStatus{.id = format::Sprintf("%d", m.Integer("job-id")),
                   .state = IPPJobState(m.Integer("job-state")),
                   .reasons = m.Texts("job-state-reasons"),
                   .message = std::move(message)};
}

// A printer that leaves out printer-is-accepting-jobs counts as not accepting, and one without
// printer-state as unknown.
printer::Status StatusOf(const IPPMessage& m) {
  const std::vector<std::string> supported = m.Texts("media-supported");
  return printer::Status{
      .state = IPPPrinterState(m.Integer("printer-state")),
      .reasons = m.Texts("printer-state-reasons"),
      .accepting_jobs = m.Boolean("printer-is-accepting-jobs"),
      .model = m.Text("printer-make-and-model"),
      .capabilities = {.media = MediaOptions(supported),
                       .media_supported = supported,
                       .media_default = m.Text("media-default"),
                       .media_ready = m.Texts("media-ready"),
                       .scaling_supported = m.Texts("print-scaling-supported")},
  };
}

// A decimal integer with an optional sign.
std::optional<std::int64_t> DecimalID(std::string_view id) {
  std::string_view digits = id;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole text must be consumed: "12a" stops at the "a" and is refused, as is a number too
  // large for 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -v : v;
}

}  // namespace

// Each call of the option copies the list, so one option can configure several drivers.
IPPOption WithIPPLocalSockets(std::vector<std::string> sockets) {
  return [sockets = std::move(sockets)](IPP& ipp) { ipp.local_sockets_ = sockets; };
}

IPPOption WithIPPRoots(httpx::CertPool roots) {
  return [roots = std::move(roots)](IPP& ipp) { ipp.roots_ = roots; };
}

errs::Result<std::unique_ptr<IPP>> IPP::New(devices::Descriptor descriptor,
                                            std::vector<IPPOption> options) {
  KV_TRY(CheckPrinterDescriptor(descriptor, "no address"));
  bool secure = false;
  std::string path = "ipp/print";
  bool path_found = false;
  for (const std::string& word : descriptor.capabilities) {
    if (word == "ipps") secure = true;
    // The first non-empty rp= wins and loses one leading slash, since the URIs below add their
    // own: "rp=/printers/a" gives "printers/a". A bare "rp=" is passed over, leaving a later one
    // or the default to apply.
    if (!path_found && word.starts_with("rp=") && word.size() > 3) {
      std::string_view rest = std::string_view(word).substr(3);
      if (rest.starts_with('/')) rest.remove_prefix(1);
      path = std::string(rest);
      path_found = true;
    }
  }
  std::unique_ptr<IPP> ipp(new IPP(std::move(descriptor)));
  // The default is set before the options so that an option can replace it, and the client is
  // built after both because it takes its dialer and roots from the result.
  ipp->local_sockets_ = LocalPrintServiceSockets();
  for (const IPPOption& option : options) {
    if (option) option(*ipp);
  }
  const std::string& address = ipp->descriptor_.address;
  ipp->local_ = address == kLocalPrintServiceAddress;
  httpx::ClientOptions client;
  if (ipp->local_) client.dial = LocalPrintServiceDialer(ipp->local_sockets_);
  client.roots = ipp->roots_;
  ipp->client_ = std::make_shared<const httpx::Client>(std::move(client));
  // The same address and path are written twice: the HTTP form is where the POST goes, the IPP
  // form names the printer inside the request.
  ipp->endpoint_ = (secure ? "https://" : "http://") + address + "/" + path;
  ipp->printer_uri_ = (secure ? "ipps://" : "ipp://") + address + "/" + path;
  return ipp;
}

errs::Result<std::unique_ptr<IPP>> NewIPP(devices::Descriptor descriptor,
                                          std::vector<IPPOption> options) {
  return IPP::New(std::move(descriptor), std::move(options));
}

errs::Result<IPPMessage> IPP::Exchange(const ctx::Context& c, std::string request,
                                       std::string& body) const {
  auto http = httpx::NewClientRequest("POST", endpoint_, std::move(request));
  if (!http) return errs::Fail(http.error());
  http->header.Set("Content-Type", "application/ipp");
  auto response = client_->RoundTrip(c, std::move(*http));
  if (!response) {
    return errs::Fail(errs::Errorf("printer: %s: %w", endpoint_, response.error()));
  }
  if (response->status != 200) {
    response->body->Close();
    return errs::Fail(errs::Errorf("printer: %s answered HTTP %s", endpoint_,
                                   format::Sprintf("%d %s", response->status, response->reason)));
  }
  auto read = internal::ReadAnswer(*response->body, kIPPMaxAnswerBytes);
  response->body->Close();
  if (!read) return errs::Fail(read.error());
  // Decoding must follow this move: the message views body, and views into the local string could
  // dangle once it is gone.
  body = std::move(*read);
  KV_ASSIGN_OR_RETURN(IPPMessage message, DecodeIPP(body));
  // HTTP 200 covers the transport alone; a rejected job still arrives as an IPP status inside the
  // body.
  if (errs::Error err = IPPStatusError(message.status, message.StatusMessage())) {
    return errs::Fail(err);
  }
  return message;
}

errs::Result<printer::Status> IPP::Status(const ctx::Context& c) {
  return Guarded<printer::Status>(
      guard_, c, timeout_, [this](const ctx::Context& inner) -> errs::Result<printer::Status> {
        std::string body;
        KV_ASSIGN_OR_RETURN(
            const IPPMessage m,
            Exchange(inner, EncodeGetPrinterAttributes(printer_uri_, NextRequestID()), body));
        return StatusOf(m);
      });
}

errs::Result<void> IPP::Probe(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const printer::Status status, Status(c));
  if (errs::Error err = status.Err()) return errs::Fail(err);
  return {};
}

errs::Result<JobStatus> IPP::Submit(const ctx::Context& c, const printer::Job& job) {
  // Both steps run before the guard, so an invalid job fails without a request. The lambda then
  // owns the prepared job, because the guarded task may outlive this call and with it the caller's
  // job.
  KV_TRY(job.Validate());
  KV_ASSIGN_OR_RETURN(printer::Job prepared, job.Prepared());
  return Guarded<JobStatus>(
      guard_, c, submit_timeout_,
      [this, prepared = std::move(prepared)](const ctx::Context& inner) -> errs::Result<JobStatus> {
        std::string body;
        KV_ASSIGN_OR_RETURN(
            const IPPMessage m,
            Exchange(inner,
                     EncodePrintJobForTransport(printer_uri_, NextRequestID(), local_, prepared),
                     body));
        return JobStatusOf(m);
      });
}

errs::Result<JobStatus> IPP::Job(const ctx::Context& c, const std::string& id) {
  const std::optional<std::int64_t> number = DecimalID(id);
  if (!number) {
    return errs::Fail(
        errs::Errorf("%w: job id %q is not an IPP job id", kErrMalformedResponse, id));
  }
  // The job-id field is four bytes wide: 4294967301 is asked for as 5, while -1 stays -1.
  const auto job_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(*number));
  return Guarded<JobStatus>(
      guard_, c, timeout_, [this, job_id](const ctx::Context& inner) -> errs::Result<JobStatus> {
        std::string body;
        KV_ASSIGN_OR_RETURN(
            const IPPMessage m,
            Exchange(inner, EncodeGetJobAttributes(printer_uri_, NextRequestID(), job_id), body));
        return JobStatusOf(m);
      });
}

}  // namespace kalvento::devices::printer
