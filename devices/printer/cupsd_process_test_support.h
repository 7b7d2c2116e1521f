#pragma once

// Debian's cupsd as a private print service, for the tests and the
// development stand-ins: its configuration, spool and logs in one folder of
// its own, a loopback port (and a unix socket when one is named), no
// browsing, no web interface, file devices allowed, the given queues, and
// backends of its own when asked for. It runs in the foreground as a child
// process, is stopped by its pid, and a parent that dies without stopping it
// takes it along.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::printer::cupsdtest {

struct CupsdQueue {
  std::string name;
  std::string info;
  std::string location;
  std::string make_model;
  std::string device_uri;
  // The queue's driver file; a queue without one gets no filter at all.
  std::string ppd;
};

struct CupsdBackend {
  // The URI scheme its queues name it by.
  std::string scheme;
  // The program, a shell script: it runs as the service's own user.
  std::string script;
};

struct CupsdSetup {
  // An empty folder the service's user may enter.
  std::string dir;
  // Listened on at 127.0.0.1.
  int port = 0;
  // A unix socket besides; none when empty.
  std::string socket;
  std::vector<CupsdQueue> queues;
  // With any, the service takes its programs from a folder of its own, where
  // the system's are linked beside these.
  std::vector<CupsdBackend> backends;
};

struct PPDPageSize {
  // The driver's name, such as "w62h100", and its text, such as "62x100mm".
  std::string name;
  std::string text;
  // In points.
  double width = 0;
  double height = 0;
};

// The driver file of a queue that passes each document through unchanged: a
// queue without any driver file gets no filter at all, and with a file
// device or a backend nothing would then write the job out. The first page
// size is the default.
inline std::string PassThroughPPD(std::string_view file_name, std::string_view product,
                                  std::string_view model, const std::vector<PPDPageSize>& sizes) {
  std::string ppd = format::Sprintf(R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "%s"
*Manufacturer: "Kalvento"
*Product: "(%s)"
*ModelName: "%s"
*ShortNickName: "%s"
*NickName: "%s"
*PSVersion: "(3010.000) 0"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*LanguageLevel: "3"
*Throughput: "1"
*cupsVersion: 2.4
*cupsFilter2: "application/pdf application/vnd.cups-raw 0 gziptoany"
*cupsFilter2: "application/octet-stream application/vnd.cups-raw 0 gziptoany"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
)PPD",
                                    file_name, product, model, model, model);
  const std::string first = sizes.empty() ? "" : sizes.front().name;
  ppd += "*DefaultPageSize: " + first + "\n";
  for (const PPDPageSize& size : sizes) {
    ppd += format::Sprintf("*PageSize %s/%s: \"\"\n", size.name, size.text);
  }
  ppd += "*CloseUI: *PageSize\n*DefaultImageableArea: " + first + "\n";
  for (const PPDPageSize& size : sizes) {
    ppd += format::Sprintf("*ImageableArea %s/%s: \"0 0 %.2f %.2f\"\n", size.name, size.text,
                           size.width, size.height);
  }
  ppd += "*DefaultPaperDimension: " + first + "\n";
  for (const PPDPageSize& size : sizes) {
    ppd += format::Sprintf("*PaperDimension %s/%s: \"%.2f %.2f\"\n", size.name, size.text,
                           size.width, size.height);
  }
  return ppd;
}

inline bool ConnectsTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class CupsdProcess {
 public:
  // Writes the configuration into the folder and starts the service; answers
  // once it listens, or its failure with the service's own log.
  static errs::Result<std::unique_ptr<CupsdProcess>> Start(CupsdSetup setup,
                                                           std::chrono::seconds wait) {
    std::unique_ptr<CupsdProcess> service(new CupsdProcess(std::move(setup)));
    if (const errs::Error failed = service->Run(wait)) return errs::Fail(failed);
    return service;
  }
  ~CupsdProcess() { Stop(); }
  CupsdProcess(const CupsdProcess&) = delete;
  CupsdProcess& operator=(const CupsdProcess&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& dir() const { return setup_.dir; }
  std::string address() const { return format::Sprintf("127.0.0.1:%d", setup_.port); }

  std::string Read(std::string_view name) const {
    std::ifstream in(setup_.dir + "/" + std::string(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The service's own log, for failure messages.
  std::string Log() const { return Read("log/error_log") + Read("log/stdout"); }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  explicit CupsdProcess(CupsdSetup setup) : setup_(std::move(setup)) {}

  void Write(const std::string& name, std::string_view text) const {
    std::ofstream(setup_.dir + "/" + name, std::ios::binary) << text;
  }

  void WriteConfiguration() const {
    const std::string& dir = setup_.dir;
    namespace fs = std::filesystem;
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "ppd"}) {
      fs::create_directory(dir + "/" + sub);
    }
    // The filters run as the service's own user.
    ::chmod((dir + "/tmp").c_str(), 01777);
    std::string listen = format::Sprintf("Listen 127.0.0.1:%d\n", setup_.port);
    if (!setup_.socket.empty()) listen += "Listen " + setup_.socket + "\n";
    Write("cupsd.conf", listen + R"(Browsing No
BrowseLocalProtocols none
LogLevel warn
DefaultAuthType None
WebInterface No
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
<Location />
  Order allow,deny
  Allow all
</Location>
)");
    std::string programs;
    if (!setup_.backends.empty()) {
      // The system's programs beside the backends of this service.
      const std::string bin = dir + "/bin";
      fs::create_directories(bin + "/backend");
      for (const char* sub : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"}) {
        std::error_code ec;
        fs::create_directory_symlink(std::string("/usr/lib/cups/") + sub, bin + "/" + sub, ec);
      }
      for (const CupsdBackend& backend : setup_.backends) {
        const std::string path = bin + "/backend/" + backend.scheme;
        std::ofstream(path, std::ios::binary) << backend.script;
        // Only its owner may run it: as root, the service then runs it as
        // root too, so it may write where the service's user may not.
        ::chmod(path.c_str(), 0700);
      }
      programs = "ServerBin " + bin + "\n";
    }
    Write("cups-files.conf", format::Sprintf(R"(FileDevice Yes
ServerRoot %s
%sStateDir %s/state
CacheDir %s/cache
RequestRoot %s/spool
TempDir %s/tmp
ErrorLog %s/log/error_log
AccessLog %s/log/access_log
PageLog %s/log/page_log
Sandboxing Relaxed
)",
                                             dir, programs, dir, dir, dir, dir, dir, dir, dir));
    std::string printers;
    for (const CupsdQueue& q : setup_.queues) {
      printers += "<Printer " + q.name + ">\n";
      if (!q.info.empty()) printers += "Info " + q.info + "\n";
      if (!q.location.empty()) printers += "Location " + q.location + "\n";
      if (!q.make_model.empty()) printers += "MakeModel " + q.make_model + "\n";
      printers +=
          "DeviceURI " + q.device_uri + "\nState Idle\nAccepting Yes\nShared No\n</Printer>\n";
      if (!q.ppd.empty()) Write("ppd/" + q.name + ".ppd", q.ppd);
    }
    Write("printers.conf", printers);
  }

  errs::Error Run(std::chrono::seconds wait) {
    WriteConfiguration();
    const std::string conf = setup_.dir + "/cupsd.conf";
    const std::string files = setup_.dir + "/cups-files.conf";
    const std::string out = setup_.dir + "/log/stdout";
    pid_ = ::fork();
    if (pid_ < 0) return errs::New("cupsd: no process for the print service");
    if (pid_ == 0) {
      // A parent that dies without its destructors takes the service along.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The wait ends as soon as it listens.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return errs::New("cupsd ended at once: " + Log());
      }
      if (ConnectsTo(setup_.port) &&
          (setup_.socket.empty() || std::filesystem::exists(setup_.socket))) {
        return errs::Error();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return errs::New(format::Sprintf("cupsd did not listen within %d s: %s",
                                     static_cast<int>(wait.count()), Log()));
  }

  CupsdSetup setup_;
  pid_t pid_ = -1;
};

}  // namespace kalvento::devices::printer::cupsdtest
