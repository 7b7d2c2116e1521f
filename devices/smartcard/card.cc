/*
 * Carries out the card's reading operations and the steps that PIN entry and signing share with
 * them. A public operation goes through RunGuarded, which sets the deadline and takes the
 * operation lock, then through Ensure, which connects and selects the QES application if needed,
 * and then sends its own commands. Each command passes through Exchange, the one place that talks
 * to the transport and that refuses PIN blocks in dry run. The connected and selected flags in
 * CardState carry over from one operation to the next, until a transport error or Close clears
 * them.
 */
#include "devices/smartcard/card.h"

#include <algorithm>
#include <utility>

#include "devices/guard.h"
#include "devices/smartcard/card_state.h"
#include "devices/smartcard/errors.h"
#include "devices/smartcard/status.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/format/format.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::smartcard {
namespace internal {
namespace {

constexpr std::chrono::seconds kDefaultTimeout{5};
constexpr std::chrono::seconds kDefaultSignTimeout{120};

// At most this much of a certificate file is read, in short-form chunks.
constexpr std::size_t kMaxCertificateFile = 4096;
// At 255 a read's Le never exceeds 256, the point from which a command would need the extended
// form.
constexpr std::size_t kChunk = 255;

// The key reference travels with the file because it ends up in the parsed certificate.
struct CertificateFile {
  std::uint16_t id;
  std::uint8_t key_reference;
};
// The elliptic-curve QES certificate first, then the RSA one.
constexpr CertificateFile kCertificateFiles[] = {{0xC006, 0x86}, {0xC000, 0x84}};

// Reads the file that is currently selected, so a select must come first. The bytes gathered so
// far serve as the next offset; it stays below 4096, so the cast to 16 bits loses nothing.
errs::Result<std::string> ReadFile(CardState& s, const ctx::Context& c) {
  std::string content;
  while (content.size() < kMaxCertificateFile) {
    // The limit is not a multiple of the chunk: 16 chunks make 4080 bytes, so a 17th read asks for
    // the remaining 16.
    const std::size_t want = std::min(kChunk, kMaxCertificateFile - content.size());
    KV_ASSIGN_OR_RETURN(Response r,
                        Exchange(s, c,
                                 ReadBinaryCommand(static_cast<std::uint16_t>(content.size()),
                                                   static_cast<int>(want))));
    if (!r.OK()) {
      // After a first chunk, a refusal marks the end of the file (a file
      // whose length is a multiple of the chunk ends this way).
      if (!content.empty()) break;
      return errs::Fail(Interpret(r.SW()));
    }
    // Without this, a successful but empty answer would leave the offset where it is and repeat
    // the same read until the deadline.
    if (r.data.empty()) break;
    content += r.data;
    // A short chunk is the end of the file, which saves one more read.
    if (r.data.size() < want) break;
  }
  if (content.empty()) return errs::Fail(kErrNoCertificate);
  // An answer may hold more bytes than were asked for, so the last chunk can overshoot the limit.
  if (content.size() > kMaxCertificateFile) content.resize(kMaxCertificateFile);
  return content;
}

}  // namespace

// Takes mu alone and not the operation lock, so Exchange can call it in the middle of an
// operation.
void CardState::Forget() {
  sync::MutexLock lock(mu);
  connected = false;
  selected = false;
}

std::chrono::nanoseconds StatusTimeout(const Config& cfg) {
  return cfg.timeout > std::chrono::nanoseconds::zero() ? cfg.timeout : kDefaultTimeout;
}

std::chrono::nanoseconds SignTimeout(const Config& cfg) {
  return cfg.sign_timeout > std::chrono::nanoseconds::zero() ? cfg.sign_timeout
                                                             : kDefaultSignTimeout;
}

// The task gets a raw pointer on purpose. If it held a shared one, it could drop the last
// reference itself, and the guard's destructor would then wait for the very task it is running in.
errs::Result<void> RunGuarded(const std::shared_ptr<CardState>& s, const ctx::Context& c,
                              std::chrono::nanoseconds timeout,
                              std::function<errs::Result<void>(const ctx::Context&)> body) {
  // The state's guard waits for an operation abandoned at its deadline before
  // the state goes, so the task can finish after the caller has gone.
  return s->guard.Run(
      c, timeout,
      [st = s.get(), body = std::move(body)](const ctx::Context& op) -> errs::Result<void> {
        // Waiting for the lock counts against this operation's own deadline. If the wait fails,
        // the body never runs and nothing is sent.
        KV_TRY(st->operation.LockContext(op));
        // The lock is already held here; adopting it only makes sure it is released on every way
        // out.
        sync::ScopedLock lock(st->operation, sync::kAdoptLock);
        return body(op);
      });
}

// The dry-run check comes before encoding, so a refused PIN block is not even copied into an APDU.
errs::Result<Response> Exchange(CardState& s, const ctx::Context& c, const Command& cmd) {
  // No PIN ever reaches a card that is not armed.
  if (cmd.IsVerifyWithData() && !Live(s.cfg.arming)) {
    return errs::Fail(errs::Errorf("%w: refusing to send a VERIFY with a data field", kErrDryRun));
  }
  // Stops an operation between two commands once its context has ended, so an abandoned one sends
  // no further commands.
  if (errs::Error err = c.Err()) return errs::Fail(err);
  KV_ASSIGN_OR_RETURN(std::string apdu, cmd.Bytes());
  auto answer = s.transport->Exchange(c, apdu);
  // The encoded VERIFY holds the PIN block.
  if (cmd.IsVerifyWithData()) ossl::Wipe(apdu);
  // Checked only after the wipe, so the PIN block is cleared from the buffer when sending fails
  // too.
  if (!answer) {
    // After a transport error neither flag can be relied on. A refusal by the card or an
    // undecodable answer leaves both as they are.
    s.Forget();
    return errs::Fail(answer.error());
  }
  return ParseResponse(*answer);
}

errs::Result<void> SelectQES(CardState& s, const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const Response r, Exchange(s, c, SelectQESCommand()));
  // Handled before Interpret, which would report this word as a missing file and not as a card
  // without the application.
  if (r.SW() == 0x6A82) return errs::Fail(kErrNoQESApplication);
  if (errs::Error err = Interpret(r.SW())) return errs::Fail(err);
  sync::MutexLock lock(s.mu);
  s.selected = true;
  return {};
}

// Expects the operation lock to be held. The flags are copied so that mu is not held during slow
// card traffic. If connecting works and selecting fails, the connection is kept and the next call
// only selects.
errs::Result<void> Ensure(CardState& s, const ctx::Context& c) {
  bool connected = false;
  bool selected = false;
  {
    sync::MutexLock lock(s.mu);
    connected = s.connected;
    selected = s.selected;
  }
  if (!connected) {
    KV_TRY(s.transport->Connect(c));
    sync::MutexLock lock(s.mu);
    s.connected = true;
  }
  // A new connection always gets here with selected false, because Forget clears both flags
  // together.
  if (!selected) KV_TRY(SelectQES(s, c));
  return {};
}

errs::Result<int> RemainingTries(CardState& s, const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const Response r, Exchange(s, c, VerifyStatusCommand()));
  const std::uint16_t sw = r.SW();
  // The first value means nothing unless is_counter is true. A count of zero, 63C0, becomes a
  // blocked error, so a returned number is always positive.
  if (const auto [tries, is_counter] = TriesLeft(sw); is_counter) {
    if (tries > 0) return tries;
    return errs::Fail(NewStatusError("PIN_BLOCKED", sw, 0));
  }
  if (sw == 0x6983) return errs::Fail(Interpret(sw));
  return errs::Fail(
      errs::Errorf("%w: status query answered %04X instead of 63Cx", kErrCardError, sw));
}

// Needs the QES application to be selected, which Ensure has done by then.
errs::Result<Certificate> ReadCertificateFile(CardState& s, const ctx::Context& c) {
  for (const CertificateFile& file : kCertificateFiles) {
    KV_ASSIGN_OR_RETURN(const Response r, Exchange(s, c, SelectFileCommand(file.id)));
    // Only a missing file moves on to the next entry. Once a file has been selected, an error in
    // reading or parsing it is returned without trying the other.
    if (r.SW() == 0x6A82) continue;
    if (errs::Error err = Interpret(r.SW())) return errs::Fail(err);
    KV_ASSIGN_OR_RETURN(const std::string content, ReadFile(s, c));
    return ParseCertificate(content, file.key_reference, s.transport->Mode());
  }
  return errs::Fail(kErrNoCertificate);
}

}  // namespace internal

namespace {

// Used only when the configuration gives no name. An unknown mode gets the same name as a hardware
// reader.
std::string DefaultName(devices::Mode mode) {
  switch (mode) {
    case devices::Mode::kSimulator:
      return "eHBA-Simulator (simulierte Signatur)";
    case devices::Mode::kFake:
      return "eHBA-Testdouble";
    case devices::Mode::kUnknown:
    case devices::Mode::kHardware:
      break;
  }
  return "eHBA am Kartenleser";
}

}  // namespace

constexpr auto kArmings = enumtable::Of<Arming>({
    {Arming::kDryRun, "dry-run"},
    {Arming::kLivePINEntry, "live-pin-entry"},
});

// A value outside the enum is not live, so it reads as a dry run.
std::string String(Arming arming) { return std::string(kArmings.NameOr(arming, "dry-run")); }

Arming ArmingFromEnv(const EnvLookup& lookup) {
  // Calling an empty std::function would throw.
  if (!lookup) return Arming::kDryRun;
  const std::optional<std::string> value = lookup("SIGNATURE_AGENT_DRY_RUN");
  if (!value) return Arming::kDryRun;
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const std::string_view v(*value);
  const std::size_t begin = v.find_first_not_of(kSpace);
  // Blank text has no first character to keep, and passing npos to substr would throw.
  if (begin == std::string_view::npos) return Arming::kDryRun;
  // For "\t0\n" the first and the last kept character are both at index 1, so the length is 1 - 1
  // + 1 = 1 and the text is "0".
  const std::string_view trimmed = v.substr(begin, v.find_last_not_of(kSpace) - begin + 1);
  return trimmed == "0" ? Arming::kLivePINEntry : Arming::kDryRun;
}

// Sends nothing; connecting is left to the first operation.
errs::Result<Card> Card::New(std::unique_ptr<Transport> transport, Config config) {
  if (!transport) {
    return errs::Fail(errs::Errorf("%w: no transport", devices::kErrInvalidDescriptor));
  }
  if (config.id.empty()) config.id = "smartcard";
  // Has to ask the transport for its mode before the transport is moved into the state below.
  if (config.name.empty()) config.name = DefaultName(transport->Mode());
  auto state = std::make_shared<internal::CardState>();
  state->cfg = std::move(config);
  state->transport = std::move(transport);
  return Card(std::move(state));
}

const Config& Card::config() const { return state_->cfg; }

// Built from the configuration and the transport's own mode and name, without the operation lock,
// so it does not queue behind a running operation.
devices::Descriptor Card::Descriptor() const {
  devices::Descriptor d;
  d.id = state_->cfg.id;
  d.kind = devices::Kind::kSmartcard;
  d.mode = state_->transport->Mode();
  d.name = state_->cfg.name;
  d.address = state_->transport->Name();
  d.model = std::string(kModel);
  d.capabilities = {"read-certificate", "pin-status"};
  if (Live(state_->cfg.arming)) d.capabilities.push_back("qes-signature");
  return d;
}

// If both flags are already set, this succeeds without sending a command.
errs::Result<void> Card::Probe(const ctx::Context& c) const {
  return internal::RunGuarded(
      state_, c, internal::StatusTimeout(state_->cfg),
      [s = state_.get()](const ctx::Context& op) { return internal::Ensure(*s, op); });
}

errs::Result<Certificate> Card::ReadCertificate(const ctx::Context& c) const {
  // Shared with the body, which can run on after a timeout has sent the caller away; a local
  // variable would be gone by the time it is written.
  auto out = std::make_shared<Certificate>();
  KV_TRY(
      internal::RunGuarded(state_, c, internal::StatusTimeout(state_->cfg),
                           [s = state_.get(), out](const ctx::Context& op) -> errs::Result<void> {
                             KV_TRY(internal::Ensure(*s, op));
                             KV_ASSIGN_OR_RETURN(*out, internal::ReadCertificateFile(*s, op));
                             return {};
                           }));
  // Reached only when the body has finished without error, so nothing else is writing to the
  // result.
  return std::move(*out);
}

errs::Result<int> Card::RemainingPINTries(const ctx::Context& c) const {
  // The initial 0 never reaches the caller, since a failure returns before it is read.
  auto out = std::make_shared<int>(0);
  KV_TRY(
      internal::RunGuarded(state_, c, internal::StatusTimeout(state_->cfg),
                           [s = state_.get(), out](const ctx::Context& op) -> errs::Result<void> {
                             KV_TRY(internal::Ensure(*s, op));
                             KV_ASSIGN_OR_RETURN(*out, internal::RemainingTries(*s, op));
                             return {};
                           }));
  return *out;
}

errs::Result<void> Card::Close() {
  // Done first, so the flags are clear even when closing the transport fails.
  state_->Forget();
  return state_->transport->Close();
}

}  // namespace kalvento::devices::smartcard
