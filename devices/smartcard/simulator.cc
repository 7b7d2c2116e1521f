/*
 * Plays a smartcard in memory: a command string is parsed, dispatched by its instruction byte and
 * answered with data and a status word. Simulator::New fixes the files, the expected PIN data and
 * the starting tries; Connect must come before Exchange. One mutex guards the card state, and the
 * handlers called by Dispatch run with it held. A signature needs a chosen key and a matching
 * VERIFY, both remembered from earlier exchanges. The tries and the blocked flag outlast Close.
 */
#include "devices/smartcard/simulator.h"

#include <algorithm>
#include <chrono>

#include "devices/smartcard/errors.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::smartcard {
namespace {

constexpr int kFullTries = 3;
constexpr std::uint16_t kSimMasterFile = 0x3F00;
constexpr std::uint16_t kPWDDFile = 0x0015;
// A file on a card is longer than the certificate it holds.
constexpr std::size_t kPadding = 37;

std::chrono::sys_seconds Date(int year) {
  using namespace std::chrono;
  return sys_seconds(sys_days(std::chrono::year(year) / January / 1));
}

// The dispatch table's answers.
constexpr std::uint16_t kOK = 0x9000;
constexpr std::uint16_t kNotFound = 0x6A82;
constexpr std::uint16_t kWrongParameters = 0x6B00;
constexpr std::uint16_t kNoCurrentEF = 0x6986;
constexpr std::uint16_t kConditions = 0x6985;
constexpr std::uint16_t kBlocked = 0x6983;
constexpr std::uint16_t kSecurityStatus = 0x6982;
constexpr std::uint16_t kKeyNotFound = 0x6A88;
constexpr std::uint16_t kUnknownINS = 0x6D00;
constexpr std::uint16_t kWrongLength = 0x6700;

Response Status(std::uint16_t sw) { return NewResponse("", sw); }

}  // namespace

errs::Result<std::string> SimulatedCertificate(const ossl::RandomSource& rand) {
  ossl::CertificateTemplate tmpl;
  tmpl.serial = std::string("\x53\x47\x49\x4e", 4);
  tmpl.common_name = "SIMULIERT - kein echter Heilberufsausweis";
  tmpl.organization = "Kalvento Simulator";
  tmpl.country = "DE";
  tmpl.not_before = Date(2020);
  tmpl.not_after = Date(2099);
  tmpl.is_ca = false;
  tmpl.key_usage = ossl::kKeyUsageDigitalSignature;
  const ossl::RandomSource source = rand ? rand : ossl::RandomSource(ossl::RandomBytes);
  KV_ASSIGN_OR_RETURN(const ossl::Certificate cert, ossl::CreateSelfSignedP256(tmpl, source));
  return cert.DER();
}

std::string SimulatedSignature(std::string_view data) {
  // The marker is hashed along with the data, so the digest part is not the plain SHA-256 of data.
  // Equal data gives an equal value.
  std::string input(kSimulatedSignatureMarker);
  input += data;
  return std::string(kSimulatedSignatureMarker) + ossl::SHA256(input);
}

errs::Result<std::unique_ptr<Simulator>> Simulator::New(SimulatorOptions opts) {
  if (opts.pin.empty()) opts.pin = std::string(kSimulatorDefaultPIN);
  KV_ASSIGN_OR_RETURN(const PIN pin, NewPIN(opts.pin));
  if (opts.certificate.empty()) {
    auto generated = SimulatedCertificate(opts.rand);
    if (!generated) {
      return errs::Fail(errs::Errorf("smartcard: simulated certificate: %w", generated.error()));
    }
    opts.certificate = std::move(*generated);
  }
  std::unique_ptr<Simulator> sim(new Simulator());
  // No other thread knows the object yet; the lock is there for the guarded members. Declared
  // after sim, it is released before sim is destroyed when a step below fails.
  sync::MutexLock lock(sim->mu_);
  // Verify compares raw command data, so this takes the form the encoding has in a VERIFY: bare
  // digits for ASCII, the 8-byte block otherwise.
  if (opts.pin_encoding == PINEncoding::kASCII) {
    sim->expected_ = ossl::SecretBytes(pin.Digits());
  } else {
    KV_ASSIGN_OR_RETURN(sim->expected_, PINBlock(pin.Digits(), PINEncoding::kFormat2BCD));
  }
  // ParsePINEncoding reads ASCII from the 02 and format 2 from the 00. The explicit length 3 keeps
  // the zero byte, at which a plain C string would end.
  sim->files_[kPWDDFile] = opts.pin_encoding == PINEncoding::kASCII
                               ? std::string("\x89\x01\x02", 3)
                               : std::string("\x89\x01\x00", 3);
  sim->files_[opts.no_ecc_certificate ? 0xC000 : 0xC006] =
      opts.certificate + std::string(kPadding, '\xff');
  sim->name_ = opts.name.empty() ? std::string(kSimulatorName) : opts.name;
  sim->card_present_ = !opts.no_card;
  sim->tries_left_ = opts.tries_left >= 1 && opts.tries_left <= 3 ? opts.tries_left : kFullTries;
  // Comes after the tries are set so that blocked wins over tries_left.
  if (opts.blocked) {
    sim->tries_left_ = 0;
    sim->blocked_ = true;
  }
  ossl::Wipe(opts.pin);
  sim->opts_ = std::move(opts);
  return sim;
}

errs::Result<std::unique_ptr<Simulator>> NewSimulator(SimulatorOptions opts) {
  return Simulator::New(std::move(opts));
}

errs::Result<void> Simulator::Close() {
  sync::MutexLock lock(mu_);
  connected_ = false;
  qes_selected_ = false;
  verified_ = false;
  return {};
}

errs::Result<void> Simulator::Connect(const ctx::Context& c) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  sync::MutexLock lock(mu_);
  if (opts_.no_reader) return errs::Fail(kErrNoReader);
  if (!card_present_) return errs::Fail(kErrNoCard);
  connected_ = true;
  return {};
}

errs::Result<std::string> Simulator::Exchange(const ctx::Context& c, std::string_view command) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  sync::MutexLock lock(mu_);
  if (!connected_) return errs::Fail(kErrNotConnected);
  ++exchanges_;
  // With remove_card_after = 2, exchanges 1 and 2 go through and the third fails. The count runs
  // over the simulator's whole life, so reconnecting does not restart it; Connect then reports
  // kErrNoCard.
  if (opts_.remove_card_after > 0 && exchanges_ > opts_.remove_card_after) {
    card_present_ = false;
    return errs::Fail(kErrCardRemoved);
  }
  // One byte is too short for the two-byte status word. The command is not dispatched, so a
  // garbled VERIFY spends no try.
  if (opts_.malformed_after > 0 && exchanges_ > opts_.malformed_after) return std::string("\x90");
  auto cmd = ParseCommand(command);
  if (!cmd) return Status(kWrongLength).Bytes();
  return Dispatch(*cmd).Bytes();
}

int Simulator::TriesLeft() const {
  sync::MutexLock lock(mu_);
  return tries_left_;
}

bool Simulator::Blocked() const {
  sync::MutexLock lock(mu_);
  return blocked_;
}

Response Simulator::Dispatch(const Command& cmd) {
  switch (cmd.ins) {
    case 0xA4:
      return Select(cmd);
    case 0xB0:
      return ReadBinary(cmd);
    case 0x20:
      return Verify(cmd);
    case 0x22:
      return ManageSecurityEnvironment(cmd);
    case 0x2A:
      return ComputeSignature(cmd);
    default:
      return Status(kUnknownINS);
  }
}

Response Simulator::Select(const Command& cmd) {
  if (cmd.p1 == 0x04) {
    if (cmd.data == kAIDQes && !opts_.wrong_card) {
      qes_selected_ = true;
      // 0 stands for no current file, so ReadBinary needs a new file selection after this.
      selected_ef_ = 0;
      return Status(kOK);
    }
    return Status(kNotFound);
  }
  if (cmd.data.size() != 2) return Status(kWrongParameters);
  const auto fid = static_cast<std::uint16_t>(static_cast<unsigned char>(cmd.data[0]) << 8 |
                                              static_cast<unsigned char>(cmd.data[1]));
  if (fid == kSimMasterFile) {
    selected_ef_ = 0;
    return Status(kOK);
  }
  if (!files_.contains(fid)) return Status(kNotFound);
  selected_ef_ = fid;
  return Status(kOK);
}

Response Simulator::ReadBinary(const Command& cmd) {
  const auto file = files_.find(selected_ef_);
  if (selected_ef_ == 0 || file == files_.end()) return Status(kNoCurrentEF);
  // P1 is the high byte: P1 = 1 and P2 = 4 start at 260. An offset at or past the end is refused
  // below, which also keeps substr from throwing.
  const std::size_t offset = static_cast<std::size_t>(cmd.p1) << 8 | cmd.p2;
  if (offset >= file->second.size()) return Status(kWrongParameters);
  const std::size_t want = cmd.le < 0 ? 255 : static_cast<std::size_t>(cmd.le);
  return NewResponse(file->second.substr(offset, want), kOK);
}

Response Simulator::Verify(const Command& cmd) {
  if (!qes_selected_) return Status(kConditions);
  if (blocked_) return Status(kBlocked);
  // A VERIFY without data asks for the counter and changes nothing; 3 tries left give 0x63C3.
  if (!cmd.HasData()) return Status(static_cast<std::uint16_t>(0x63C0 | tries_left_));
  if (ossl::ConstantTimeEqual(cmd.data, expected_.view())) {
    tries_left_ = kFullTries;
    verified_ = true;
    return Status(kOK);
  }
  verified_ = false;
  // From 3 tries, wrong PINs in a row answer 0x63C2, 0x63C1 and then 0x6983. A right PIN before
  // that sets the counter back to 3.
  --tries_left_;
  if (tries_left_ > 0) return Status(static_cast<std::uint16_t>(0x63C0 | tries_left_));
  tries_left_ = 0;
  blocked_ = true;
  return Status(kBlocked);
}

Response Simulator::ManageSecurityEnvironment(const Command& cmd) {
  if (!qes_selected_) return Status(kConditions);
  if (cmd.data.size() != 3 || cmd.data[0] != '\x84') return Status(kWrongParameters);
  // The key reference is the third byte. A refused one leaves the earlier choice in place.
  const auto key = static_cast<std::uint8_t>(cmd.data[2]);
  if (key != 0x86 && key != 0x84) return Status(kKeyNotFound);
  mse_key_ref_ = key;
  return Status(kOK);
}

Response Simulator::ComputeSignature(const Command& cmd) {
  if (mse_key_ref_ == 0) return Status(kConditions);
  if (!verified_) return Status(kSecurityStatus);
  if (!cmd.HasData()) return Status(kWrongParameters);
  // Signing does not clear verified_, so one right PIN covers further signatures until a wrong one
  // or Close.
  return NewResponse(SimulatedSignature(cmd.data), kOK);
}

}  // namespace kalvento::devices::smartcard
