#pragma once

// A private print service for the tests: Debian's cupsd in the foreground
// with its own configuration in a temporary folder, listening on a loopback
// port kept for it and a private socket, no browsing, file devices allowed.
// Two queues: "Label", which writes every job to a file in the folder
// unchanged, and "Office", whose device is a DNS-SD printer. The service is
// stopped by its pid when the fixture goes, also when a test failed.

#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "devices/port_test_support.h"
#include "devices/printer/printer_test_support.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::printer::cupsdtest {

inline constexpr std::string_view kOfficeUUID = "5B2C0A9E-1111-4222-8333-944455556666";

inline bool Connects(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The "Label" queue passes each document through unchanged: a queue without
// any driver file gets no filter at all, and with a file device nothing
// would then write the job out.
inline constexpr std::string_view kLabelPPD = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "LABEL.PPD"
*Manufacturer: "Kalvento"
*Product: "(Label)"
*ModelName: "Kalvento Label"
*ShortNickName: "Kalvento Label"
*NickName: "Kalvento Label"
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
*DefaultPageSize: w62h100
*PageSize w62h100/62x100mm: ""
*CloseUI: *PageSize
*DefaultImageableArea: w62h100
*ImageableArea w62h100/62x100mm: "0 0 175.75 283.46"
*DefaultPaperDimension: w62h100
*PaperDimension w62h100/62x100mm: "175.75 283.46"
)PPD";

class Cupsd {
 public:
  Cupsd() {
    char tmpl[] = "/tmp/kvcupsXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::chmod(dir_.c_str(), 0755);
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "ppd"}) {
      std::filesystem::create_directory(dir_ + "/" + sub);
    }
    // The filters run as the service's own user.
    ::chmod((dir_ + "/tmp").c_str(), 01777);
    port_ = ports_.port();
    Write("cupsd.conf", format::Sprintf(R"(Listen 127.0.0.1:%d
Listen %s
Browsing No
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
)",
                                        port_, socket_path()));
    Write("cups-files.conf", format::Sprintf(R"(FileDevice Yes
ServerRoot %s
StateDir %s/state
CacheDir %s/cache
RequestRoot %s/spool
TempDir %s/tmp
ErrorLog %s/log/error_log
AccessLog %s/log/access_log
PageLog %s/log/page_log
Sandboxing Relaxed
)",
                                             dir_, dir_, dir_, dir_, dir_, dir_, dir_, dir_));
    Write("printers.conf", format::Sprintf(R"(<Printer Label>
Info Etiketten
Location Labor
MakeModel Kalvento Label
DeviceURI file://%s
State Idle
Accepting Yes
Shared No
</Printer>
<Printer Office>
Info Office Printer
Location Flur
DeviceURI dnssd://Office%%20Printer._ipp._tcp.local./?uuid=%s
State Idle
Accepting Yes
Shared No
</Printer>
)",
                                           output_path(), kOfficeUUID));
    Write("ppd/Label.ppd", kLabelPPD);
    Start();
  }
  ~Cupsd() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Cupsd(const Cupsd&) = delete;
  Cupsd& operator=(const Cupsd&) = delete;

  bool running() const { return pid_ > 0; }
  std::string address() const { return format::Sprintf("127.0.0.1:%d", port_); }
  int port() const { return port_; }
  std::string socket_path() const { return dir_ + "/cups.sock"; }
  // Where the "Label" queue writes its jobs.
  std::string output_path() const { return dir_ + "/label-out.bin"; }
  std::string Read(std::string_view name) const {
    std::ifstream in(dir_ + "/" + std::string(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs one of the service's command line tools against this service.
  testing::ToolRun Tool(std::string_view tool, std::string_view args) const {
    return testing::Run(format::Sprintf("%s -h %s %s", tool, address(), args));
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
  void Write(std::string_view name, std::string_view text) const {
    std::ofstream(dir_ + "/" + std::string(name), std::ios::binary) << text;
  }

  void Start() {
    const std::string conf = dir_ + "/cupsd.conf";
    const std::string files = dir_ + "/cups-files.conf";
    const std::string out = dir_ + "/log/stdout";
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test binary that dies without its destructors takes the service
      // with it.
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
    // Generous: the service starts slowly on a loaded machine, and the wait
    // ends as soon as it listens.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        ADD_FAILURE() << "cupsd ended at once: " << Log();
        return;
      }
      if (Connects(port_) && std::filesystem::exists(socket_path())) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "cupsd did not listen within 60 s: " << Log();
  }

  std::string dir_;
  // Its port, kept from the rest of the machine until the service has gone.
  porttest::ReservedPorts ports_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kalvento::devices::printer::cupsdtest
