"""What the tree's checks share: which files and folders are test support,
and the link graph the CMake files declare.

Tests are recognised by one convention only. A test source is named
*_test.cc; test support is named *_test_support.h or *_test_support.cc, or
sits in a folder named after its parent folder plus "test"
(internal/store/storetest, app/apptest), or below one. A word inside a name
(a folder "latest", a file "fixture.h") makes nothing a test. A library
whose folder is test support is test support too: only tests, test support
and the test programs may link it.

The link graph is read from the CMakeLists.txt files, so it is there on a
fresh clone before any build: every kv_component() call (a library named
after its folder, with DEPS and PRIVATE_DEPS, and a test binary with
TEST_DEPS), every add_library() and add_executable() with literal names,
and every target_link_libraries() of them. Branches of if() are all read, so
a link that only some configurations make is checked as well.
"""

import os
import re

TEST_SUPPORT_NAMES = ("_test_support.h", "_test_support.cc")
TEST_NAME = "_test.cc"
# Folders that hold no sources of the project.
SKIPPED = (".git", "node_modules")


def is_test_support_dir(directory):
    """A folder named <parent>test, or one below it."""
    parts = [p for p in directory.replace(os.sep, "/").split("/") if p]
    return any(parts[i] == parts[i - 1] + "test" for i in range(1, len(parts)))


def is_test_support(path):
    """A file named *_test_support.h/.cc, or inside a <parent>test folder."""
    path = path.replace(os.sep, "/")
    if os.path.basename(path).endswith(TEST_SUPPORT_NAMES):
        return True
    return is_test_support_dir(os.path.dirname(path))


def is_test(path):
    """Tests and test support, which may cross the layers."""
    return os.path.basename(path).endswith(TEST_NAME) or is_test_support(path)


def walk(root, keep):
    """Repository paths below root that keep() accepts, sorted; build folders
    (build, build-*) at the top are skipped."""
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames
                             if d not in SKIPPED and not (dirpath == root and d.startswith("build")))
        for f in sorted(filenames):
            if keep(f):
                yield os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/")


# --- The link graph -------------------------------------------------------

class Target:
    """One target of the build: a library, a program or a test binary."""

    def __init__(self, name, directory, kind, where):
        self.name = name
        self.directory = directory  # repository path of its CMakeLists.txt's folder
        self.kind = kind  # "library", "program" or "test"
        self.where = where  # "path:line" of its definition
        self.links = []  # (target name, "path:line")
        # Link arguments that are variable references (${X}): their value is
        # not in the file, so the layering check cannot hold it to the table.
        self.variables = []  # (argument as written, "path:line")

    def __repr__(self):
        return "Target(%s, %s, %s)" % (self.name, self.directory, self.kind)


def component_name(directory):
    """kv_component's library name for a folder ("internal/platform/errs" ->
    kv_platform_errs, "app/wiring" -> kv_app_wiring)."""
    rel = directory[len("internal/"):] if directory.startswith("internal/") else directory
    return "kv_" + rel.replace("/", "_")


_TOKEN = re.compile(r'#\[(=*)\[.*?\]\1\]|#[^\n]*|"(?:[^"\\]|\\.)*"|\[(=*)\[.*?\]\2\]|[()]|[^\s()#"]+',
                    re.S)


def commands(text):
    """The commands of a CMake file: (name, [arguments], line). Comments are
    dropped; quoted arguments keep their quotes, so they never read as
    target names."""
    out = []
    tokens = [(m.group(0), text.count("\n", 0, m.start()) + 1) for m in _TOKEN.finditer(text)]
    i = 0
    while i < len(tokens):
        word, line = tokens[i]
        if word.startswith("#"):
            i += 1
            continue
        if i + 1 < len(tokens) and tokens[i + 1][0] == "(" and re.match(r"^[A-Za-z_]\w*$", word):
            depth, args, j = 1, [], i + 2
            while j < len(tokens) and depth:
                tok = tokens[j][0]
                if tok == "(":
                    depth += 1
                elif tok == ")":
                    depth -= 1
                elif not tok.startswith("#"):
                    args.append(tok)
                j += 1
            out.append((word.lower(), args, line))
            i = j
        else:
            i += 1
    return out


_LITERAL = re.compile(r"^[A-Za-z_][\w.+:-]*$")
_LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE",
                  "LINK_INTERFACE_LIBRARIES", "debug", "optimized", "general"}
_COMPONENT_KEYWORDS = {"NO_UNITY", "LABEL", "DEPS", "PRIVATE_DEPS", "TEST_DEPS", "PCH_HEADERS"}
_VARIABLE = re.compile(r"\$\{")


def read_targets(files):
    """The targets that CMake files declare: {name: Target}.

    files maps a CMakeLists.txt's repository path to its text. A test binary
    of a component is named <library>_test; an executable is a test binary
    when its name ends in _test or its folder is test support, a program
    otherwise."""
    targets = {}
    pending = []  # (target name, deps, where): target_link_libraries calls
    for path in sorted(files):
        directory = os.path.dirname(path)
        for name, args, line in commands(files[path]):
            where = "%s:%d" % (path, line)
            if name == "kv_component":
                lists, key = {}, None
                for a in args:
                    if a in _COMPONENT_KEYWORDS:
                        key = a
                        lists.setdefault(key, [])
                    elif key:
                        lists[key].append(a)
                lib = component_name(directory)
                target = targets.setdefault(lib, Target(lib, directory, "library", where))
                product = lists.get("DEPS", []) + lists.get("PRIVATE_DEPS", [])
                target.links += [(d, where) for d in product if _LITERAL.match(d)]
                target.variables += [(d, where) for d in product if _VARIABLE.search(d)]
                test = Target(lib + "_test", directory, "test", where)
                test.links = [(lib, where)] + [(d, where) for d in lists.get("TEST_DEPS", [])
                                                if _LITERAL.match(d)]
                test.variables = [(d, where) for d in lists.get("TEST_DEPS", []) if _VARIABLE.search(d)]
                targets[test.name] = test
            elif name in ("add_library", "add_executable") and args and _LITERAL.match(args[0]):
                if len(args) > 1 and args[1] in ("ALIAS", "IMPORTED"):
                    continue
                kind = "library" if name == "add_library" else (
                    "test" if args[0].endswith("_test") or is_test_support_dir(directory) else "program")
                targets.setdefault(args[0], Target(args[0], directory, kind, where))
            elif name == "target_link_libraries" and args and _LITERAL.match(args[0]):
                pending.append((args[0], [a for a in args[1:] if a not in _LINK_KEYWORDS
                                          and _LITERAL.match(a)],
                                [a for a in args[1:] if _VARIABLE.search(a)], where))
    for name, deps, variables, where in pending:
        if name in targets:
            targets[name].links += [(d, where) for d in deps]
            targets[name].variables += [(v, where) for v in variables]
    return targets


def cmake_files(root):
    """Every CMakeLists.txt of the tree: {repository path: text}."""
    files = {}
    for path in walk(root, lambda f: f == "CMakeLists.txt"):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            files[path] = f.read()
    return files
