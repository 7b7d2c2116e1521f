#pragma once

// A recorder that names every optional capability, each a distinct object
// of its own, so that a test can tell which writer a capability reached.

#include <chrono>
#include <memory>
#include <string_view>

#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpx::httpxtest {

class CapableWriter : public httpx::ResponseRecorder {
 public:
  httpx::WriterCapabilities Capabilities() override {
    return {.flusher = this,
            .hijacker = &hijacker,
            .finisher = &finisher,
            .deadlines = &deadlines,
            .error_codes = &error_codes,
            .answered_in_place = &answered_in_place,
            .cancellations = &cancellations,
            .note_taker = this};
  }

  struct : httpx::Hijacker {
    errs::Result<std::unique_ptr<httpx::Conn>> Hijack() override {
      return errs::Fail(httpx::kErrHijacked);
    }
  } hijacker;
  struct : httpx::Finisher {
    void FinishNow() override { ++finished; }
    int finished = 0;
  } finisher;
  struct : httpx::DeadlineSetter {
    errs::Result<void> SetWriteDeadline(std::chrono::steady_clock::time_point) override {
      return {};
    }
    errs::Result<void> SetReadDeadline(std::chrono::steady_clock::time_point) override {
      return {};
    }
  } deadlines;
  struct : httpx::ErrorCodeNoter {
    void NoteErrorCode(std::string_view) override {}
  } error_codes;
  struct : httpx::AnsweredInPlace {
    bool AnsweredWithoutHandler() const override { return false; }
  } answered_in_place;
  struct : httpx::CancellationNoter {
    void NoteRequestCancellation() override { ++canceled; }
    int canceled = 0;
  } cancellations;
};

}  // namespace kalvento::httpx::httpxtest
