#include "internal/platform/pg/connect_error.h"

#include <algorithm>
#include <string>
#include <vector>

#include "internal/platform/pg/server_error.h"

namespace kalvento::pg {
namespace {

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool IsSQLState(std::string_view s) {
  if (s.size() != 5) return false;
  for (char ch : s) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z'))) return false;
  }
  return true;
}

// A line holding "<prefix>SEVERITY:  CCCCC: message", split into its parts.
struct Head {
  std::string_view prefix, severity, sqlstate, message;
};

bool ParseHead(std::string_view line, Head& head) {
  // libpq's own prefix ("connection to server at ... failed: ") holds no
  // such field, while the message might: the first well-formed one is it.
  for (std::size_t at = line.find(":  "); at != std::string_view::npos;
       at = line.find(":  ", at + 1)) {
    std::string_view rest = line.substr(at + 3);
    if (rest.size() < 7 || !IsSQLState(rest.substr(0, 5)) || rest.substr(5, 2) != ": ") continue;
    std::size_t sev_begin = line.rfind(' ', at);
    sev_begin = sev_begin == std::string_view::npos ? 0 : sev_begin + 1;
    if (sev_begin == at) continue;
    head.prefix = line.substr(0, sev_begin);
    head.severity = line.substr(sev_begin, at - sev_begin);
    head.sqlstate = rest.substr(0, 5);
    head.message = rest.substr(7);
    return true;
  }
  return false;
}

std::string_view Field(std::string_view line, std::string_view label) {
  if (line.substr(0, label.size()) != label) return {};
  return line.substr(label.size());
}

}  // namespace

errs::Error ConnectError(std::string_view libpq_message) {
  std::vector<std::string_view> lines = Lines(libpq_message);
  // The last line that carries a server message.
  std::size_t head_line = lines.size();
  Head head;
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (ParseHead(lines[i], head)) {
      head_line = i;
      break;
    }
  }

  std::string before;  // earlier lines, without libpq's source locations
  for (std::size_t i = 0; i < std::min(head_line, lines.size()); ++i) {
    if (!Field(lines[i], "LOCATION:  ").empty()) continue;
    before += lines[i];
    before += '\n';
  }
  if (head_line == lines.size()) {
    while (!before.empty() && (before.back() == '\n' || before.back() == ' ')) before.pop_back();
    if (before.empty()) before = "unknown failure";
    return errs::Errorf("pg: connect: %s", before);
  }

  ServerError::Fields fields;
  fields.severity = head.severity;
  fields.sqlstate = head.sqlstate;
  fields.message = head.message;
  for (std::size_t i = head_line + 1; i < lines.size(); ++i) {
    if (auto v = Field(lines[i], "DETAIL:  "); !v.empty()) fields.detail = v;
    if (auto v = Field(lines[i], "HINT:  "); !v.empty()) fields.hint = v;
  }
  before += head.prefix;
  return errs::Errorf("pg: connect: %s%w", before, MakeServerError(std::move(fields)));
}

}  // namespace kalvento::pg
