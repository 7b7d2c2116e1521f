#pragma once

// The byte streams a dump is written to and read from. Export and restore
// do their own buffering in 64 KiB blocks, so these need none; they neither
// close nor sync what they are given: that stays with the caller.

#include <cstddef>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::store::dump {

class Output {
 public:
  virtual ~Output() = default;
  // Writes all of bytes or fails.
  virtual errs::Result<void> Write(std::string_view bytes) = 0;
};

class Input {
 public:
  virtual ~Input() = default;
  // Reads up to buffer.size() bytes; 0 only at the end of the input.
  virtual errs::Result<std::size_t> Read(std::span<char> buffer) = 0;
  // Returns to the first byte, for a second pass. An input that cannot be
  // repositioned fails.
  virtual errs::Result<void> Rewind() = 0;
};

// An output over a std::ostream, which it does not own.
class StreamOutput : public Output {
 public:
  explicit StreamOutput(std::ostream& out) : out_(out) {}
  errs::Result<void> Write(std::string_view bytes) override;

 private:
  std::ostream& out_;
};

// An input over a std::istream, which it does not own.
class StreamInput : public Input {
 public:
  explicit StreamInput(std::istream& in) : in_(in) {}
  errs::Result<std::size_t> Read(std::span<char> buffer) override;
  errs::Result<void> Rewind() override;

 private:
  std::istream& in_;
};

// An output over an open file descriptor, which it does not own.
class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  errs::Result<void> Write(std::string_view bytes) override;

 private:
  int fd_;
};

// An input over an open file descriptor, which it does not own. Rewind seeks
// to offset 0 and fails on a pipe or socket.
class FdInput : public Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  errs::Result<std::size_t> Read(std::span<char> buffer) override;
  errs::Result<void> Rewind() override;

 private:
  int fd_;
};

}  // namespace kalvento::store::dump
