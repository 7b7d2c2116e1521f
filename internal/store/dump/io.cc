#include "internal/store/dump/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kalvento::store::dump {

namespace {

errs::Error SystemFault(std::string_view op, int err) {
  return errs::Errorf("%s: %s", op, std::strerror(err));
}

}  // namespace

errs::Result<void> StreamOutput::Write(std::string_view bytes) {
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out_) return errs::Fail(errs::New("write: the output stream failed"));
  return {};
}

errs::Result<std::size_t> StreamInput::Read(std::span<char> buffer) {
  if (buffer.empty()) return std::size_t{0};
  in_.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  const auto got = static_cast<std::size_t>(in_.gcount());
  if (in_.bad()) return errs::Fail(errs::New("read: the input stream failed"));
  return got;
}

errs::Result<void> StreamInput::Rewind() {
  in_.clear();
  in_.seekg(0, std::ios::beg);
  if (!in_) {
    in_.clear();
    return errs::Fail(errs::New("seek: the input stream cannot be repositioned"));
  }
  return {};
}

errs::Result<void> FdOutput::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::Fail(SystemFault("write", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

errs::Result<std::size_t> FdInput::Read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return errs::Fail(SystemFault("read", errno));
  }
}

errs::Result<void> FdInput::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) return errs::Fail(SystemFault("seek", errno));
  return {};
}

}  // namespace kalvento::store::dump
