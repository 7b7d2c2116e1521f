#pragma once

// ISO 7816-4 command and response APDUs: encoding, decoding and the commands
// the driver sends to the card's QES application.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::devices::smartcard {

// The application identifier of the card's QES application.
inline constexpr std::string_view kAIDQes{"\xD2\x76\x00\x00\x66\x01", 6};

struct Command {
  std::uint8_t cla = 0;
  std::uint8_t ins = 0;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  std::string data;
  // -1 when absent, otherwise 0 to 65536 (256 and 65536 are written as
  // zeros in their forms).
  int le = -1;
  // Forces the extended length form.
  bool extended = false;

  bool HasData() const { return !data.empty(); }
  bool NeedsExtended() const { return extended || data.size() > 255 || le > 256; }
  // A VERIFY carrying a PIN block: never sent by a card that is not armed.
  bool IsVerifyWithData() const { return ins == 0x20 && HasData(); }
  // The encoded APDU; failures wrap kErrMalformedAPDU.
  errs::Result<std::string> Bytes() const;
};

// Decodes a command APDU; failures wrap kErrMalformedAPDU.
errs::Result<Command> ParseCommand(std::string_view apdu);

struct Response {
  std::string data;
  std::uint8_t sw1 = 0;
  std::uint8_t sw2 = 0;

  std::uint16_t SW() const { return static_cast<std::uint16_t>(sw1 << 8 | sw2); }
  bool OK() const { return SW() == 0x9000; }
  // Data followed by SW1 and SW2.
  std::string Bytes() const;
};

Response NewResponse(std::string data, std::uint16_t sw);
// Decodes a response APDU; fewer than two bytes wrap kErrMalformedResponse.
errs::Result<Response> ParseResponse(std::string_view apdu);

Command SelectQESCommand();
Command SelectFileCommand(std::uint16_t file_id);
Command ReadBinaryCommand(std::uint16_t offset, int le);
Command VerifyStatusCommand();
Command VerifyPINCommand(std::string_view pin_block);
Command ManageSecurityEnvironmentCommand(std::uint8_t key_reference);
Command ComputeSignatureCommand(std::string_view digest);

}  // namespace kalvento::devices::smartcard
