#pragma once

// A read-only tree of files held in memory: the built web application (or a
// fixture of it). Names are "/"-separated paths without a leading "/"
// ("assets/index-BmSvCg4Y.js"); folders exist only as the prefixes of file
// names. Any number of threads may read one tree at once.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::webui {

// No file of that name.
inline const errs::Error kErrNotExist = errs::New("file does not exist");
// The name is a folder.
inline const errs::Error kErrIsDir = errs::New("is a directory");
// The name has an empty, "." or ".." element, or a leading or trailing "/".
inline const errs::Error kErrInvalidName = errs::New("invalid argument");

// One file: its name and bytes, viewed.
struct File {
  std::string_view name;
  std::string_view data;
};

class Tree {
 public:
  // A tree over files whose bytes live for the life of the process (the
  // embedded table). Duplicate names keep the first.
  static std::shared_ptr<const Tree> FromStatic(std::span<const File> files);
  // A tree owning copies of the given files (fixtures, tests).
  static std::shared_ptr<const Tree> FromFiles(std::map<std::string, std::string> files);

  // The tree of the files under `folder` ("dist"), names relative to it; it
  // shares this tree's bytes.
  std::shared_ptr<const Tree> Sub(std::string_view folder) const;

  // The whole bytes of a file; kErrInvalidName, kErrIsDir or kErrNotExist.
  errs::Result<std::string_view> ReadFile(std::string_view name) const;
  // Whether the name is a folder (the root "" is not asked for).
  bool IsDir(std::string_view name) const;

  // Every file in lexical order of names with folders entered where they
  // stand among their siblings ("a/b" before "a-c", because "a" < "a-c").
  void Walk(const std::function<void(const File&)>& visit) const;

  // Whether `name` is a valid file-tree name (see kErrInvalidName).
  static bool ValidName(std::string_view name);

 private:
  Tree(std::vector<File> files, std::shared_ptr<const void> owner);

  std::vector<File> files_;  // in walk order
  std::shared_ptr<const void> owner_;
};

}  // namespace kalvento::webui
