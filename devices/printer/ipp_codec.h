#pragma once

// The IPP messages this package sends and reads (RFC 8010 encoding, RFC 8011
// operations): the four requests it builds, the decoding of any response into
// groups, attributes and values, typed readers over a decoded response, and
// the mapping of a response's status code onto the driver contract's
// failures. No state, no I/O: transport, body caps and request ids belong to
// the callers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/printer/printer.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::printer {

// Any answer that cannot be used.
inline const errs::Error kErrMalformedResponse = errs::New("printer: malformed response");

// Tags written or read by this package.
inline constexpr std::uint8_t kIPPTagOperation = 0x01;
inline constexpr std::uint8_t kIPPTagJob = 0x02;
inline constexpr std::uint8_t kIPPTagEnd = 0x03;
inline constexpr std::uint8_t kIPPTagPrinter = 0x04;
inline constexpr std::uint8_t kIPPTagInteger = 0x21;
inline constexpr std::uint8_t kIPPTagBoolean = 0x22;
inline constexpr std::uint8_t kIPPTagEnum = 0x23;
inline constexpr std::uint8_t kIPPTagName = 0x42;
inline constexpr std::uint8_t kIPPTagKeyword = 0x44;
inline constexpr std::uint8_t kIPPTagURI = 0x45;
inline constexpr std::uint8_t kIPPTagCharset = 0x47;
inline constexpr std::uint8_t kIPPTagLanguage = 0x48;
inline constexpr std::uint8_t kIPPTagMIMEType = 0x49;

// Operations.
inline constexpr std::uint16_t kIPPPrintJob = 0x0002;
inline constexpr std::uint16_t kIPPGetJobAttributes = 0x0009;
inline constexpr std::uint16_t kIPPGetPrinterAttributes = 0x000B;
inline constexpr std::uint16_t kIPPCUPSGetPrinters = 0x4002;

// Values of one response beyond this many are refused (additional values
// count like attributes).
inline constexpr int kIPPMaxValues = 4096;

struct IPPValue {
  std::uint8_t tag = 0;
  std::string_view data{};  // a view into the response buffer
};

struct IPPAttribute {
  std::string name{};
  std::vector<IPPValue> values{};  // at least one after decoding
};

struct IPPGroup {
  std::uint8_t tag = 0;  // the delimiter tag that opened the group
  std::vector<IPPAttribute> attributes{};
};

// A decoded response. Its values are views into the bytes it was decoded
// from, which must outlive it unchanged.
struct IPPMessage {
  std::uint16_t status = 0;
  std::int32_t request_id = 0;
  std::vector<IPPGroup> groups{};
  std::string_view data{};  // what follows the end-of-attributes tag

  // The first attribute of that name in message order, whatever its group.
  const IPPAttribute* Lookup(std::string_view name) const;
  // The first value as text; empty when missing.
  std::string Text(std::string_view name) const;
  // The first value as a big-endian signed 32-bit number when it is exactly
  // 4 bytes long; 0 otherwise.
  std::int32_t Integer(std::string_view name) const;
  // True only when the first value is exactly one byte that is not 0.
  bool Boolean(std::string_view name) const;
  // Every value as text, in order.
  std::vector<std::string> Texts(std::string_view name) const;
  // "status-message".
  std::string StatusMessage() const { return Text("status-message"); }
};

// A value read as a big-endian signed 32-bit number when it is exactly 4
// bytes long; 0 otherwise.
std::int32_t IPPInteger(std::string_view value);
// "printer-state": 3 idle, 4 processing, 5 stopped, anything else unknown.
PrinterState IPPPrinterState(std::int32_t value);

// A request written front to back into one buffer.
class IPPEncoder {
 public:
  // Version 2.0, the operation and the request id.
  IPPEncoder(std::uint16_t operation, std::int32_t request_id);

  void Tag(std::uint8_t tag) { buffer_.push_back(static_cast<char>(tag)); }
  // An attribute with one value; each further value of `values` is written
  // as an additional value (name length 0).
  void Attribute(std::uint8_t tag, std::string_view name, std::string_view value);
  void Attribute(std::uint8_t tag, std::string_view name,
                 const std::vector<std::string_view>& values);
  void Integer(std::uint8_t tag, std::string_view name, std::int32_t value);
  void Boolean(std::string_view name, bool value);
  // The operation group's tag, charset, language and "printer-uri".
  void OperationHeader(std::string_view printer_uri);
  void Append(std::string_view bytes) { buffer_.append(bytes); }

  std::string Finish() && { return std::move(buffer_); }

 private:
  void Length(std::size_t n);

  std::string buffer_;
};

std::string EncodeGetPrinterAttributes(std::string_view printer_uri, std::int32_t request_id);
// The job as prepared; the fit policy is not sent. "fit-to-page" goes only
// to the local print service.
std::string EncodePrintJobForTransport(std::string_view printer_uri, std::int32_t request_id,
                                       bool local_print_service, const Job& job);
std::string EncodeGetJobAttributes(std::string_view printer_uri, std::int32_t request_id,
                                   std::int32_t job_id);
std::string EncodeCUPSGetPrinters(std::int32_t request_id);

// One attribute record after its value tag.
struct IPPRecord {
  std::string_view name{};
  std::string_view value{};
  std::size_t next = 0;  // the offset after the value
};
errs::Result<IPPRecord> DecodeAttribute(std::string_view message, std::size_t offset);

// Failures wrap kErrMalformedResponse; on a failure nothing of the message
// is used.
errs::Result<IPPMessage> DecodeIPP(std::string_view message);
// The message's names and values are views into the bytes decoded, so bytes
// that end with the call are refused while compiling.
errs::Result<IPPMessage> DecodeIPP(std::string&& message) = delete;

// The failure a response's status code amounts to; the absent error for a
// successful code.
errs::Error IPPStatusError(std::uint16_t status, std::string_view message);

}  // namespace kalvento::devices::printer
