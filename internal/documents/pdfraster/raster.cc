/*
 * Turns a PDF into one bitmap per page by handing it to a separate drawing program over a socket.
 * The conversation has a fixed order: the request head and the document go out, the program says
 * whether it opened the file and how large each page is, then it gets the pixel sizes and sends
 * the pages back in turn. Process and socket belong to objects on the stack, so each early return
 * kills the program. Limits on bytes, pages and pixels are checked before drawing starts, and the
 * context can end the work while it waits for the gate or the socket.
 */
#include "internal/documents/pdfraster/raster.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <typeinfo>
#include <utility>

#include "internal/documents/pdf/reader.h"
#include "internal/documents/pdfraster/raster_protocol.h"
#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/format/format.h"
#include "internal/platform/sync/sync.h"

extern char** environ;

namespace kalvento::documents::pdfraster {

namespace {

// 300/72, the factor from points to pixels.
constexpr double kPixelsPerPoint = 4.166666666666667;

// One document is drawn at a time in this process; the others wait here.
contextlock::Mutex& RasterGate() {
  // Built on first use and shared by every call in the process.
  static contextlock::Mutex gate;
  return gate;
}

// Takes the code as an argument instead of reading errno, since posix_spawn returns its code and
// the folder's open error is looked at only after a later call.
std::string ErrnoText(int err) { return std::strerror(err); }

// What the program may see of our environment: where fontconfig keeps its
// configuration and cache, and the locale. Nothing else (database addresses,
// keys) reaches a process that reads hostile documents.
std::vector<std::string> ProgramEnvironment() {
  // The equals sign belongs to each prefix: "LANG=" must not let LANGUAGE through.
  static constexpr std::string_view kKept[] = {
      "HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=", "FONTCONFIG_FILE=", "FONTCONFIG_PATH=",
      "LANG=", "LC_ALL="};
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    for (std::string_view kept : kKept) {
      if (entry.starts_with(kept)) out.emplace_back(entry);
    }
  }
  return out;
}

// An empty folder that is already removed, held open: a working directory
// in which nothing can be created, whoever the program runs as.
class RemovedFolder {
 public:
  // Creates, opens and removes the folder in that order, since it can't be opened by path once it
  // is gone. The descriptor keeps the removed folder usable as a working directory.
  static errs::Result<RemovedFolder> Make() {
    std::error_code ec;
    // mkdtemp replaces the six X characters in place, so the pattern has to be a string of our own
    // that can be changed.
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "kvraster-XXXXXX").string();
    if (ec) pattern = "/tmp/kvraster-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return errs::Fail(
          errs::Errorf("cannot make the raster program's folder: %s", ErrnoText(errno)));
    }
    RemovedFolder folder(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Saved at once, because rmdir may overwrite errno. A failed open is reported only after the
    // removal, so that the folder doesn't stay behind on disk.
    const int open_err = errno;
    if (::rmdir(pattern.c_str()) != 0) {
      return errs::Fail(
          errs::Errorf("cannot remove the raster program's folder: %s", ErrnoText(errno)));
    }
    if (folder.fd_ < 0) {
      return errs::Fail(
          errs::Errorf("cannot open the raster program's folder: %s", ErrnoText(open_err)));
    }
    return folder;
  }
  // The source is left with -1, so that only one of the two objects closes the descriptor.
  RemovedFolder(RemovedFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RemovedFolder& operator=(RemovedFolder&&) = delete;
  ~RemovedFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  explicit RemovedFolder(int fd) : fd_(fd) {}
  int fd_;
};

// One run of the drawing program: a stream socket that is its standard
// input and output, standard error on /dev/null, and as its working
// directory a folder removed before the program starts, so it never has a
// moment in which it could write there. Destroying it kills the program and
// its process group (SIGKILL) and reaps it, so no process outlives a call on
// any path. Only the owner reaps, so the pid cannot be reused while it may
// still be signalled.
class RasterProcess {
 public:
  // `started`, when set, runs as soon as the program is running, before
  // this side does anything more with it.
  static errs::Result<std::unique_ptr<RasterProcess>> Start(
      const std::string& program, const std::function<void(pid_t)>& started) {
    // Created before anything is acquired: once the socket and the pid are stored in it, every
    // return below releases them through the destructor.
    auto p = std::unique_ptr<RasterProcess>(new RasterProcess());
    KV_ASSIGN_OR_RETURN(const RemovedFolder folder, RemovedFolder::Make());
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      return errs::Fail(errs::Errorf("cannot connect the raster program: %s", ErrnoText(errno)));
    }
    p->fd_ = sv[0];
    // This side closes its copy right after the spawn. While it stayed open, ReadExact would never
    // see the end of the stream when the program dies.
    const int child_end = sv[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added. The folder's descriptor has to be
    // used by fchdir before closefrom closes everything from 3 upward. The copies on 0 and 1 lose
    // the close-on-exec flag and so stay open in the program.
    posix_spawn_file_actions_adddup2(&actions, child_end, 0);
    posix_spawn_file_actions_adddup2(&actions, child_end, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addfchdir_np(&actions, folder.fd());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A new program inherits both ignored and blocked signals. These are put back to their
    // defaults, and the mask is emptied, so that the settings of this process don't carry over.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A group of its own: whatever it might start is killed with it.
    posix_spawnattr_setpgroup(&attr, 0);
    // posix_spawn uses the mask, the defaults and the group only when the matching flags are set.
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> env = ProgramEnvironment();
    std::vector<char*> envp;
    // The pointers lead into the strings of env, which therefore has to stay alive and unchanged
    // until the spawn.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = -1;
    // The path is used as given, with no search through PATH. The error comes back as the result,
    // not in errno.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(child_end);
    if (rc != 0) {
      return errs::Fail(
          errs::Errorf("cannot start the raster program %q: %s", program, ErrnoText(rc)));
    }
    // Stored before the hook runs, so that the child is killed and reaped even if setting up the
    // socket fails.
    p->pid_ = pid;
    if (started) started(pid);
    // Only this end becomes non-blocking. The two ends of a socket pair have separate status
    // flags, so the program keeps ordinary blocking reads and writes.
    const int flags = ::fcntl(p->fd_, F_GETFL);
    if (flags < 0 || ::fcntl(p->fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
      return errs::Fail(
          errs::Errorf("cannot set up the raster program's socket: %s", ErrnoText(errno)));
    }
    return p;
  }

  RasterProcess(const RasterProcess&) = delete;
  RasterProcess& operator=(const RasterProcess&) = delete;

  ~RasterProcess() {
    if (fd_ >= 0) ::close(fd_);
    // The test matters: with pid_ at -1, the first kill would be aimed at process 1 and the second
    // at every process this one may signal.
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      // A signal can interrupt the wait, so it is repeated until the child has been collected.
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  int fd() const { return fd_; }
  pid_t pid() const { return pid_; }

 private:
  RasterProcess() = default;

  int fd_ = -1;
  pid_t pid_ = -1;
};

// The socket to the program, read and written in the caller's task until
// the context ends: an AfterFunc wakes a waiting poll through an eventfd.
class Channel {
 public:
  // The callback captures the eventfd's number and not this object, so it touches no member. If
  // the eventfd can't be made, the constructor stays quiet and the first Await reports the
  // failure.
  Channel(const ctx::Context& c, int fd) : c_(c), fd_(fd) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ >= 0) {
      const int wake = wake_;
      stop_ = ctx::AfterFunc(c_, [wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
      });
    }
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    // The callback is withdrawn before its descriptor is closed. The other way round, it could
    // write to a number that has since been given to another file.
    if (stop_) stop_();
    if (wake_ >= 0) ::close(wake_);
  }

  // A send may take only part of the bytes, so the view shrinks by what was taken and the loop
  // goes on. MSG_NOSIGNAL turns a vanished reader into EPIPE; otherwise SIGPIPE could end this
  // process.
  errs::Result<void> Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        KV_TRY(Await(POLLOUT));
        continue;
      }
      if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        return errs::Fail(errs::New("the raster program ended before it had read its input"));
      }
      return errs::Fail(errs::Errorf("writing to the raster program: %s", ErrnoText(errno)));
    }
    return {};
  }

  // Returns only when all n bytes have arrived, however they were split up. An n of 0 succeeds
  // without touching the socket.
  errs::Result<void> ReadExact(char* into, std::size_t n) {
    while (n > 0) {
      const ssize_t got = ::recv(fd_, into, n, MSG_DONTWAIT);
      if (got > 0) {
        into += got;
        n -= static_cast<std::size_t>(got);
        continue;
      }
      // A result of 0 means the other end was closed, and errno says nothing then, so this test
      // comes ahead of those on errno.
      if (got == 0 || errno == ECONNRESET) {
        return errs::Fail(errs::New("the raster program ended before its answer was complete"));
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        KV_TRY(Await(POLLIN));
        continue;
      }
      return errs::Fail(errs::Errorf("reading from the raster program: %s", ErrnoText(errno)));
    }
    return {};
  }

 private:
  // Waits until the socket is ready or the context ends, with no time limit of its own.
  errs::Result<void> Await(short events) {
    if (wake_ < 0) return errs::Fail(errs::New("cannot watch the context"));
    for (;;) {
      pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0)
        return errs::Fail(errs::Errorf("waiting for the raster program: %s", ErrnoText(errno)));
      // Looked at before the socket, so an ended context wins when both are ready. The eventfd is
      // never read, so once written it stays readable for later waits.
      if (fds[1].revents != 0) {
        if (errs::Error err = c_.Err()) return errs::Fail(err);
      }
      // Errors and hang-ups count as ready too. The caller's next send or recv then finds the
      // actual reason.
      if (fds[0].revents != 0) return {};
    }
  }

  ctx::Context c_;
  int fd_;
  int wake_ = -1;
  ctx::StopFunc stop_;
};

// The document's form type as the engine numbers it: 0 none, 1 AcroForm,
// 2 XFA (an AcroForm with an /XFA entry). A document our reader cannot read
// counts as 0; the drawing program decides whether it opens at all.
int FormType(std::string_view document) {
  using pdf::PDFDict;
  using pdf::PDFValue;
  auto doc = pdf::PDFDocument::Read(document);
  if (!doc) return 0;
  auto catalog = (*doc)->Catalog();
  if (!catalog) return 0;
  const PDFDict* root = catalog->As<PDFDict>();
  if (root == nullptr) return 0;
  auto form = (*doc)->Resolve(root->Get("AcroForm"));
  if (!form) return 0;
  const PDFDict* acro = form->As<PDFDict>();
  if (acro == nullptr) return 0;
  const PDFValue xfa = acro->Get("XFA");
  // In PDF a null entry means the same as a missing one, so /XFA null leaves an ordinary AcroForm.
  if (xfa.absent() || xfa.kind() == PDFValue::Kind::kNull) return 1;
  auto resolved = (*doc)->Resolve(xfa);
  // A reference that leads to null counts as missing too. One that can't be resolved falls through
  // to 2, and the document is refused.
  if (resolved && resolved->kind() == PDFValue::Kind::kNull) return 1;
  return 2;
}

// The demangler returns memory from malloc, which has to be freed here; freeing null is allowed.
// With the usual C++ ABI, St9bad_alloc becomes std::bad_alloc, and a name that can't be translated
// is used as it is.
std::string DemangledName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return out;
}

errs::Result<std::vector<PaintPage>> Rasterize(const ctx::Context& c, std::string_view document,
                                               const RasterHooks& hooks) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  const auto length = static_cast<std::int64_t>(document.size());
  // An empty document is refused before the gate is taken, as is one over the limit, so neither
  // waits for others nor starts a program.
  if (length < 1 || length > kRasterMaxDocumentBytes) {
    return errs::Fail(errs::Errorf("document bytes %d exceed the allowed range 1..%d", length,
                                   kRasterMaxDocumentBytes));
  }
  // Waits for the document being drawn, but gives up with an error when the context ends. The
  // guard below adopts the lock already held and only releases it.
  KV_TRY(RasterGate().LockContext(c));
  // Declared first, so the program is gone before the gate is given back.
  sync::ScopedLock<contextlock::Mutex> gate(RasterGate(), sync::kAdoptLock);
  if (hooks.after_gate) hooks.after_gate();
  // Asked again because the wait at the gate may have been long, and starting a program for an
  // ended call would be wasted work.
  if (errs::Error err = c.Err()) return errs::Fail(err);

  std::string program = hooks.program;
  if (program.empty()) {
    KV_ASSIGN_OR_RETURN(const RasterPoolConfig config, RasterPoolSettings());
    program = config.program;
  }
  KV_ASSIGN_OR_RETURN(const std::unique_ptr<RasterProcess> process,
                      RasterProcess::Start(program, hooks.after_start));
  // Declared after the process and so destroyed before it: the channel stops using the descriptor
  // before its owner closes it.
  Channel channel(c, process->fd());
  const RasterReadExact read = [&channel](char* into, std::size_t n) {
    return channel.ReadExact(into, n);
  };
  // The length goes ahead of the document. The socket stays open for the later draw message, so
  // the end of the stream can't mark the document's end.
  KV_TRY(channel.Write(RasterRequestHead(static_cast<std::uint32_t>(length))));
  KV_TRY(channel.Write(document));

  KV_ASSIGN_OR_RETURN(const RasterOpened opened, ReadRasterOpened(read));
  // The engine's own reason, passed on as it is.
  if (!opened.opened) return errs::Fail(errs::New(opened.failure));
  // Asked only after the program has opened the document, so its reason for a refusal comes before
  // any remark about forms.
  switch (const int form = FormType(document)) {
    case 0:
    case 1:
      break;
    case 2:
    case 3:
      return errs::Fail(errs::New("XFA forms are unsupported by the PDF raster engine"));
    default:
      return errs::Fail(errs::Errorf("unsupported PDF form type %d", form));
  }
  // The count comes from the program, so it is checked before it decides the size of the arrays
  // below.
  if (opened.pages < 1 || opened.pages > kRasterMaxPages) {
    return errs::Fail(errs::Errorf("page count %d exceeds the allowed range 1..%d", opened.pages,
                                   kRasterMaxPages));
  }

  // Every page's size and the whole budget before anything is drawn.
  std::vector<RasterPageSize> points(opened.pages);
  std::vector<PixelSize> pixels(opened.pages);
  std::int64_t total = 0;
  for (std::uint32_t i = 0; i < opened.pages; ++i) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    auto size = ReadRasterPageSize(read);
    if (!size) return errs::Fail(errs::Errorf("page %d size: %w", i + 1, size.error()));
    if (!size->ok) {
      return errs::Fail(errs::Errorf("page %d size: %w", i + 1, errs::New(size->failure)));
    }
    auto dims = RasterPixelDimensions(size->width_pt, size->height_pt);
    if (!dims) return errs::Fail(errs::Errorf("page %d: %w", i + 1, dims.error()));
    // Added up in 64 bits and checked after each page. RasterPixelDimensions has already limited
    // each term, so the sum is stopped soon after it passes the budget.
    total += dims->width * dims->height;
    if (total > kRasterMaxDocumentPixels) {
      return errs::Fail(errs::Errorf("document pixel budget exceeds %d", kRasterMaxDocumentPixels));
    }
    points[i] = *size;
    pixels[i] = *dims;
  }
  if (hooks.after_sizes) hooks.after_sizes(process->pid());
  // The program is told the sizes worked out here, and the same values are handed to
  // ReadRasterPage for each answer.
  KV_TRY(channel.Write(RasterDrawMessage(pixels)));

  std::vector<PaintPage> pages;
  pages.reserve(opened.pages);
  for (std::uint32_t i = 0; i < opened.pages; ++i) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    auto drawn = ReadRasterPage(c, read, pixels[i]);
    if (!drawn) return errs::Fail(errs::Errorf("page %d render: %w", i + 1, drawn.error()));
    if (!drawn->ok) {
      return errs::Fail(errs::Errorf("page %d render: %w", i + 1, errs::New(drawn->failure)));
    }
    // A page becomes a single bitmap operation covering its full area. Sizes stay in points, and
    // only the image knows the pixels.
    PaintOp op;
    op.kind = PaintKind::kBitmap;
    op.width_pt = points[i].width_pt;
    op.height_pt = points[i].height_pt;
    op.image = std::move(drawn->image);
    PaintPage page;
    page.width_pt = points[i].width_pt;
    page.height_pt = points[i].height_pt;
    page.ops.push_back(std::move(op));
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace

// Expects the drawing program in the same folder as the running executable, which Linux exposes
// through /proc/self/exe. The current directory plays no part.
errs::Result<RasterPoolConfig> RasterPoolSettings() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return errs::Fail(errs::Errorf("cannot find the running program: %s", ec.message()));
  }
  RasterPoolConfig config;
  config.program = (self.parent_path() / kRasterProgramName).string();
  return config;
}

// Rounds each side up to whole pixels, so a page is never cut short: 595 by 842 points gives 2480
// by 3509, from 2479.17 and 3508.33. Each side is tested first, then the area.
errs::Result<PixelSize> RasterPixelDimensions(double width_pt, double height_pt) {
  const errs::Error invalid = errs::New("invalid or excessive page pixel dimensions");
  // Written so that a side that is not a number fails too.
  if (!(width_pt > 0) || !(height_pt > 0)) return errs::Fail(invalid);
  const double px = std::ceil(width_pt * kPixelsPerPoint);
  const double py = std::ceil(height_pt * kPixelsPerPoint);
  constexpr auto kMax = static_cast<double>(kRasterMaxPagePixels);
  // These tests have to come before the casts, because converting a double that is out of range to
  // an integer is undefined.
  if (!std::isfinite(px) || !std::isfinite(py) || px < 1 || py < 1 || px > kMax || py > kMax) {
    return errs::Fail(invalid);
  }
  const auto w = static_cast<std::int64_t>(px);
  const auto h = static_cast<std::int64_t>(py);
  // Tests whether w * h passes the budget without multiplying. With a budget of 100 and h = 30 the
  // quotient is 3, so w = 3 (90 pixels) passes and w = 4 (120) is refused.
  if (kRasterMaxPagePixels / h < w) {
    return errs::Fail(errs::Errorf("page pixel budget exceeds %d", kRasterMaxPagePixels));
  }
  return PixelSize{w, h};
}

errs::Result<std::shared_ptr<const PaintImage>> RasterRGB(const ctx::Context& c,
                                                          const RasterBitmap* bitmap,
                                                          std::int64_t width, std::int64_t height) {
  // The last row needs only its pixels, not a full stride. With width 10, stride 48 and height 3,
  // the buffer must hold at least 40 + 2 * 48 = 136 bytes.
  if (bitmap == nullptr || width < 1 || height < 1 || bitmap->width != width ||
      bitmap->height != height || bitmap->stride < 4 * width ||
      static_cast<std::int64_t>(bitmap->rgba.size()) < 4 * width + bitmap->stride * (height - 1)) {
    return errs::Fail(errs::New("engine returned an incomplete page bitmap"));
  }
  auto image = std::make_shared<PaintImage>();
  image->width_px = static_cast<int>(width);
  image->height_px = static_cast<int>(height);
  // Three bytes per pixel with no padding between rows, the layout ComposeOverWhite writes.
  image->rgb.resize(static_cast<std::size_t>(width * height * 3));
  KV_TRY(ComposeOverWhite(c, reinterpret_cast<const unsigned char*>(bitmap->rgba.data()),
                          bitmap->stride, width, height,
                          reinterpret_cast<unsigned char*>(image->rgb.data())));
  return std::shared_ptr<const PaintImage>(std::move(image));
}

// Expects colours that are not premultiplied by alpha, with rows `stride` bytes apart on input and
// packed on output. The caller provides rows * width * 3 bytes. If the context ends midway, the
// rows already done stay written.
errs::Result<void> ComposeOverWhite(const ctx::Context& c, const unsigned char* rgba,
                                    std::int64_t stride, std::int64_t width, std::int64_t rows,
                                    unsigned char* rgb) {
  for (std::int64_t y = 0; y < rows; ++y) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    const unsigned char* in = rgba + y * stride;
    unsigned char* out = rgb + y * width * 3;
    for (std::int64_t x = 0; x < width; ++x, in += 4, out += 3) {
      // Opaque keeps its colour, fully transparent becomes white.
      const unsigned a = in[3];
      // Adding 127 rounds to the nearest value instead of down: alpha 128 and colour 101 give
      // 45313 / 255, about 177.7, which is stored as 178. The result never exceeds 255, so the
      // cast loses nothing.
      out[0] = static_cast<unsigned char>((a * in[0] + 255 * (255 - a) + 127) / 255);
      out[1] = static_cast<unsigned char>((a * in[1] + 255 * (255 - a) + 127) / 255);
      out[2] = static_cast<unsigned char>((a * in[2] + 255 * (255 - a) + 127) / 255);
    }
  }
  return {};
}

// The one place where errors get their outer form. The work runs in a lambda, so its result can
// still be replaced after the program and the gate have been released.
errs::Result<std::vector<PaintPage>> RasterizePDFWith(const ctx::Context& c,
                                                      std::string_view document,
                                                      const RasterHooks& hooks) {
  errs::Result<std::vector<PaintPage>> result = [&]() -> errs::Result<std::vector<PaintPage>> {
    try {
      return Rasterize(c, document, hooks);
    } catch (const std::bad_alloc& fault) {
      // A page buffer this process could not have; everything above has
      // been released by then.
      return errs::Fail(errs::Errorf("PDF raster engine failed: %s", DemangledName(typeid(fault))));
    }
  }();
  // A call whose context has ended answers with that, even after success.
  if (errs::Error err = c.Err()) result = errs::Fail(err);
  if (!result) {
    // Every failure, an ended context included, leaves wrapped in kErrCannotPaint with its cause
    // behind it.
    return errs::Fail(errs::Errorf("%w: PDF raster: %w", kErrCannotPaint, result.error()));
  }
  return result;
}

errs::Result<std::vector<PaintPage>> RasterizePDF(const ctx::Context& c,
                                                  std::string_view document) {
  // Empty hooks mean no callbacks and the program found by RasterPoolSettings.
  return RasterizePDFWith(c, document, RasterHooks{});
}

}  // namespace kalvento::documents::pdfraster
