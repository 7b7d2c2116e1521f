#pragma once

// What the backup tests do to a dump as someone who can write the file but
// has not the installation's key: lines edited, and the trailer's counts
// and digest computed again.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::nativebackups::fixtures {

// The lines of a dump, without their line feeds.
inline std::vector<std::string> Lines(const std::string& dump) {
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value of a member in one line, as written.
inline std::string Member(const std::string& line, const std::string& key) {
  const std::size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  const std::size_t begin = at + key.size() + 3;
  const std::size_t end =
      line[begin] == '"' ? line.find('"', begin + 1) + 1 : line.find_first_of(",}", begin);
  return line.substr(begin, end - begin);
}

// Whether a trailer written again keeps the mac it had.
enum class Mac { kKept, kRemoved };

// What someone without the key can make of the dump's lines: the rows as
// edited, and a trailer whose counts and digest are those of the edited
// rows; its key ids stay as they were, and its mac (if any) unless removed.
inline std::string Retrailed(const std::vector<std::string>& lines, Mac kept = Mac::kKept) {
  std::string body;
  std::int64_t docs = 0, idx = 0, jrn = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    body += lines[i] + "\n";
    docs += lines[i].starts_with(R"({"t":"doc")");
    idx += lines[i].starts_with(R"({"t":"idx")");
    jrn += lines[i].starts_with(R"({"t":"jrn")");
  }
  const std::string& end = lines.back();
  const std::string keys =
      end.substr(end.find("\"keyIds\":") + 9,
                 end.find(']', end.find("\"keyIds\":")) - (end.find("\"keyIds\":") + 9) + 1);
  const std::string mac = kept == Mac::kKept ? Member(end, "mac") : "";
  return body + R"({"t":"end","documents":)" + std::to_string(docs) + R"(,"indexes":)" +
         std::to_string(idx) + R"(,"journal":)" + std::to_string(jrn) + R"(,"keyIds":)" + keys +
         R"(,"digest":")" + encoding::EncodeHex(ossl::SHA256(body)) + "\"" +
         (mac.empty() ? "" : R"(,"mac":)" + mac) + "}\n";
}

// The index of the first line that starts with the prefix.
inline std::size_t Find(const std::vector<std::string>& lines, std::string_view prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return i;
  }
  ADD_FAILURE() << "no line " << prefix;
  return 0;
}

// The line with the member's value exchanged.
inline std::string WithMember(std::string line, const std::string& key, const std::string& value) {
  const std::string old = Member(line, key);
  const std::size_t at = line.find("\"" + key + "\":" + old);
  return line.replace(at + key.size() + 3, old.size(), value);
}

// Two lines' values of one member exchanged.
inline void Exchange(std::vector<std::string>& lines, std::size_t a, std::size_t b,
                     const std::string& key) {
  const std::string first = Member(lines[a], key);
  lines[a] = WithMember(lines[a], key, Member(lines[b], key));
  lines[b] = WithMember(lines[b], key, first);
}

}  // namespace kalvento::nativebackups::fixtures
