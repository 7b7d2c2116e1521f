#include "devices/smartcard/pcsc.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <vector>

#include "devices/smartcard/errors.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::smartcard {
namespace {

// Room for the longest extended answer: 65536 data bytes and the status word.
constexpr std::size_t kMaxResponse = 65538;

std::string Reason(LONG rv) { return pcsc_stringify_error(rv); }

// What a PC/SC failure means for the driver.
errs::Error MapError(LONG rv, std::string_view during) {
  errs::Error base = kErrCardError;
  switch (rv) {
    case SCARD_E_NO_SERVICE:
    case SCARD_E_SERVICE_STOPPED:
      base = kErrTransportUnavailable;
      break;
    case SCARD_E_NO_READERS_AVAILABLE:
    case SCARD_E_UNKNOWN_READER:
    case SCARD_E_READER_UNAVAILABLE:
      base = kErrNoReader;
      break;
    case SCARD_E_NO_SMARTCARD:
    case SCARD_W_UNPOWERED_CARD:
    case SCARD_W_UNRESPONSIVE_CARD:
      base = kErrNoCard;
      break;
    case SCARD_W_REMOVED_CARD:
    case SCARD_W_RESET_CARD:
      base = kErrCardRemoved;
      break;
    default:
      break;
  }
  return errs::Errorf("%w: pcsc: %s: %s", base, std::string(during), Reason(rv));
}

class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() {
    if (valid_) SCardReleaseContext(handle_);
  }
  errs::Result<void> Establish() {
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle_);
    if (rv != SCARD_S_SUCCESS) return errs::Fail(MapError(rv, "establish context"));
    valid_ = true;
    return {};
  }
  SCARDCONTEXT handle() const { return handle_; }
  SCARDCONTEXT Release() {
    valid_ = false;
    return handle_;
  }

 private:
  SCARDCONTEXT handle_ = 0;
  bool valid_ = false;
};

class WinscardConn final : public PCSC::Conn {
 public:
  WinscardConn(SCARDCONTEXT context, SCARDHANDLE card, DWORD protocol)
      : context_(context), card_(card), protocol_(protocol) {}
  // A destructor has no one to report a failed disconnect to.
  ~WinscardConn() override { errs::Discard(Close()); }

  errs::Result<void> Close() override {
    sync::MutexLock lock(mu_);
    if (closed_) return {};
    closed_ = true;
    const LONG rv = SCardDisconnect(card_, SCARD_LEAVE_CARD);
    SCardReleaseContext(context_);
    // A card already gone has nothing left to disconnect.
    if (rv != SCARD_S_SUCCESS && rv != SCARD_W_REMOVED_CARD && rv != SCARD_E_INVALID_HANDLE &&
        rv != SCARD_E_NO_SERVICE) {
      return errs::Fail(MapError(rv, "disconnect"));
    }
    return {};
  }

  errs::Result<std::string> Transmit(std::string_view command) override {
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    std::vector<BYTE> answer(kMaxResponse);
    DWORD length = static_cast<DWORD>(answer.size());
    const LONG rv =
        SCardTransmit(card_, pci, reinterpret_cast<const BYTE*>(command.data()),
                      static_cast<DWORD>(command.size()), nullptr, answer.data(), &length);
    // A card that stops answering in the middle of a transmission has left
    // the reader as far as this operation can tell; the daemon reports the
    // removal itself only after its next poll.
    if (rv == SCARD_E_NOT_TRANSACTED) {
      return errs::Fail(errs::Errorf("%w: pcsc: transmit: %s", kErrCardRemoved, Reason(rv)));
    }
    if (rv != SCARD_S_SUCCESS) return errs::Fail(MapError(rv, "transmit"));
    return std::string(reinterpret_cast<const char*>(answer.data()), length);
  }

 private:
  sync::Mutex mu_;
  bool closed_ KV_GUARDED_BY(mu_) = false;
  SCARDCONTEXT context_;
  SCARDHANDLE card_;
  DWORD protocol_;
};

// The reader names the service lists.
errs::Result<std::vector<std::string>> ListReaders(SCARDCONTEXT context) {
  DWORD size = 0;
  LONG rv = SCardListReaders(context, nullptr, nullptr, &size);
  if (rv != SCARD_S_SUCCESS) return errs::Fail(MapError(rv, "list readers"));
  std::string buffer(size, '\0');
  rv = SCardListReaders(context, nullptr, buffer.data(), &size);
  if (rv != SCARD_S_SUCCESS) return errs::Fail(MapError(rv, "list readers"));
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < buffer.size() && buffer[at] != '\0') {
    const std::size_t end = buffer.find('\0', at);
    out.push_back(buffer.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

errs::Result<std::shared_ptr<PCSC::Conn>> Open(const std::string& wanted) {
  Context context;
  KV_TRY(context.Establish());
  KV_ASSIGN_OR_RETURN(const std::vector<std::string> readers, ListReaders(context.handle()));
  std::string reader;
  for (const std::string& r : readers) {
    if (wanted.empty() || r == wanted) {
      reader = r;
      break;
    }
  }
  if (reader.empty()) {
    if (readers.empty())
      return errs::Fail(errs::Errorf("%w: the service lists none", kErrNoReader));
    return errs::Fail(errs::Errorf("%w: %q is not connected", kErrNoReader, wanted));
  }
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  const LONG rv = SCardConnect(context.handle(), reader.c_str(), SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
  if (rv != SCARD_S_SUCCESS) return errs::Fail(MapError(rv, "connect"));
  return std::shared_ptr<PCSC::Conn>(
      std::make_shared<WinscardConn>(context.Release(), card, protocol));
}

}  // namespace

// A destructor has no one to report a failed disconnect to.
PCSC::~PCSC() { errs::Discard(Close()); }

errs::Result<void> PCSC::Connect(const ctx::Context& c) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  sync::MutexLock lock(mu_);
  if (conn_) return {};
  KV_ASSIGN_OR_RETURN(conn_, Open(reader_));
  return {};
}

errs::Result<std::string> PCSC::Exchange(const ctx::Context& c, std::string_view command) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  std::shared_ptr<Conn> conn;
  {
    sync::MutexLock lock(mu_);
    conn = conn_;
  }
  if (!conn) return errs::Fail(kErrNotConnected);
  auto answer = conn->Transmit(command);
  if (!answer) {
    // The channel is unusable: forget it, so that the next Connect opens the
    // card anew instead of reusing a dead handle.
    {
      sync::MutexLock lock(mu_);
      if (conn_ == conn) conn_.reset();
    }
    // The transmit failure is what the caller needs; a dead handle's
    // disconnect failure adds nothing.
    errs::Discard(conn->Close());
  }
  return answer;
}

errs::Result<void> PCSC::Close() {
  std::shared_ptr<Conn> conn;
  {
    sync::MutexLock lock(mu_);
    conn = std::move(conn_);
    conn_.reset();
  }
  if (!conn) return {};
  return conn->Close();
}

std::unique_ptr<PCSC> NewPCSC(std::string reader) {
  return std::make_unique<PCSC>(std::move(reader));
}

}  // namespace kalvento::devices::smartcard
