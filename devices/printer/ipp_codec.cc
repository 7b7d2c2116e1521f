/*
 * Translates between IPP's binary messages and the driver's types. The Encode functions build a
 * request front to back in an IPPEncoder: header, operation attributes, any job attributes, end
 * tag, then the document if there is one. DecodeIPP walks an answer the same way, using
 * DecodeAttribute for each value and collecting the values into groups. Values stay views of the
 * input, which must outlive the message; Text and Texts copy them out. Malformed framing is an
 * error, whereas a missing or oddly sized attribute reads as an empty or zero value.
 */
#include "devices/printer/ipp_codec.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::devices::printer {
namespace {

constexpr std::size_t kIPPHeaderBytes = 8;
// A name or value longer than a length field can say is cut to what it can
// say; only URIs, job names, formats and media keywords reach the encoder.
constexpr std::size_t kIPPMaxField = std::numeric_limits<std::uint16_t>::max();

// Big-endian, as IPP sends its numbers: bytes 01 2C give 300. The caller must have checked that
// both bytes exist. The unsigned casts keep a byte of 0x80 or more from being sign-extended over
// the other one.
std::uint16_t IPPRead16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) |
                                    static_cast<unsigned char>(b[at + 1]));
}

std::uint32_t IPPRead32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Highest byte first, so 300 becomes 00 00 01 2C; negative numbers arrive here as their two's
// complement bits.
void IPPPut32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

}  // namespace

// Writes the eight header bytes: version 2.0, the operation, then the request id. Attributes can
// follow directly.
IPPEncoder::IPPEncoder(std::uint16_t operation, std::int32_t request_id) {
  buffer_.push_back(2);
  buffer_.push_back(0);
  buffer_.push_back(static_cast<char>(operation >> 8));
  buffer_.push_back(static_cast<char>(operation & 0xff));
  IPPPut32(buffer_, static_cast<std::uint32_t>(request_id));
}

// Writes only the low 16 bits, so n must not exceed 65535; Attribute cuts its name and value first
// for that reason.
void IPPEncoder::Length(std::size_t n) {
  buffer_.push_back(static_cast<char>(n >> 8));
  buffer_.push_back(static_cast<char>(n & 0xff));
}

void IPPEncoder::Attribute(std::uint8_t tag, std::string_view name, std::string_view value) {
  name = name.substr(0, kIPPMaxField);
  value = value.substr(0, kIPPMaxField);
  Tag(tag);
  Length(name.size());
  buffer_.append(name);
  Length(value.size());
  buffer_.append(value);
}

// Only the first value carries the name; an empty name marks a further value of the same
// attribute, which is also how DecodeIPP reads it. An empty list writes nothing.
void IPPEncoder::Attribute(std::uint8_t tag, std::string_view name,
                           const std::vector<std::string_view>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    Attribute(tag, i == 0 ? name : std::string_view(), values[i]);
  }
}

void IPPEncoder::Integer(std::uint8_t tag, std::string_view name, std::int32_t value) {
  std::string bytes;
  IPPPut32(bytes, static_cast<std::uint32_t>(value));
  Attribute(tag, name, bytes);
}

void IPPEncoder::Boolean(std::string_view name, bool value) {
  // The explicit length of 1 is needed for false: taken as a C string, "\x00" would be empty and
  // the value would have no byte.
  Attribute(kIPPTagBoolean, name, std::string_view(value ? "\x01" : "\x00", 1));
}

// IPP wants the charset first and the language second, so this comes straight after the header and
// before other attributes.
void IPPEncoder::OperationHeader(std::string_view printer_uri) {
  Tag(kIPPTagOperation);
  Attribute(kIPPTagCharset, "attributes-charset", "utf-8");
  Attribute(kIPPTagLanguage, "attributes-natural-language", "en");
  Attribute(kIPPTagURI, "printer-uri", printer_uri);
}

std::string EncodeGetPrinterAttributes(std::string_view printer_uri, std::int32_t request_id) {
  IPPEncoder e(kIPPGetPrinterAttributes, request_id);
  e.OperationHeader(printer_uri);
  e.Attribute(kIPPTagKeyword, "requested-attributes",
              {"printer-state", "printer-state-reasons", "printer-state-message",
               "printer-is-accepting-jobs", "printer-make-and-model", "printer-name",
               "media-supported", "media-default", "media-ready", "print-scaling-supported"});
  e.Tag(kIPPTagEnd);
  return std::move(e).Finish();
}

std::string EncodePrintJobForTransport(std::string_view printer_uri, std::int32_t request_id,
                                       bool local_print_service, const Job& job) {
  IPPEncoder e(kIPPPrintJob, request_id);
  e.OperationHeader(printer_uri);
  e.Attribute(kIPPTagName, "job-name", job.name);
  e.Attribute(kIPPTagMIMEType, "document-format", job.format);
  e.Tag(kIPPTagJob);
  e.Integer(kIPPTagInteger, "copies", job.copies);
  e.Attribute(kIPPTagKeyword, "sides", job.duplex ? "two-sided-long-edge" : "one-sided");
  if (!job.media.empty()) e.Attribute(kIPPTagKeyword, "media", job.media);
  // 3 and 4 are IPP's numbers for portrait and landscape. The default sends no attribute, which
  // leaves the choice to the printer.
  switch (job.orientation) {
    case Orientation::kPortrait:
      e.Integer(kIPPTagEnum, "orientation-requested", 3);
      break;
    case Orientation::kLandscape:
      e.Integer(kIPPTagEnum, "orientation-requested", 4);
      break;
    case Orientation::kDefault:
      break;
  }
  // The local print service also gets fit-to-page beside print-scaling for the two choices a
  // boolean can express; auto-fit has no such counterpart and goes out as the keyword alone.
  switch (job.scaling) {
    case Scaling::kNone:
      e.Attribute(kIPPTagKeyword, "print-scaling", "none");
      if (local_print_service) e.Boolean("fit-to-page", false);
      break;
    case Scaling::kFit:
      e.Attribute(kIPPTagKeyword, "print-scaling", "fit");
      if (local_print_service) e.Boolean("fit-to-page", true);
      break;
    case Scaling::kAutoFit:
      e.Attribute(kIPPTagKeyword, "print-scaling", "auto-fit");
      break;
    case Scaling::kNotRequested:
      break;
  }
  e.Tag(kIPPTagEnd);
  // The document follows the end tag raw and without a length, so nothing may be written after it.
  e.Append(job.document);
  return std::move(e).Finish();
}

std::string EncodeGetJobAttributes(std::string_view printer_uri, std::int32_t request_id,
                                   std::int32_t job_id) {
  IPPEncoder e(kIPPGetJobAttributes, request_id);
  e.OperationHeader(printer_uri);
  e.Integer(kIPPTagInteger, "job-id", job_id);
  e.Attribute(kIPPTagKeyword, "requested-attributes",
              {"job-state", "job-state-reasons", "job-state-message", "job-id"});
  e.Tag(kIPPTagEnd);
  return std::move(e).Finish();
}

// Asks for the queues as a whole, so there is no printer-uri to send and OperationHeader cannot be
// used.
std::string EncodeCUPSGetPrinters(std::int32_t request_id) {
  IPPEncoder e(kIPPCUPSGetPrinters, request_id);
  e.Tag(kIPPTagOperation);
  e.Attribute(kIPPTagCharset, "attributes-charset", "utf-8");
  e.Attribute(kIPPTagLanguage, "attributes-natural-language", "en");
  e.Attribute(kIPPTagKeyword, "requested-attributes",
              {"printer-name", "printer-info", "printer-location", "printer-make-and-model",
               "printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
               "printer-uri-supported", "device-uri", "media-default"});
  e.Tag(kIPPTagEnd);
  return std::move(e).Finish();
}

// Takes p just past the tag byte. With p = 9, a 6-byte name and a 4-byte value, the value starts
// at 9 + 2 + 6 + 2 = 19 and next is 23.
errs::Result<IPPRecord> DecodeAttribute(std::string_view message, std::size_t p) {
  if (p + 2 > message.size()) {
    return errs::Fail(errs::Errorf("%w: truncated attribute name length", kErrMalformedResponse));
  }
  const std::size_t name_length = IPPRead16(message, p);
  // The last 2 covers the value's length field, so the read below stays in bounds and remain
  // cannot wrap below zero.
  if (p + 2 + name_length + 2 > message.size()) {
    return errs::Fail(errs::Errorf("%w: attribute name of %d bytes runs past the message",
                                   kErrMalformedResponse, name_length));
  }
  const std::string_view name = message.substr(p + 2, name_length);
  const std::size_t value_at = p + 2 + name_length + 2;
  const std::size_t value_length = IPPRead16(message, p + 2 + name_length);
  const std::size_t remain = message.size() - value_at;
  if (value_length > remain) {
    return errs::Fail(errs::Errorf("%w: attribute %q claims %d value bytes, %d remain",
                                   kErrMalformedResponse, name, value_length, remain));
  }
  return IPPRecord{.name = name,
                   .value = message.substr(value_at, value_length),
                   .next = value_at + value_length};
}

errs::Result<IPPMessage> DecodeIPP(std::string_view message) {
  if (message.size() < kIPPHeaderBytes) {
    return errs::Fail(errs::Errorf("%w: %d bytes is shorter than an IPP header",
                                   kErrMalformedResponse, message.size()));
  }
  IPPMessage out;
  out.status = IPPRead16(message, 2);
  out.request_id = static_cast<std::int32_t>(IPPRead32(message, 4));
  // Points into out.groups, whose growth may move its elements; it is set anew at each append, the
  // only place the vector grows.
  IPPGroup* group = nullptr;
  int values = 0;
  std::size_t p = kIPPHeaderBytes;
  while (true) {
    if (p >= message.size()) {
      return errs::Fail(errs::Errorf("%w: attributes end without an end-of-attributes tag",
                                     kErrMalformedResponse));
    }
    const auto tag = static_cast<std::uint8_t>(message[p]);
    ++p;
    if (tag == kIPPTagEnd) {
      out.data = message.substr(p);
      return out;
    }
    // Tags below 0x10 delimit groups and carry no name or value. A repeated tag opens another
    // group instead of extending the earlier one.
    if (tag < 0x10) {
      group = &out.groups.emplace_back(IPPGroup{.tag = tag, .attributes = {}});
      continue;
    }
    if (group == nullptr) {
      return errs::Fail(errs::Errorf("%w: attribute with tag %#02x before any group",
                                     kErrMalformedResponse, tag));
    }
    // Counts single values, not named attributes, so a long list under one name meets the limit
    // too.
    if (++values > kIPPMaxValues) {
      return errs::Fail(
          errs::Errorf("%w: more than %d attributes", kErrMalformedResponse, kIPPMaxValues));
    }
    KV_ASSIGN_OR_RETURN(const IPPRecord record, DecodeAttribute(message, p));
    p = record.next;
    const IPPValue value{.tag = tag, .data = record.value};
    // A nameless value joins the attribute before it. At the start of a group there is none to
    // join, so it is kept as an attribute with an empty name.
    if (record.name.empty() && !group->attributes.empty()) {
      group->attributes.back().values.push_back(value);
    } else {
      group->attributes.push_back(
          IPPAttribute{.name = std::string(record.name), .values = {value}});
    }
  }
}

// The first match in message order wins, across all groups. The pointer is into this message and
// lasts only as long as its groups stay unchanged.
const IPPAttribute* IPPMessage::Lookup(std::string_view name) const {
  for (const IPPGroup& g : groups) {
    for (const IPPAttribute& a : g.attributes) {
      if (a.name == name) return &a;
    }
  }
  return nullptr;
}

std::string IPPMessage::Text(std::string_view name) const {
  const IPPAttribute* a = Lookup(name);
  if (a == nullptr || a->values.empty()) return {};
  return std::string(a->values.front().data);
}

// A value that is not exactly four bytes gives 0, which callers cannot tell from a real 0.
std::int32_t IPPInteger(std::string_view value) {
  return value.size() == 4 ? static_cast<std::int32_t>(IPPRead32(value, 0)) : 0;
}

// Not interchangeable with job states: 5 means stopped here but processing for a job.
PrinterState IPPPrinterState(std::int32_t value) {
  switch (value) {
    case 3:
      return PrinterState::kIdle;
    case 4:
      return PrinterState::kProcessing;
    case 5:
      return PrinterState::kStopped;
    default:
      return PrinterState::kUnknown;
  }
}

std::int32_t IPPMessage::Integer(std::string_view name) const {
  const IPPAttribute* a = Lookup(name);
  if (a == nullptr || a->values.empty()) return 0;
  return IPPInteger(a->values.front().data);
}

bool IPPMessage::Boolean(std::string_view name) const {
  const IPPAttribute* a = Lookup(name);
  return a != nullptr && !a->values.empty() && a->values.front().data.size() == 1 &&
         a->values.front().data[0] != 0;
}

std::vector<std::string> IPPMessage::Texts(std::string_view name) const {
  std::vector<std::string> out;
  const IPPAttribute* a = Lookup(name);
  if (a == nullptr) return out;
  for (const IPPValue& v : a->values) out.emplace_back(v.data);
  return out;
}

// An empty error means success, which is any status up to 0x00FF. The sentinel is wrapped, so
// callers can match the kind of failure: 0x0507 is offline, 0x0505 stopped, 0x0400 a rejected job.
// Codes outside the listed ones, such as 0x0500, stay kErrMalformedResponse.
errs::Error IPPStatusError(std::uint16_t status, std::string_view message) {
  if (status <= 0x00FF) return {};
  errs::Error sentinel = kErrMalformedResponse;
  if (status >= 0x0400 && status <= 0x04FF) {
    sentinel = kErrJobRejected;
  } else if (status == 0x0502 || status == 0x0506 || status == 0x0507) {
    sentinel = kErrOffline;
  } else if (status == 0x0504 || status == 0x0505) {
    sentinel = kErrStopped;
  }
  const std::string_view trimmed = textfold::TrimSpace(message);
  if (trimmed.empty()) return errs::Errorf("%w: IPP status %#04x", sentinel, status);
  return errs::Errorf("%w: %s (IPP %#04x)", sentinel, trimmed, status);
}

}  // namespace kalvento::devices::printer
