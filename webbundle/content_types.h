#pragma once

// Content types of the files of the embedded web bundle, by file extension.

#include <map>
#include <string>
#include <string_view>

namespace kalvento::webbundle {

// Lower-case extensions with their dot (".js") to the Content-Type sent for
// them.
const std::map<std::string, std::string, std::less<>>& ContentTypes();

// The Content-Type for a file name or path: its extension (from the last "."
// of the last path element) looked up case-insensitively, else
// "application/octet-stream".
std::string_view ContentTypeOf(std::string_view file_name);

}  // namespace kalvento::webbundle
