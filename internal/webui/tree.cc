/*
 * Keeps files as a flat vector of name and data views, sorted so that a folder's files stand
 * together. Each factory goes through the constructor, which sorts and removes duplicates; lookups
 * then rely on that order. The views own nothing: owner_ holds the bytes alive, or is null when
 * they are static.
 */
#include "internal/webui/tree.h"

#include <algorithm>
#include <utility>

namespace kalvento::webui {
namespace {

// Orders names element by element, so a folder's files stay together and
// the folder sorts by its own name among its siblings.
bool WalkBefore(std::string_view a, std::string_view b) {
  for (;;) {
    const std::size_t ea = a.find('/');
    const std::size_t eb = b.find('/');
    const std::string_view head_a = a.substr(0, ea);
    const std::string_view head_b = b.substr(0, eb);
    if (head_a != head_b) return head_a < head_b;
    if (ea == std::string_view::npos || eb == std::string_view::npos) {
      // The shorter path goes first: "a" before "a/b". Equal names give false both ways, as a
      // strict ordering for the sort and the search requires.
      return ea == std::string_view::npos && eb != std::string_view::npos;
    }
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

std::vector<File> Ordered(std::vector<File> files) {
  // Stability keeps equal names in input order, and sorting makes them adjacent, so unique drops
  // the later ones.
  std::stable_sort(files.begin(), files.end(),
                   [](const File& a, const File& b) { return WalkBefore(a.name, b.name); });
  files.erase(std::unique(files.begin(), files.end(),
                          [](const File& a, const File& b) { return a.name == b.name; }),
              files.end());
  return files;
}

}  // namespace

Tree::Tree(std::vector<File> files, std::shared_ptr<const void> owner)
    : files_(Ordered(std::move(files))), owner_(std::move(owner)) {}

std::shared_ptr<const Tree> Tree::FromStatic(std::span<const File> files) {
  return std::shared_ptr<const Tree>(
      new Tree(std::vector<File>(files.begin(), files.end()), nullptr));
}

std::shared_ptr<const Tree> Tree::FromFiles(std::map<std::string, std::string> files) {
  auto owned = std::make_shared<const std::map<std::string, std::string>>(std::move(files));
  std::vector<File> views;
  views.reserve(owned->size());
  // The views point into the map's strings, so the map must be in its final place before this loop
  // and is handed on as owner below.
  for (const auto& [name, data] : *owned) views.push_back({name, data});
  return std::shared_ptr<const Tree>(new Tree(std::move(views), owned));
}

std::shared_ptr<const Tree> Tree::Sub(std::string_view folder) const {
  // The slash keeps "distant/x" out of "dist". A folder without files gives an empty tree, not
  // null.
  const std::string prefix = std::string(folder) + "/";
  std::vector<File> inside;
  for (const File& f : files_) {
    if (f.name.starts_with(prefix)) inside.push_back({f.name.substr(prefix.size()), f.data});
  }
  // The views point into the owner's bytes, so the sub-tree shares it.
  return std::shared_ptr<const Tree>(new Tree(std::move(inside), owner_));
}

bool Tree::ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (;;) {
    const std::size_t slash = name.find('/');
    const std::string_view element = name.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    // After a trailing slash, as in "assets/", nothing is left, so the next round meets an empty
    // element and refuses the name.
    name.remove_prefix(slash + 1);
  }
}

errs::Result<std::string_view> Tree::ReadFile(std::string_view name) const {
  if (!ValidName(name)) return errs::Fail(kErrInvalidName);
  // The search must use the order of the sort; plain byte order could miss existing files. It may
  // stop at a later name, hence the equality check.
  const auto it =
      std::lower_bound(files_.begin(), files_.end(), name,
                       [](const File& f, std::string_view n) { return WalkBefore(f.name, n); });
  if (it != files_.end() && it->name == name) return it->data;
  if (IsDir(name)) return errs::Fail(kErrIsDir);
  return errs::Fail(kErrNotExist);
}

bool Tree::IsDir(std::string_view name) const {
  if (!ValidName(name)) return false;
  // Folders have no entries of their own, so one exists only while some file's name runs through
  // it.
  const std::string prefix = std::string(name) + "/";
  return std::any_of(files_.begin(), files_.end(),
                     [&](const File& f) { return f.name.starts_with(prefix); });
}

void Tree::Walk(const std::function<void(const File&)>& visit) const {
  for (const File& f : files_) visit(f);
}

}  // namespace kalvento::webui
