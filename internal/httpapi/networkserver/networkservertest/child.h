#pragma once

// A test program run as a child process that speaks the line protocol: its
// standard input and output are pipes, its standard error goes to a file
// the test shows when a step fails. Dropped, it is told to quit, then
// killed when it does not end within a few seconds.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/httpapi/networkserver/networkservertest/lines.h"

namespace kalvento::httpapi::networkserver::networkservertest {

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, std::string log)
      : log_(std::move(log)) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) ::dup2(err, 2);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    if (pid_ <= 0) return;
    Send(R"({"step":"quit"})");
    ::close(to_);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ::close(from_);
        return;
      }
      ::usleep(50'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(from_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_, text.data(), text.size()) < 0) return;
  }

  // The next answer line, or a null value after the time limit.
  Value Read(std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        auto parsed = jsonx::Parse(line);
        return parsed ? *parsed : Value::String(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Value();
      pollfd fd{from_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return Value();
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Sends the step and reads its answer.
  Value Ask(const Value& step, std::chrono::seconds limit = std::chrono::seconds(90)) {
    Send(*jsonx::Encode(step));
    return Read(limit);
  }

  // What the program wrote to standard error.
  std::string Log() const {
    std::ifstream file(log_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

// A step: {"step": name} and the members.
inline Value StepOf(std::string_view name,
                    std::initializer_list<std::pair<std::string, Value>> members = {}) {
  Value v = Value::MakeObject();
  v.Add("step", Str(name));
  for (const auto& [n, value] : members) v.Add(n, value);
  return v;
}

}  // namespace kalvento::httpapi::networkserver::networkservertest
