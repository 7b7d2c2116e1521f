#pragma once

// The crash-report record, the event handed to a sink, and the allowlist of
// what may be reported at all.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::agentkit::diagnostics {

// Crash-report projects: one for the back end and one for the web user
// interface of each application role.
inline constexpr std::string_view kServerBackend = "server-backend";
inline constexpr std::string_view kServerWeb = "server-web";
inline constexpr std::string_view kDesktopBackend = "desktop-backend";
inline constexpr std::string_view kDesktopWeb = "desktop-web";
inline constexpr std::string_view kPortalBackend = "portal-backend";
inline constexpr std::string_view kPortalWeb = "portal-web";

struct Projects {
  std::string backend;
  std::string web;
};
// The projects of a role ("server", "desktop", "portal"); none for any other.
std::optional<Projects> ProjectsOf(std::string_view role);
// Whether the text names one of the six projects.
bool KnownProject(std::string_view project);

struct Frame {
  std::string function;
  std::string filename;
  std::int64_t lineno = 0;
  std::int64_t colno = 0;

  friend bool operator==(const Frame&, const Frame&) = default;
  static const jsonx::Fields<Frame>& JsonFields();
};

struct Exception {
  std::string type;
  std::string value;
  // Outermost call first, innermost last.
  std::vector<Frame> frames;

  friend bool operator==(const Exception&, const Exception&) = default;
  static const jsonx::Fields<Exception>& JsonFields();
};

struct Details {
  std::string message;
  // The failure and its causes; the last entry is the main one.
  std::vector<Exception> exceptions;
  std::string code;
  std::int64_t status = 0;

  friend bool operator==(const Details&, const Details&) = default;
  static const jsonx::Fields<Details>& JsonFields();
};

struct Tags {
  std::string project;
  std::string source;
  std::string category;

  friend bool operator==(const Tags&, const Tags&) = default;
};

struct Event {
  std::string platform;
  std::string level;
  Tags tags;
  std::array<std::string, 3> fingerprint;
  std::optional<Details> details;
};

// Where prepared reports go. Safe for use from any number of threads.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual errs::Result<void> CaptureEvent(const Event& event) = 0;
  // Lets go of what the sink holds, sending what it queued first; later
  // reports are dropped. Every sink answers it, so that the runtime's Close
  // reaches each one.
  virtual void Close() = 0;
};

// The crash-report service's platform names of the back end and of the web
// user interface.
inline constexpr std::string_view kBackendPlatform = "native";
inline constexpr std::string_view kWebPlatform = "javascript";

// The platform of an event that may be reported under that project, source
// and category; none when the allowlist refuses it.
std::optional<std::string_view> AllowedPlatform(std::string_view project, std::string_view source,
                                                std::string_view category);

}  // namespace kalvento::agentkit::diagnostics
