#pragma once

// Importance of a log record. Levels are plain integers so that values between
// the named ones stay usable: a handler set to Warn lets through Warn, Error and
// anything above, and Level(2) is printed as "INFO+2".

#include <compare>
#include <string>

namespace kalvento::logx {

class Level {
 public:
  static const Level kDebug;
  static const Level kInfo;
  static const Level kWarn;
  static const Level kError;

  constexpr Level() = default;
  constexpr explicit Level(int value) : value_(value) {}

  constexpr int value() const { return value_; }
  // "DEBUG", "INFO", "WARN", "ERROR"; a level between or beyond them is named
  // after the nearest named level below it with the difference: "INFO+2",
  // "DEBUG-2", "ERROR+4".
  std::string String() const;

  friend constexpr auto operator<=>(Level, Level) = default;

 private:
  int value_ = 0;
};

inline constexpr Level Level::kDebug{-4};
inline constexpr Level Level::kInfo{0};
inline constexpr Level Level::kWarn{4};
inline constexpr Level Level::kError{8};

}  // namespace kalvento::logx
