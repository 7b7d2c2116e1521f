/*
 * Pins the exact bytes the codec accepts and produces, at three levels: plain JSON bodies, the
 * frame and result checks, and whole frames going through a writer and a reader. A frame is a
 * four-byte big-endian header length, the JSON header, then the raw document in chunks, and the
 * tests address these parts as entries of RecordingWriter::writes. Refusals are compared by error
 * kind, so kErrDenied, kErrUnavailable, kErrShortWrite and kCanceled must stay distinct. The last
 * test moves frames over a loopback socket with the reader on its own thread, because the two ends
 * have to make progress at the same time.
 */
#include "internal/services/network/networkhardware/codec.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "internal/platform/jsonx/jsonx.h"
#include "internal/services/network/networkhardware/networkhardware_test_support.h"

namespace kalvento::networkhardware {
namespace codec_test {

using relaytest::CommandID;
using relaytest::PrintCommand;
using relaytest::RecordingWriter;
using relaytest::ScaleCommand;

// A record without fields, so the one body it can encode to is {}; this isolates the strictness of
// the decoder from any field handling.
struct PollBody {
  static const jsonx::Fields<PollBody>& JsonFields() {
    static const jsonx::Fields<PollBody> fields{};
    return fields;
  }
};

// Checks the kind of refusal here, so callers only compare a bool and a body refused with anything
// but kErrDenied still fails the test.
template <class T>
bool Decodes(std::string_view body, std::size_t limit, T& out) {
  TextReader reader(body);
  auto r = DecodeJSON(reader, limit, out);
  if (!r.has_value()) {
    EXPECT_TRUE(errs::Is(r.error(), kErrDenied)) << r.error().Message();
  }
  return r.has_value();
}

TEST(StrictCodecTest, BodiesMustBeTheEncodersOwnBytes) {
  const std::string id = CommandID(7);
  struct Case {
    const char* name;
    std::string body;
    bool poll;
    bool want;
  };
  // The poll flag picks the target type: true decodes into PollBody, false into ClaimRequest.
  const Case cases[] = {
      {"empty poll record", "{}", true, true},
      {"space inside", "{ }", true, false},
      {"unknown member", R"({"a":1})", true, false},
      {"empty body", "", true, false},
      {"leading space", " {}", true, false},
      {"trailing newline on poll", "{}\n", true, false},
      {"an array", "[]", true, false},
      {"claim", R"({"id":")" + id + R"("})", false, true},
      {"claim with extra member", R"({"id":")" + id + R"(","x":1})", false, false},
      {"claim with trailing newline", R"({"id":")" + id + "\"}\n", false, false},
      {"claim twice", R"({"id":")" + id + R"(","id":")" + id + R"("})", false, false},
      {"claim with an escape the encoder does not write", R"({"id":"\u0030"})", false, false},
      {"claim with another letter case", R"({"ID":")" + id + R"("})", false, false},
      {"claim with null", R"({"id":null})", false, false},
      {"two objects", R"({"id":"a"}{"id":"a"})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.poll) {
      PollBody body;
      EXPECT_EQ(Decodes(c.body, 4096, body), c.want);
    } else {
      // The starting value makes a partial write visible: after a refusal the id must still read
      // "unchanged", so a caller's record is not half filled by a bad body.
      ClaimRequest claim{"unchanged"};
      EXPECT_EQ(Decodes(c.body, 4096, claim), c.want);
      EXPECT_EQ(claim.id, c.want ? id : "unchanged");
    }
  }
}

TEST(StrictCodecTest, Limits) {
  // A claim body of exactly n bytes.
  auto body = [](std::size_t n) { return R"({"id":")" + std::string(n - 9, 'a') + R"("})"; };
  // Reused across the calls below on purpose; the results alone matter here, not what the id holds
  // between them.
  ClaimRequest claim;
  EXPECT_TRUE(Decodes(body(4096), 4096, claim));
  EXPECT_FALSE(Decodes(body(4097), 4096, claim));
  // The two refusals after this one are about the limit, not the body: 16 bytes would fit, but a
  // limit of 0 or one above kMaxBodyBytes is itself turned down.
  EXPECT_TRUE(Decodes(body(kMaxBodyBytes), kMaxBodyBytes, claim));
  EXPECT_FALSE(Decodes(body(16), 0, claim));
  EXPECT_FALSE(Decodes(body(16), kMaxBodyBytes + 1, claim));

  // The expected text fixes the member order of Notice::JsonFields and the form of the time,
  // 1,800,000,000 seconds after the epoch. Reordering the fields breaks this comparison.
  const Notice notice = relaytest::NoticeOf(kKindPrinters);
  auto encoded = EncodeJSON(notice, 4096);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(*encoded,
            R"({"expiresAt":"2027-01-15T08:00:00Z","id":"00000000000000000000000000000001",)"
            R"("generation":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","kind":"printers",)"
            R"("tenant":"demo"})");
  // The encoding limit is inclusive: the exact size passes and one byte less is refused.
  EXPECT_TRUE(EncodeJSON(notice, encoded->size()).has_value());
  auto refused = EncodeJSON(notice, encoded->size() - 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(errs::Is(refused.error(), kErrDenied));
}

// ValidFrame sees the metadata only, so the document is represented by payload_bytes while the
// job's own bytes stay empty. The builders below start from a frame that passes, and an edit then
// changes one thing, so a refusal points to a single rule.
TEST(FrameTest, CommandCheck) {
  const Limits limits{.document_bytes = 1024};
  auto print = [](auto edit) {
    // PrintCommand("") leaves the job's bytes empty, as the check demands, and the 10 claims a
    // document of ten bytes that would follow the header.
    FrameMetadata m{.payload_bytes = 10, .command = PrintCommand("")};
    edit(m);
    return m;
  };
  // ScaleCommand derives the notice kind from the action, so the two agree until an edit changes
  // one of them. The "tare with a weight request" case does just that: the kind stays scale.tare
  // while the request says weight.
  auto scale = [](std::string_view action, std::int64_t wait, auto edit) {
    FrameMetadata m{.command = ScaleCommand(action, wait)};
    edit(m);
    return m;
  };
  auto keep = [](FrameMetadata&) {};
  // Sets nothing but the notice and relies on the defaults of FrameMetadata for version and
  // payload size. On its own this is a complete frame just for the kinds that carry no further
  // part.
  auto kind = [](std::string_view k) {
    FrameMetadata m;
    m.command.notice = relaytest::NoticeOf(k);
    return m;
  };
  auto commission = [&](std::string_view k, scalecommission::Request r) {
    FrameMetadata m = kind(k);
    m.command.commission = std::move(r);
    return m;
  };
  auto devices = [&](setup::Devices d) {
    FrameMetadata m = kind(kKindDevicesSave);
    m.command.devices = std::move(d);
    return m;
  };
  struct Case {
    const char* name;
    FrameMetadata frame;
    bool want;
  };
  const Case cases[] = {
      {"print", print(keep), true},
      {"print of the document limit", print([](auto& m) { m.payload_bytes = 1024; }), true},
      {"print above the document limit", print([](auto& m) { m.payload_bytes = 1025; }), false},
      {"print without document bytes", print([](auto& m) { m.payload_bytes = 0; }), false},
      {"print with bytes inside the job",
       print([](auto& m) { m.command.job->document.bytes = "x"; }), false},
      {"512-byte document name",
       print([](auto& m) { m.command.job->document.name = std::string(512, 'n'); }), true},
      {"513-byte document name",
       print([](auto& m) { m.command.job->document.name = std::string(513, 'n'); }), false},
      {"129-byte format",
       print([](auto& m) { m.command.job->document.format = std::string(129, 'f'); }), false},
      {"1025-byte printer", print([](auto& m) { m.command.job->printer = std::string(1025, 'p'); }),
       false},
      {"1025-byte media",
       print([](auto& m) { m.command.job->device_media = std::string(1025, 'm'); }), false},
      {"print with devices", print([](auto& m) { m.command.devices = setup::Devices{}; }), false},
      {"version 2", print([](auto& m) { m.version = 2; }), false},
      {"unknown tenant form", print([](auto& m) { m.command.notice.tenant = "Not A Tenant"; }),
       false},
      {"upper-case id", print([](auto& m) { m.command.notice.id = std::string(32, 'A'); }), false},
      {"short generation",
       print([](auto& m) { m.command.notice.generation = std::string(31, 'a'); }), false},
      {"zero expiry", print([](auto& m) { m.command.notice.expires_at = clock::Instant(); }),
       false},
      {"printers", kind(kKindPrinters), true},
      {"devices", kind(kKindDevices), true},
      {"printers with a job",
       [&] {
         // An empty job is enough to be refused: the check asks whether the part is present, not
         // whether it holds anything.
         FrameMetadata m = kind(kKindPrinters);
         m.command.job = PrintJob{};
         return m;
       }(),
       false},
      {"printers with payload",
       [&] {
         // A single payload byte is too much for a kind that has no document.
         FrameMetadata m = kind(kKindPrinters);
         m.payload_bytes = 1;
         return m;
       }(),
       false},
      {"unknown kind", kind("scan"), false},
      {"weight of 15000 ms", scale("weight", 15'000, keep), true},
      {"weight of 15001 ms", scale("weight", 15'001, keep), false},
      {"tare with a weight request",
       scale("tare", 0, [](auto& m) { m.command.scale->action = "weight"; }), false},
      {"status with a wait", scale("status", 1, keep), false},
      {"zero with a commission",
       scale("zero", 0, [](auto& m) { m.command.commission = scalecommission::Request{"ports"}; }),
       false},
      {"scale kind without request", kind(kKindScaleStatus), false},
      {"ports", commission(kKindScalePorts, {"ports"}), true},
      {"sniff", commission(kKindScaleSniff, {"sniff", "/dev/ttyUSB0"}), true},
      {"sniff with a ports request", commission(kKindScaleSniff, {"ports"}), false},
      {"sniff without port", commission(kKindScaleSniff, {"sniff"}), false},
      {"devices.save", devices({.printer = "Etiketten"}), true},
      {"devices.save not normalised", devices({.printer = " Etiketten"}), false},
      {"devices.save without devices", kind(kKindDevicesSave), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidFrame(limits, c.frame), c.want);
  }
}

// A result carries exactly one member, and that member must suit the kind it answers. The cases
// cover none, two, the wrong one, and the right one with bad contents.
TEST(FrameTest, ResultCheck) {
  using domain::printing::Dispatch;
  // Builds an inventory result whose JSON is exactly the given size. The size with an empty
  // problem text is measured first, then the difference is filled with the letter p, which needs
  // no escape and so adds one byte per character. The check on the second encoding guards this
  // arithmetic, since the limit cases are one byte apart.
  auto inventory_of = [](std::size_t encoded) {
    Result r{.inventory = domain::printing::Inventory{}};
    const std::size_t base = jsonx::Encode(r).value().size();
    r.inventory->problem = std::string(encoded - base, 'p');
    EXPECT_EQ(jsonx::Encode(r).value().size(), encoded);
    return r;
  };
  scalecontrol::Snapshot weight{.reading = domain::weighing::State{}};
  struct Case {
    const char* name;
    std::string_view kind;
    Result result;
    bool want;
  };
  // The inventory limit is inclusive: 4,194,048 bytes pass and 4,194,049 do not. The positional
  // Dispatch{true, true, false} sets printed and pending together, which is refused because the
  // check wants exactly one outcome.
  const Case cases[] = {
      {"printed", kKindPrint, {.dispatch = Dispatch{.printed = true}}, true},
      {"pending", kKindPrint, {.dispatch = Dispatch{.pending = true}}, true},
      {"printed and pending", kKindPrint, {.dispatch = Dispatch{true, true, false}}, false},
      {"nothing dispatched", kKindPrint, {.dispatch = Dispatch{}}, false},
      {"dispatch and code",
       kKindPrint,
       {.dispatch = Dispatch{.printed = true}, .code = "print.agent_unreachable"},
       false},
      {"no member", kKindPrint, {}, false},
      {"no member for printers", kKindPrinters, {}, false},
      {"registered code", kKindScaleTare, {.code = "scale.agent_not_configured"}, true},
      {"unregistered code", kKindScaleTare, {.code = "scale.nope"}, false},
      {"code for an unknown kind", "scan", {.code = "scale.agent_not_configured"}, false},
      {"dispatch for printers", kKindPrinters, {.dispatch = Dispatch{.printed = true}}, false},
      {"inventory of 4,194,048 bytes", kKindPrinters, inventory_of(4'194'048), true},
      {"inventory of 4,194,049 bytes", kKindPrinters, inventory_of(4'194'049), false},
      {"weight reading", kKindScaleWeight, {.scale = weight}, true},
      {"weight reading for tare", kKindScaleTare, {.scale = weight}, false},
      {"status", kKindScaleStatus, {.scale = scalecontrol::Snapshot{}}, true},
      {"devices", kKindDevices, {.devices = setup::DeviceState{{.printer = "A"}, true}}, true},
      {"devices not normalised",
       kKindDevicesSave,
       {.devices = setup::DeviceState{{.printer = "A "}, true}},
       false},
      {"ports",
       kKindScalePorts,
       {.commission = scalecommission::Result{.request = {"ports"}, .ports = {{}}}},
       true},
      {"ports answered for sniff",
       kKindScaleSniff,
       {.commission = scalecommission::Result{.request = {"ports"}, .ports = {{}}}},
       false},
  };
  // The kind is passed beside the result because a result does not name the command it answers;
  // the same weight snapshot passes for scale.weight and fails for scale.tare.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidResult(c.kind, c.result), c.want);
  }
}

TEST(FrameTest, WrittenFramesReadBack) {
  const Limits limits{.document_bytes = 1 << 20};
  // Long enough that one write cannot hold it: at 65,536 bytes a write, 200,000 bytes need at
  // least four, so the chunking is exercised along with the round trip.
  const std::string document(200'000, '\x25');
  struct Case {
    const char* name;
    Command command;
  };
  const Case cases[] = {
      {"print", PrintCommand(document)},
      {"weight", ScaleCommand("weight", 2'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter writer;
    ASSERT_TRUE(WriteFrame(ctx::Background(), writer, limits, c.command).has_value());
    // The bound applies to the length and header writes as well as to the document chunks.
    for (const std::string& w : writer.writes) EXPECT_LE(w.size(), 65'536u);
    const std::string frame = writer.Joined();
    // The length goes out high byte first, and a header this small leaves the top byte zero.
    EXPECT_EQ(frame[0], '\0');
    TextReader reader(frame);
    auto back = ReadFrame(ctx::Background(), reader, limits);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    // Equality covers the document too, so the reader must have put the payload back into the job
    // it decoded from the header.
    EXPECT_EQ(*back, c.command);
  }
  // The header travels without the document, whose bytes are null in it.
  RecordingWriter writer;
  ASSERT_TRUE(WriteFrame(ctx::Background(), writer, limits, PrintCommand("abc")).has_value());
  // Entry 0 is the length, entry 1 the header and the last entry the payload; three bytes fit in a
  // single chunk.
  EXPECT_NE(writer.writes[1].find(R"("Bytes":null)"), std::string::npos) << writer.writes[1];
  EXPECT_NE(writer.writes[1].find(R"("payloadBytes":3)"), std::string::npos);
  EXPECT_EQ(writer.writes.back(), "abc");
}

TEST(FrameTest, BrokenFramesAreRefused) {
  const Limits limits{.document_bytes = 1 << 20};
  RecordingWriter writer;
  ASSERT_TRUE(WriteFrame(ctx::Background(), writer, limits, PrintCommand("document")).has_value());
  const std::string frame = writer.Joined();
  const std::string header = writer.writes[1];
  // Puts a correct big-endian length before a header, so a case can alter the header text without
  // also breaking the length. A header of 300 bytes, 0x012C, gets the prefix 00 00 01 2C.
  auto prefixed = [](std::string_view h) {
    const auto n = static_cast<std::uint32_t>(h.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xff),
                    static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
    return out + std::string(h);
  };
  // A space after the opening brace leaves the JSON value as it was, so a refusal can come only
  // from the bytes differing from the encoder's form.
  std::string spaced = header;
  spaced.insert(1, " ");
  struct Case {
    const char* name;
    std::string bytes;
    Limits limits;
  };
  // The prefix "\0\1\0\1" is 0x00010001, or 65,537. Its explicit length of 4 is needed because the
  // text starts with a null byte, at which a plain C string would end. In the last case the frame
  // itself is intact, but its eight-byte document exceeds the reader's limit of 7.
  const Case cases[] = {
      {"one byte after the frame", frame + "x", limits},
      {"cut in the payload", frame.substr(0, frame.size() - 1), limits},
      {"cut in the header", frame.substr(0, 4 + header.size() - 1), limits},
      {"cut in the length", frame.substr(0, 3), limits},
      {"empty stream", "", limits},
      {"zero length", std::string(4, '\0'), limits},
      {"header of 65,537 bytes", std::string("\0\1\0\1", 4) + std::string(65'537, ' '), limits},
      {"white space in the header", prefixed(spaced) + "document", limits},
      {"reader's smaller document limit", frame, Limits{.document_bytes = 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextReader reader(c.bytes);
    auto r = ReadFrame(ctx::Background(), reader, c.limits);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(errs::Is(r.error(), kErrDenied));
  }
  // The frame is complete and valid here, so the cancelled context alone must stop the read, and
  // it must surface as kCanceled and not as kErrDenied.
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  TextReader reader(frame);
  auto r = ReadFrame(ended, reader, limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), ctx::kCanceled));
}

TEST(FrameTest, HeaderCapAndWriteFailures) {
  const Limits limits{.document_bytes = 1 << 20};
  const Command command = PrintCommand("document");
  // The first write only measures the header; the cap is then set to exactly that size and to one
  // byte less.
  RecordingWriter sized;
  ASSERT_TRUE(WriteFrame(ctx::Background(), sized, limits, command).has_value());
  const std::size_t header = sized.writes[1].size();
  RecordingWriter writer;
  EXPECT_TRUE(
      detail::WriteFrameWithin(ctx::Background(), writer, limits, command, header).has_value());
  RecordingWriter refused;
  // Nothing may have reached the writer, not even the four length bytes: the cap has to be checked
  // before the first write, or the peer would be left with a broken frame.
  auto r = detail::WriteFrameWithin(ctx::Background(), refused, limits, command, header - 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), kErrDenied));
  EXPECT_TRUE(refused.writes.empty());

  // A command the check refuses is never written.
  RecordingWriter unchecked;
  // With an empty document the payload size is zero, and ValidFrame wants at least one byte for a
  // print.
  r = WriteFrame(ctx::Background(), unchecked, limits, PrintCommand(""));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), kErrDenied));
  EXPECT_TRUE(unchecked.writes.empty());

  // Gives the same answer to every write, either an error or a fixed count, whatever it was
  // handed.
  struct Failing final : Writer {
    explicit Failing(errs::Result<std::size_t> r) : result(std::move(r)) {}
    errs::Result<std::size_t> result;
    errs::Result<std::size_t> Write(std::string_view) override { return result; }
  };
  Failing broken(std::unexpected(errs::New("broken pipe")));
  r = WriteFrame(ctx::Background(), broken, limits, command);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), kErrUnavailable));
  // Claims one byte for the first write, which is the four-byte length. A count below the size
  // asked for must end as kErrShortWrite, apart from the kErrUnavailable that a failing writer
  // yields.
  Failing shorter(1);
  r = WriteFrame(ctx::Background(), shorter, limits, command);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), kErrShortWrite));
}

// Both ends of a real loopback TCP connection.
class Loopback {
 public:
  // Runs on one thread: once the socket listens, the kernel completes the connect through the
  // backlog, so accept can follow afterwards without blocking on a second thread.
  Loopback() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; test runs in parallel do not
    // collide on a fixed port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    // Reads the chosen port back into addr, which the connect below then uses. It has to come
    // after bind.
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    server_ = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~Loopback() {
    CloseWriter();
    if (server_ >= 0) ::close(server_);
  }
  // Closing the sending end is what gives the reader its end of stream. The descriptor is then set
  // to -1, so the destructor's second call does nothing and cannot close a number the system has
  // since given to something else.
  void CloseWriter() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

  // Borrows the descriptor and does not close it; Loopback owns both ends and must outlive the
  // wrapper.
  struct FdWriter final : Writer {
    explicit FdWriter(int f) : fd(f) {}
    int fd;
    std::function<void()> after_write;
    // Loops because send may take only part of the bytes, and retries when a signal interrupts it.
    // MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would end the test
    // process.
    errs::Result<std::size_t> Write(std::string_view bytes) override {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errs::New("send failed"));
        done += static_cast<std::size_t>(n);
      }
      // Runs once per completed Write, however many sends that took, so a test can count frame
      // writes with it. A failed send returns before this point.
      if (after_write) after_write();
      return done;
    }
  };
  struct FdReader final : Reader {
    explicit FdReader(int f) : fd(f) {}
    int fd;
    // Hands over what a single recv delivers, which may be less than the buffer; a count of 0 is
    // the end of the stream.
    errs::Result<std::size_t> Read(std::span<char> buffer) override {
      for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errs::New("recv failed"));
        return static_cast<std::size_t>(n);
      }
    }
  };
  FdWriter Writer() { return FdWriter(client_); }
  FdReader Reader() { return FdReader(server_); }

 private:
  int client_ = -1;
  int server_ = -1;
};

// Sends a document of 1 MiB, which may not fit into the socket buffers. Without a reader running
// at the same time the write could block for good.
TEST(FrameTest, OverLoopbackTCP) {
  const Limits limits{.document_bytes = 4 << 20};
  std::string document(1 << 20, '\0');
  // As 31 is odd, the pattern runs through all 256 byte values before it repeats, null bytes
  // included, so a transfer that treats the document as text would be noticed.
  for (std::size_t i = 0; i < document.size(); ++i) document[i] = static_cast<char>(i * 31);

  {
    SCOPED_TRACE("whole frame");
    Loopback wire;
    // Starts as an error, so the success checked below can only come from the reader thread. In
    // the second block the variable starts as a success for the same reason turned round.
    errs::Result<Command> read = std::unexpected(kErrDenied);
    std::jthread reader([&] {
      auto r = wire.Reader();
      read = ReadFrame(ctx::Background(), r, limits);
    });
    auto w = wire.Writer();
    ASSERT_TRUE(WriteFrame(ctx::Background(), w, limits, PrintCommand(document)).has_value());
    // The reader needs the end of the stream to know that no byte follows the frame, so the writer
    // is closed before the join.
    wire.CloseWriter();
    // The join must come before read is looked at: the thread assigns it without a lock.
    reader.join();
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    EXPECT_EQ(read->job->document.bytes, document);
  }
  {
    SCOPED_TRACE("context cancelled in the payload");
    Loopback wire;
    errs::Result<Command> read;
    std::jthread reader([&] {
      auto r = wire.Reader();
      read = ReadFrame(ctx::Background(), r, limits);
    });
    auto [c, cancel] = ctx::WithCancel(ctx::Background());
    auto w = wire.Writer();
    int writes = 0;
    // Length, header, then the first chunk of the document; the claim is
    // cancelled while that chunk is on the wire.
    w.after_write = [&writes, cancel = cancel] {
      // Counts 1 for the length, 2 for the header and 3 for the first chunk. At no more than
      // 65,536 bytes a write, the 1 MiB document still has at least 15 chunks to go when the
      // context ends.
      if (++writes == 3) cancel();
    };
    auto r = WriteFrame(c, w, limits, PrintCommand(document));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(errs::Is(r.error(), ctx::kCanceled));
    // A fourth write would mean that the context is not consulted between chunks.
    EXPECT_EQ(writes, 3);
    wire.CloseWriter();
    reader.join();
    ASSERT_FALSE(read.has_value());
    // The two ends see different errors: the sender learns of its own cancellation, while the
    // reader only sees a payload that stops early and refuses the frame.
    EXPECT_TRUE(errs::Is(read.error(), kErrDenied));
  }
}

}  // namespace codec_test
}  // namespace kalvento::networkhardware
