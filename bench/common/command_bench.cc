// Two shell commands against each other through the comparison frame
// (compare.h), for what only a whole program shows: a server's start on
// its data to the first answered request against nginx's, say. Each
// operation is one run of the command; it must exit 0.
//
//   command_bench --name CASE --ours NAME=COMMAND --peer NAME=COMMAND
//                 [--program PROGRAM] [--peer-place TEXT]

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/common/compare.h"

namespace {

using kalvento::bench::Side;

// "name=command" split at the first '='.
bool SideOf(std::string_view text, Side& side) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  side.name = std::string(text.substr(0, eq));
  side.op = [command = std::string(text.substr(eq + 1))]() -> std::string {
    const int status = std::system(command.c_str());
    if (status == -1) return "the shell could not be started";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
             " of: " + command;
    }
    return "";
  };
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kalvento::bench::Options options;
  options.program = "command_bench";
  options.batch = 1;
  options.min_pairs = 1;
  options.warmup_pairs = 1;
  Side ours, peer;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string_view value = argv[i + 1];
    if (flag == "--name") {
      options.name = std::string(value);
    } else if (flag == "--program") {
      options.program = std::string(value);
    } else if (flag == "--peer-place") {
      options.peer_place = std::string(value);
    } else if (flag == "--ours") {
      if (!SideOf(value, ours)) return 2;
    } else if (flag == "--peer") {
      if (!SideOf(value, peer)) return 2;
    } else {
      std::fprintf(stderr, "command_bench: unknown flag %.*s\n", static_cast<int>(flag.size()),
                   flag.data());
      return 2;
    }
  }
  if (options.name.empty() || !ours.op || !peer.op) {
    std::fprintf(stderr,
                 "usage: command_bench --name CASE --ours NAME=COMMAND --peer NAME=COMMAND\n");
    return 2;
  }
  // The commands pin what they start themselves.
  options.cores.client = kalvento::bench::AllowedCores();
  options.cores.peer = options.cores.client;
  const kalvento::bench::Figures f = kalvento::bench::Compare(options, ours, peer);
  if (!f.ok) {
    std::fprintf(stderr, "command_bench: %s\n", f.error.c_str());
    return 1;
  }
  return 0;
}
