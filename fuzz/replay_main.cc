// Replays stored fuzz inputs through a fuzz target without libFuzzer, so the
// normal build checks every input that once failed. Arguments are files or
// directories (every regular file directly inside, in name order). An input
// fails when the target crashes, traps, aborts or throws; the name of the
// input being run is written to stderr before the process dies.

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input being run, for the fatal-signal report (written with write(2),
// which is safe in a signal handler).
char current_input[4096];

void ReportFatal(int sig) {
  static const char kPrefix[] = "replay: input failed: ";
  const char* name = sig == SIGABRT   ? " (abort)\n"
                     : sig == SIGSEGV ? " (segmentation fault)\n"
                     : sig == SIGBUS  ? " (bus error)\n"
                     : sig == SIGFPE  ? " (arithmetic fault)\n"
                                      : " (illegal instruction / trap)\n";
  if (write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1) < 0) _exit(3);
  if (write(STDERR_FILENO, current_input, strlen(current_input)) < 0) _exit(3);
  if (write(STDERR_FILENO, name, strlen(name)) < 0) _exit(3);
  signal(sig, SIG_DFL);
  raise(sig);
}

bool Collect(const std::filesystem::path& arg, std::vector<std::filesystem::path>& out) {
  std::error_code ec;
  if (std::filesystem::is_directory(arg, ec)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(arg, ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (ec) {
      std::fprintf(stderr, "replay: cannot list %s: %s\n", arg.c_str(), ec.message().c_str());
      return false;
    }
    std::sort(files.begin(), files.end());
    out.insert(out.end(), files.begin(), files.end());
    return true;
  }
  if (std::filesystem::is_regular_file(arg, ec)) {
    out.push_back(arg);
    return true;
  }
  std::fprintf(stderr, "replay: no such file or directory: %s\n", arg.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!Collect(argv[i], inputs)) return 2;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs found\n");
    return 2;
  }
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) signal(sig, ReportFatal);

  for (const auto& path : inputs) {
    std::snprintf(current_input, sizeof current_input, "%s", path.c_str());
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 2;
    }
    // An exact-size heap copy, so reads past the end land outside the block.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    try {
      LLVMFuzzerTestOneInput(data.data(), data.size());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "replay: input failed: %s (exception: %s)\n", path.c_str(), e.what());
      return 1;
    } catch (...) {
      std::fprintf(stderr, "replay: input failed: %s (exception)\n", path.c_str());
      return 1;
    }
  }
  std::printf("replay: %zu inputs passed\n", inputs.size());
  return 0;
}
