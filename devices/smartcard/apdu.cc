#include "devices/smartcard/apdu.h"

#include "devices/smartcard/errors.h"

namespace kalvento::devices::smartcard {
namespace {

void PutShortLe(std::string& out, int le) { out += static_cast<char>(le & 0xff); }

void PutExtendedLe(std::string& out, int le) {
  out += static_cast<char>((le >> 8) & 0xff);
  out += static_cast<char>(le & 0xff);
}

int Byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

errs::Result<std::string> Command::Bytes() const {
  if (data.size() > 65535) {
    return errs::Fail(errs::Errorf("%w: data field of %d bytes", kErrMalformedAPDU, data.size()));
  }
  if (le < -1 || le > 65536) {
    return errs::Fail(errs::Errorf("%w: Le %d out of range", kErrMalformedAPDU, le));
  }
  std::string out{static_cast<char>(cla), static_cast<char>(ins), static_cast<char>(p1),
                  static_cast<char>(p2)};
  if (NeedsExtended()) {
    if (HasData()) {
      out += '\0';
      PutExtendedLe(out, static_cast<int>(data.size()));
      out += data;
      if (le >= 0) PutExtendedLe(out, le);
    } else if (le >= 0) {
      out += '\0';
      PutExtendedLe(out, le);
    }
    return out;
  }
  if (HasData()) {
    out += static_cast<char>(data.size());
    out += data;
  }
  if (le >= 0) PutShortLe(out, le);
  return out;
}

errs::Result<Command> ParseCommand(std::string_view apdu) {
  const std::size_t n = apdu.size();
  if (n < 4) {
    return errs::Fail(errs::Errorf("%w: %d bytes, a header needs 4", kErrMalformedAPDU, n));
  }
  Command c;
  c.cla = static_cast<std::uint8_t>(apdu[0]);
  c.ins = static_cast<std::uint8_t>(apdu[1]);
  c.p1 = static_cast<std::uint8_t>(apdu[2]);
  c.p2 = static_cast<std::uint8_t>(apdu[3]);
  if (n == 4) return c;
  if (n == 5) {
    c.le = Byte(apdu, 4) == 0 ? 256 : Byte(apdu, 4);
    return c;
  }
  const std::size_t body = n - 4;
  if (Byte(apdu, 4) != 0) {
    const std::size_t lc = static_cast<std::size_t>(Byte(apdu, 4));
    if (n == 5 + lc) {
      c.data = std::string(apdu.substr(5, lc));
      return c;
    }
    if (n == 6 + lc) {
      c.data = std::string(apdu.substr(5, lc));
      c.le = Byte(apdu, n - 1) == 0 ? 256 : Byte(apdu, n - 1);
      return c;
    }
    return errs::Fail(
        errs::Errorf("%w: Lc %d does not match a body of %d bytes", kErrMalformedAPDU, lc, body));
  }
  c.extended = true;
  if (n == 7) {
    const int le = Byte(apdu, 5) << 8 | Byte(apdu, 6);
    c.le = le == 0 ? 65536 : le;
    return c;
  }
  if (n == 6) {
    return errs::Fail(errs::Errorf("%w: undecodable body of %d bytes", kErrMalformedAPDU, body));
  }
  const std::size_t lc = static_cast<std::size_t>(Byte(apdu, 5) << 8 | Byte(apdu, 6));
  if (lc == 0) return errs::Fail(errs::Errorf("%w: extended Lc of zero", kErrMalformedAPDU));
  if (n == 7 + lc) {
    c.data = std::string(apdu.substr(7, lc));
    return c;
  }
  if (n == 9 + lc) {
    c.data = std::string(apdu.substr(7, lc));
    const int le = Byte(apdu, n - 2) << 8 | Byte(apdu, n - 1);
    c.le = le == 0 ? 65536 : le;
    return c;
  }
  return errs::Fail(errs::Errorf("%w: extended Lc %d does not match a body of %d bytes",
                                 kErrMalformedAPDU, lc, body));
}

std::string Response::Bytes() const {
  std::string out = data;
  out += static_cast<char>(sw1);
  out += static_cast<char>(sw2);
  return out;
}

Response NewResponse(std::string data, std::uint16_t sw) {
  return Response{std::move(data), static_cast<std::uint8_t>(sw >> 8),
                  static_cast<std::uint8_t>(sw & 0xff)};
}

errs::Result<Response> ParseResponse(std::string_view apdu) {
  if (apdu.size() < 2) {
    return errs::Fail(
        errs::Errorf("%w: %d bytes, a status word needs 2", kErrMalformedResponse, apdu.size()));
  }
  return Response{std::string(apdu.substr(0, apdu.size() - 2)),
                  static_cast<std::uint8_t>(apdu[apdu.size() - 2]),
                  static_cast<std::uint8_t>(apdu[apdu.size() - 1])};
}

Command SelectQESCommand() {
  return Command{.cla = 0x00,
                 .ins = 0xA4,
                 .p1 = 0x04,
                 .p2 = 0x0C,
                 .data = std::string(kAIDQes),
                 .le = -1,
                 .extended = false};
}

Command SelectFileCommand(std::uint16_t file_id) {
  return Command{.cla = 0x00,
                 .ins = 0xA4,
                 .p1 = 0x02,
                 .p2 = 0x0C,
                 .data = {static_cast<char>(file_id >> 8), static_cast<char>(file_id & 0xff)},
                 .le = -1,
                 .extended = false};
}

Command ReadBinaryCommand(std::uint16_t offset, int le) {
  return Command{.cla = 0x00,
                 .ins = 0xB0,
                 .p1 = static_cast<std::uint8_t>(offset >> 8),
                 .p2 = static_cast<std::uint8_t>(offset & 0xff),
                 .data = {},
                 .le = le,
                 .extended = false};
}

Command VerifyStatusCommand() {
  return Command{
      .cla = 0x00, .ins = 0x20, .p1 = 0x00, .p2 = 0x81, .data = {}, .le = -1, .extended = false};
}

Command VerifyPINCommand(std::string_view pin_block) {
  return Command{.cla = 0x00,
                 .ins = 0x20,
                 .p1 = 0x00,
                 .p2 = 0x81,
                 .data = std::string(pin_block),
                 .le = -1,
                 .extended = false};
}

Command ManageSecurityEnvironmentCommand(std::uint8_t key_reference) {
  return Command{.cla = 0x00,
                 .ins = 0x22,
                 .p1 = 0x41,
                 .p2 = 0xB6,
                 .data = {'\x84', '\x01', static_cast<char>(key_reference)},
                 .le = -1,
                 .extended = false};
}

Command ComputeSignatureCommand(std::string_view digest) {
  return Command{.cla = 0x00,
                 .ins = 0x2A,
                 .p1 = 0x9E,
                 .p2 = 0x9A,
                 .data = std::string(digest),
                 .le = 256,
                 .extended = false};
}

}  // namespace kalvento::devices::smartcard
