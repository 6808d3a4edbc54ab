"""Checks the concrete claims of README.md and docs/*.md against the repository and a build's tests.

Usage: check_claims.py CTEST BUILD_DIR

What is checked, in the inline code (`...`) and code blocks of each page (in a block that shows
a shell session, only its "$ " lines; a code line's "  # comment" is prose). A code line is
split into words as the shell splits it (quotes taken off), and into commands at |, ;, && and
the like; a quoted word with blanks is a command of its own too.

- Repository paths. A word is one when it contains "/" or ends in a source suffix (.cpp, .h,
  .py, .sh, .md, .txt, .json, .supp, .map, .dict, .cmake). Not repository paths: build
  outputs (build/...), a program in the current folder (./pan), absolute paths (the
  system's or a device's), words with $, ... or a colon (a variable, an elision, a URL or
  log tag), and the value of a VAR=value. A path holds when some file or folder of the
  repository (build/ and .git/ aside) ends with it, whole components: a path from the root,
  or a name within a folder the text has named (the program's sources by their names
  alone). Upper-case words (test_FILE.py), <...>, * and ? stand for any part, and the word
  must then match some path. Every relative link [text](target#anchor) names a page that
  exists, and for the anchor a heading of it.
- Options of the repository's scripts. Each -x or --name after a .py or .sh script of the
  repository in a command (a [--name] too) must be one the script takes: in Python, a whole
  string literal "--name" of the script or of a module of its folder that it imports, a
  package's every module (the end-to-end files' options are their harness package's); in a
  shell script, a case pattern (--name) or -x | --name)) or a whole quoted "--name". A
  placeholder script (test_FILE.py) must take it in each file it stands for.
- Test names. Known are this build's tests (CTEST --show-only=json-v1), the memcheck. and
  libraries. copies of its end-to-end tests (the other workflows' reruns of them), and every
  name an add_test(NAME ...) of the CMake sources spells out, with ${...} standing for any
  part (fuzz.${target}.run: fuzz.*.run) but for names that begin with one. A `ctest -R REGEX`
  (or a -R REGEX alone) must match a known name; with an end-to-end file in its command,
  --only Class.method must be a test of it and --row NAME name a row of it (a ("NAME", ...
  tuple); a backticked name (no file name) whose first part is that of a known test (unit.,
  e2e., lint., ...) must be one, <...> and * in it standing for any part; a backticked
  Class.test_method or Suite.Test must end a known name.
- Labels. Known are this build's, every LABELS word and end-to-end label argument of the
  CMake sources, and the labels the workflow presets select. A `ctest -L LABEL` and each word
  of a list of labels ("Labels select groups:", "by label:") must be known, and every known
  label must be in the list that "Labels select groups:" opens. A list after "by label:"
  must hold every label of this build's tests where its line names no other build (in the
  clang build, a ctest --test-dir build/host line's list is only checked for known labels).
- Size. No page is over MAX_LINES lines, nor has a line over MAX_LINE_LENGTH characters.
- Workflows. A cmake --workflow --preset NAME names one of CMakePresets.json's workflow
  presets (cmake --preset, cmake --build --preset and ctest --preset its configure, build and
  test presets); each word after scripts/test.sh that is no option is one of its workflows.
  That list is the workflow presets' own, and each workflow preset has its row in
  docs/builds.md.
- No counts of tests ("62 tests", "34 failing tests"): the next test makes them false.
- Variables. Every FBSHOT_* word (a -DFBSHOT_* too), and every NAME of a NAME=value, is read
  by the repository's code, scripts or CMake files: getenv("NAME") in C and C++;
  os.environ.get, os.getenv, os.environ[...] not assigned to, or "NAME" in os.environ in
  Python; $NAME or ${NAME in a shell script or a CMake file; $ENV{NAME}, or NAME in an if()
  or elseif() line of a CMake file. Setting a variable (a test's env["NAME"] = ..., a test
  property's NAME=value) reads nothing. CMake's, CTest's and ndk-build's own variables
  (TOOL_VARIABLES) are the tools', not the repository's.

- Names in code spans. A function or variable name (`out_signal_line`, `cli_active()`: a
  word with an underscore inside, that starts with a lower-case letter or an underscore) must
  be a whole word of the repository's files (the docs pages, build/ and .git/ aside); followed
  by its file in parentheses (`sigusr1_handler` (`console_signal.cpp`)), of that file. An
  upper-case name with an underscore (`CTEST_PARALLEL_LEVEL`) must be a variable that the
  repository reads (as above), one of CMake's own (cmake --help-variable-list, <LANG> and the
  like standing for any part) or a whole word of the repository's files. A `Name.attribute`
  that is no test's name, where Name is a Python module of the repository (expected.py, or a
  package harness/), must be defined or imported at that module's top level; where Name is a
  class of the repository's Python, defined in its body or set on self in its methods.
- Build outputs. A path build/NAME/... names the folder of a build: a configure preset's
  binaryDir, one that a file of the repository names (scripts' build/bench), or a folder that
  the page's own commands make (cmake -B build/NAME, a VAR=build/NAME/..., under which the
  path goes on). Its path within must exist in that folder; where it does not (the build
  is not there, or makes it when its tests run), each of its parts must be a path component
  that a file of the repository writes after a "/" (${CMAKE_BINARY_DIR}/coverage-html), or
  a file's name or stem; under a folder that the page's command hands a tool, which lays it
  out, a whole word of the repository's files (armeabi-v7a). A command run with source (the
  platform tree's build/envsetup.sh) is not the repository's.

Not seen: counts in words ("sixty tests") or of other things ("fails 42 of them"); a misspelt
upper-case part of a path, which is taken for a placeholder; an option of a tool that is not
the repository's (ctest, cmake), or one named in prose away from its script; a string literal
that a script hands to another tool (clang_tidy.py's "--quiet"), which counts as an option it
takes; a variable read through a name made at run time, or in one language inside another's
file (the Python in scripts/test.sh), or one whose read was kept but whose use was not;
whether a variable is read by the part of the code that the page says; a name in a code span
without an underscore (`poll`) or with a scope (`SensorHal::stop`); a name that the
repository's files hold only in a comment or a string.

Each wrong claim is printed as FILE:LINE: what it claims, and why it does not hold; the
status is then 1.
"""
import ast
import fnmatch
import functools
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "device"))
from check_android_mk import NDK_COMMAND, READINGS  # from the device check's folder, put on the path
SUFFIXES = (".cpp", ".h", ".py", ".sh", ".md", ".txt", ".json", ".supp", ".map", ".dict", ".cmake")
PLACEHOLDERS = ("$", "...", "\u2026")
COMMENT_STARTS = ("#", "//", "*", "/*")
# CMake's and CTest's job counts, ndk-build's variables that docs/device.md's command sets
# (as device.android_mk checks that command, from its list), and the build variants' variables
# that device.android_mk reads the Android.mk under.
TOOL_VARIABLES = ("CMAKE_BUILD_PARALLEL_LEVEL", "CTEST_PARALLEL_LEVEL") + tuple(
    name for name in NDK_COMMAND if not name.startswith("FBSHOT_")) + tuple(
    name for reading in READINGS for name in reading[2])
VARIABLE = r"([A-Z][A-Z0-9_]*)"
OPTION = r"^\[?(--?[A-Za-z][\w-]*)"  # -x, --name or [--name, the value (=...) left out
FBSHOT_VARIABLE = r"(?:(?<=-D)|(?<!\w))FBSHOT_[A-Z0-9_]+"
# A page a reader takes in at one sitting, and a line a reader's screen holds (a table's row
# included).
MAX_LINES = 200
MAX_LINE_LENGTH = 400


def pages():
    """README.md and docs/*.md, as paths relative to the root."""
    docs = sorted(os.path.join("docs", name) for name in os.listdir(os.path.join(ROOT, "docs"))
                  if name.endswith(".md"))
    return ["README.md"] + docs


def repository_files():
    """Every file and folder of the repository, relative to the root (build/ and .git/ left out)."""
    found = []
    for folder, dirs, files in os.walk(ROOT):
        relative = os.path.relpath(folder, ROOT)
        if relative == ".":
            dirs[:] = [d for d in dirs if d not in ("build", ".git")]
            relative = ""
        for name in dirs + files:
            found.append(os.path.join(relative, name))
    return found


def code_line(number, text):
    """Yields a code line as (number, command, "code") and its "  # comment" as prose."""
    parts = re.split(r"(?:^|\s)#\s", text, 1)
    yield number, parts[0], "code"
    if len(parts) > 1:
        yield number, parts[1], "prose"


def fragments(page):
    """Yields (line number, text, kind) for each line of prose ("prose", code spans included),
    each code span ("inline") and each code line ("code") of page."""
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        lines = f.read().split("\n")
    number = 0
    while number < len(lines):
        line = lines[number]
        if line.startswith("```"):
            block = []
            number += 1
            while number < len(lines) and not lines[number].startswith("```"):
                block.append((number + 1, lines[number]))
                number += 1
            session = any(text.startswith("$ ") for _, text in block)
            for at, text in block:
                if session:
                    if not text.startswith("$ "):
                        continue
                    text = text[2:]
                yield from code_line(at, text)
        elif line.startswith("    ") and line.strip():
            yield from code_line(number + 1, line)
        else:
            yield number + 1, line, "prose"
            if line.strip() and (number == 0 or not lines[number - 1].strip()):
                yield from spans(lines, number)
        number += 1


def spans(lines, first):
    """Yields (line number, span, "inline") for each code span of the paragraph that starts
    at index first of lines, a span that goes on over a line end included (at its first line)."""
    paragraph = []
    for index in range(first, len(lines)):
        if not lines[index].strip() or lines[index].startswith(("```", "    ")):
            break
        paragraph.append(lines[index])
    text = "\n".join(paragraph)
    for found in re.finditer(r"`([^`]+)`", text):
        yield first + 1 + text.count("\n", 0, found.start()), found.group(1).replace("\n", " "), "inline"


def path_word(word):
    """The repository path that a word of a code fragment names, or None."""
    word = word.strip("\"'(),;")
    if ":" in word:
        return None  # a URL, a log line's tag
    if re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", word):
        return None  # a variable's value, e.g. FBSHOT_STUB_TRACE=trace.txt
    if word.startswith("-"):
        if "=" not in word:
            return None
        word = word.split("=", 1)[1].strip("\"'")
    if "/" not in word and not word.endswith(SUFFIXES):
        return None
    if (word.startswith(("build/", "/"))
            or any(mark in word for mark in PLACEHOLDERS)):
        return None
    if re.match(r"^\./[^/]+$", word):
        return None  # a program just made in the current folder (./pan)
    return word


FUNCTION_NAME = r"(_*[a-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+|__[A-Za-z][A-Za-z0-9_]*[A-Za-z0-9])"
UPPER_NAME = r"_*[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+"


def build_words(text):
    """The words of a code fragment that name build outputs (build/NAME/...), the value of a
    VAR=build/... or -DVAR=build/... included; none in a command run with source."""
    found = []
    for command in commands(text):
        if command[0] in ("source", "."):
            continue
        for word in command:
            word = word.strip("\"'(),;")
            if "=" in word:
                word = word.split("=", 1)[1]
            if word.startswith("build/") and not any(m in word for m in PLACEHOLDERS):
                found.append(word)
    return found


def build_claim(word, known, page_outputs):
    """Why the build output word does not hold, or None when it does."""
    parts = word.rstrip("/").split("/")
    folder = "/".join(parts[:2])
    if "*" in placeholders(folder):
        return None
    made = [output for output in page_outputs if (word + "/").startswith(output + "/")]
    if made:
        folder = max(made, key=len)
        parts = folder.split("/") + parts[len(folder.split("/")):]
    elif folder not in known.build_folders:
        return ("build folder %s is no configure preset's binaryDir, and neither this page's "
                "commands nor the repository's files make it" % folder)
    within = parts[len(folder.split("/")):]
    if not within or os.path.exists(os.path.join(ROOT, *parts)):
        return None
    # Under a folder that the page's command hands a tool, the tool lays out what it makes.
    names = known.words if made else known.components
    unknown = [part for part in within if "*" not in placeholders(part) and part not in names]
    if unknown:
        return ("path '%s': %s is not there, and no file of the repository has %s %s"
                % (word, folder, ", ".join(unknown), "as a word" if made else "in a path"))
    return None


def name_claim(text, known):
    """Why the function, variable or Name.attribute that a code span names does not hold,
    or None when it does (or the span names none of them)."""
    text = re.sub(r"\([^()]*\)$", "", text)
    if re.fullmatch(FUNCTION_NAME, text):
        if text not in known.words:
            return "'%s' is a word of none of the repository's files" % text
    elif re.fullmatch(UPPER_NAME, text):
        if (text not in known.read and text not in known.words
                and not any(fnmatch.fnmatchcase(text, v) for v in known.cmake_variables)):
            return ("variable '%s' is read nowhere, is none of CMake's and is a word of none of "
                    "the repository's files" % text)
    else:
        dotted = re.fullmatch(r"([A-Za-z_]\w*)\.([A-Za-z_]\w*)", text)
        if dotted and dotted.group(1) in known.modules:
            if dotted.group(2) not in known.modules[dotted.group(1)]:
                return "module %s defines no %s" % dotted.groups()
        elif dotted and dotted.group(1) in known.classes:
            if dotted.group(2) not in known.classes[dotted.group(1)]:
                return "class %s has no %s" % dotted.groups()
    return None


def path_words(text):
    """The words of a code fragment that name repository paths."""
    for word in text.split():
        word = path_word(word)
        if word:
            yield word


def shell_words(text):
    """The words of a command line as the shell splits them, quotes taken off, with each run
    of |, ;, &, <, >, ( and ) a word of its own; split at blanks when the shell could not
    split it (an unclosed quote)."""
    lexer = shlex.shlex(text, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    try:
        return list(lexer)
    except ValueError:
        return text.split()


def commands(text):
    """The commands of a command line, each as its list of words; a quoted word with blanks
    in it ('scripts/test.sh host') is also taken as a command line of its own."""
    found = [[]]
    for word in shell_words(text):
        if re.match(r"^[|;&<>()]+$", word):
            found.append([])
        else:
            found[-1].append(word)
            if re.search(r"\s", word):
                found.extend(commands(word))
    return [command for command in found if command]


def placeholders(text):
    """text with each upper-case word of three letters or more (FILE in test_FILE.py), each
    <...> and each Class or method part of a name as *."""
    text = re.sub(r"<[^>]*>", "*", text)
    text = re.sub(r"(?<![A-Za-z])[A-Z]{3,}(?![A-Za-z])", "*", text)
    return re.sub(r"(?<=\.)(Class|method)(?=\.|$)", "*", text)


def matching_paths(word, files):
    """The repository files and folders that end with word (whole components), or, for a
    word with placeholders, * or ?, match it."""
    word = placeholders(word.rstrip("/"))
    if "*" in word or "?" in word:
        return [path for path in files
                if fnmatch.fnmatch(path, word) or fnmatch.fnmatch(path, "*/" + word)]
    return [path for path in files if path == word or path.endswith("/" + word)]


def slug(heading):
    """The anchor a Markdown heading gets: lower case, punctuation dropped, spaces as -."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(page):
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        return {slug(line.lstrip("#")) for line in f if line.startswith("#")}


def build_tests(ctest, build_dir):
    """This build's tests, {name: [labels]}, from CTest's listing; a ctest that fails ends the
    check with its error."""
    listing = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"],
                             stdout=subprocess.PIPE, check=True).stdout
    tests = {}
    for test in json.loads(listing)["tests"]:
        labels = []
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels = prop["value"]
        tests[test["name"]] = labels
    return tests


def cmake_sources():
    """The text of every CMakeLists.txt and *.cmake file of the repository."""
    texts = []
    for path in repository_files():
        if path.endswith(("CMakeLists.txt", ".cmake")) and os.path.isfile(os.path.join(ROOT, path)):
            with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                texts.append(f.read())
    return "\n".join(texts)


def workflows():
    """The workflows that scripts/test.sh runs, from its list (none found: an error)."""
    with open(os.path.join(ROOT, "scripts", "test.sh"), encoding="utf-8") as f:
        listed = re.search(r"^workflows=\(([^)]*)\)", f.read(), re.M)
    if not listed:
        sys.exit("scripts/test.sh has no list of workflows (workflows=(...))")
    return listed.group(1).split()


def cmake_presets():
    """CMakePresets.json, read."""
    with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as f:
        return json.load(f)


def preset_names(presets):
    """The names of each kind of preset, {"workflow": [...], "configure": [...], ...}."""
    return {kind: [preset["name"] for preset in presets.get(kind + "Presets", [])]
            for kind in ("configure", "build", "test", "workflow")}


def preset_labels(presets):
    """The labels that the workflow presets' test filters select."""
    labels = set()
    for preset in presets.get("testPresets", []):
        for part in ("include", "exclude"):
            label = preset.get("filter", {}).get(part, {}).get("label")
            if label:
                labels.update(re.findall(r"[a-z][a-z0-9_]*", label))
    return labels


def text_lines(path):
    """The lines of the repository file path ([] for a folder or a file that is no text)."""
    try:
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            return f.read().split("\n")
    except (UnicodeDecodeError, IsADirectoryError):
        return []


def code_lines(lines):
    """The lines that are no comment."""
    return [line for line in lines if not line.strip().startswith(COMMENT_STARTS)]


def read_patterns(path, first_line):
    """The patterns of a read of a variable in the source at path, the name read their group."""
    cmake = path.endswith(("CMakeLists.txt", ".cmake"))
    patterns = []
    if path.endswith((".c", ".cpp", ".h")):
        patterns.append(r'\bgetenv\(\s*"%s"' % VARIABLE)
    if path.endswith(".py"):
        patterns += [r"\bos\.(?:environ\.get|getenv)\(\s*[\"']%s[\"']" % VARIABLE,
                     r"\bos\.environ\[\s*[\"']%s[\"']\s*\](?!\s*=[^=])" % VARIABLE,
                     r"[\"']%s[\"']\s+(?:not\s+)?in\s+os\.environ\b" % VARIABLE]
    if cmake or path.endswith(".sh") or (first_line.startswith("#!") and first_line.endswith("sh")):
        patterns.append(r"\$\{?%s\b" % VARIABLE)  # $NAME, ${NAME}, ${NAME:-default}
    if cmake:
        # $ENV{NAME}, and every word of an if() or elseif() condition.
        patterns += [r"\$ENV\{%s\}" % VARIABLE, r"^\s*(?:else)?if\s*\((.*)"]
    return patterns


def read_variables(files):
    """The variables that the repository's code, scripts and CMake files read, and the tools'."""
    found = set(TOOL_VARIABLES)
    for path in files:
        lines = text_lines(path)
        patterns = read_patterns(path, lines[0].strip()) if lines else []
        for line in code_lines(lines) if patterns else []:
            for pattern in patterns:
                for read in re.findall(pattern, line):
                    found.update(re.findall(VARIABLE, read))
    return found


@functools.lru_cache(maxsize=None)
def script_options(path, importing=()):
    """The options that the script at path (relative to the root) takes: in Python, its whole
    string literals "-x" or "--name", and those of the modules of its folder that it imports,
    each module of an imported package (a module that imports itself, or one that imports it
    back, is read once); in a shell
    script, its case patterns (-x | --name)) and whole quoted "--name"."""
    lines = code_lines(text_lines(path))
    text = "\n".join(lines)
    options = set(re.findall(r"[\"'](--?[A-Za-z][\w-]*)[\"']", text))
    if path.endswith(".py"):
        for module in re.findall(r"^\s*(?:from|import)\s+(\w+)", text, re.M):
            folder = os.path.join(os.path.dirname(path), module)
            imported = [folder + ".py"]
            if os.path.isfile(os.path.join(ROOT, folder, "__init__.py")):
                imported = sorted(os.path.join(folder, name)
                                  for name in os.listdir(os.path.join(ROOT, folder))
                                  if name.endswith(".py"))
            for module_path in imported:
                if (module_path != path and module_path not in importing
                        and os.path.isfile(os.path.join(ROOT, module_path))):
                    options |= script_options(module_path, importing + (path,))
    else:
        for line in lines:
            pattern = re.match(r"^\s*\(?([^()]*)\)", line)
            if pattern:
                options.update(alternative.strip() for alternative in pattern.group(1).split("|")
                               if re.match(r"^\s*--?[A-Za-z][\w-]*\s*$", alternative))
    return options


@functools.lru_cache(maxsize=None)
def file_words(path):
    """The words (identifiers, and names with - or . inside) of the repository file at path."""
    return set(re.findall(r"[A-Za-z0-9_][A-Za-z0-9_.+-]*[A-Za-z0-9_]|[A-Za-z0-9_]",
                          "\n".join(text_lines(path))))


def repository_words(files):
    """Every word of the repository's files but the docs pages, every file's and folder's name,
    and each dotted word's parts."""
    words = set()
    for path in files:
        name = os.path.basename(path)
        words.update([name] + re.split(r"[.+-]", name))
        if path in pages() or not os.path.isfile(os.path.join(ROOT, path)):
            continue
        for word in file_words(path):
            words.add(word)
            words.update(re.split(r"[.+-]", word))
    return words


def path_components(files):
    """Every name that the repository's files (but the docs pages) write after a "/", as
    ${CMAKE_BINARY_DIR}/coverage-html, and every file's and folder's name and stem."""
    found = set()
    for path in files:
        name = os.path.basename(path)
        found.update([name, name.split(".", 1)[0]])
        if path not in pages() and os.path.isfile(os.path.join(ROOT, path)):
            text = "\n".join(text_lines(path))
            found.update(re.findall(r"/([A-Za-z0-9_][A-Za-z0-9_.+-]*)", text))
    return found


def cmake_variables():
    """CMake's own variables, as patterns (<LANG> and the like as *)."""
    try:
        listed = subprocess.run(["cmake", "--help-variable-list"], capture_output=True,
                                text=True, check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        sys.exit("cmake --help-variable-list failed: CMake's own variables are not known")
    return [re.sub(r"<[^>]*>", "*", name) for name in listed]


def python_names(files):
    """{module: names defined or imported at its top level} for each Python module (a .py
    file, or a package's __init__.py, by its name), and {class: names defined in its body or
    set on self in its methods} for each class, of the repository's Python files."""
    modules, classes = {}, {}
    for path in files:
        if not path.endswith(".py"):
            continue
        try:
            with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                tree = ast.parse(f.read())
        except (SyntaxError, UnicodeDecodeError, OSError):
            continue
        name = os.path.basename(os.path.dirname(path)) if path.endswith("/__init__.py") \
            else os.path.basename(path)[:-3]
        modules.setdefault(name, set()).update(defined_names(tree.body))
        for node in ast.walk(tree):
            if isinstance(node, ast.ClassDef):
                found = classes.setdefault(node.name, set())
                found.update(defined_names(node.body))
                for inner in ast.walk(node):
                    if (isinstance(inner, ast.Attribute) and isinstance(inner.ctx, ast.Store)
                            and isinstance(inner.value, ast.Name) and inner.value.id == "self"):
                        found.add(inner.attr)
    return modules, classes


def defined_names(body):
    """The names that the statements of body define: functions, classes, assignments and
    imports."""
    names = set()
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, (ast.Assign, ast.AnnAssign, ast.AugAssign)):
            targets = node.targets if isinstance(node, ast.Assign) else [node.target]
            for target in targets:
                names.update(n.id for n in ast.walk(target) if isinstance(n, ast.Name))
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names.update((alias.asname or alias.name).split(".")[0] for alias in node.names)
        elif isinstance(node, (ast.If, ast.Try)):
            names |= defined_names(node.body + getattr(node, "orelse", []) +
                                   [h for handler in getattr(node, "handlers", [])
                                    for h in handler.body])
    return names


def build_folders(presets, files):
    """The build folders (build/NAME) that the configure presets and the repository's files
    name."""
    folders = set()
    for preset in presets.get("configurePresets", []):
        found = re.match(r"^\$\{sourceDir\}/(build/[^/]+)$", preset.get("binaryDir", ""))
        if found:
            folders.add(found.group(1))
    for path in files:
        if path not in pages() and os.path.isfile(os.path.join(ROOT, path)):
            folders.update(re.findall(r"(?<![\w/.$])(build/[A-Za-z0-9_-]+)",
                                      "\n".join(text_lines(path))))
    return folders


class Known:
    """What the checks compare the pages with."""

    def __init__(self, ctest, build_dir):
        self.files = repository_files()
        tests = build_tests(ctest, build_dir)
        sources = cmake_sources()
        self.names = set(tests)
        self.names.update(prefix + name for name in tests if name.startswith("e2e.")
                          for prefix in ("memcheck.", "libraries."))
        self.patterns = set()
        for name in re.findall(r"add_test\(\s*NAME\s+([^\s)]+)", sources):
            if name.startswith("${"):
                continue
            if "${" in name:
                self.patterns.add(re.sub(r"\$\{[^}]*\}", "*", name))
            else:
                self.names.add(name)
        self.build_labels = {label for labels in tests.values() for label in labels}
        self.build_dir = os.path.relpath(os.path.abspath(build_dir), ROOT)
        self.labels = set(self.build_labels)
        self.labels.update(re.findall(r"\bLABELS\s+([a-z][a-z0-9_]*)", sources))
        self.labels.update(re.findall(r"add_e2e_tests?\(\s*\S+\s+([a-z][a-z0-9_]*)\s", sources))
        presets = cmake_presets()
        self.labels.update(preset_labels(presets))
        self.prefixes = {name.split(".", 1)[0] for name in self.names | self.patterns}
        self.workflows = workflows()
        self.presets = preset_names(presets)
        self.read = read_variables(self.files)
        self.words = repository_words(self.files)
        self.components = path_components(self.files)
        self.cmake_variables = cmake_variables()
        self.modules, self.classes = python_names(self.files)
        self.build_folders = build_folders(presets, self.files)

    def name_exists(self, claim):
        """Whether the test name claim (with <...> or * for any part) is a known name or pattern."""
        pattern = placeholders(claim)
        if pattern.endswith("."):
            return any(name.startswith(pattern) for name in self.names)
        return (any(fnmatch.fnmatchcase(name, pattern) for name in self.names)
                or any(fnmatch.fnmatchcase(pattern, known) for known in self.patterns))


def label_list(page, line, intro):
    """The backticked words of the sentence that intro opens on line of page, which may go on
    over the paragraph's next lines."""
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        lines = f.read().split("\n")
    paragraph = []
    for text in lines[line - 1:]:
        if not text.strip():
            break
        paragraph.append(text)
    sentence = re.split(r"\.(\s|$)", " ".join(paragraph).split(intro, 1)[1])[0]
    return re.findall(r"`([^`]+)`", sentence)


def row_exists(test_file, name):
    """Whether the end-to-end test file has a table row (or case) named name."""
    path = os.path.join(ROOT, test_file)
    if not os.path.isfile(path):
        return False
    with open(path, encoding="utf-8") as f:
        return re.search(r"\(\s*%s\s*," % re.escape(json.dumps(name)), f.read()) is not None


def check_command(command, known, fail):
    """Calls fail(message) for each claim of command (its list of words) that does not
    hold: a ctest's -R and -L, a script's options, an end-to-end file's --only and --row, a
    preset, scripts/test.sh's workflows."""
    if "ctest" in command or command[0] in ("-R", "-L"):
        for flag, value in zip(command, command[1:]):
            if flag not in ("-R", "-L"):
                continue
            try:
                selected = [name for name in (known.names if flag == "-R" else known.labels)
                            if re.search(value, name)]
            except re.error as error:
                fail("ctest %s '%s': no regular expression (%s)" % (flag, value, error))
                continue
            if not selected:
                fail("ctest %s '%s' selects no test%s"
                     % (flag, value, "" if flag == "-R" else ": no such label"))
    kind = ("workflow" if "--workflow" in command else "build" if "--build" in command
            else "test" if "ctest" in command else "configure")
    for flag, preset in zip(command, command[1:]):
        if flag == "--preset" and preset not in known.presets[kind]:
            fail("%s preset '%s' is none of CMakePresets.json's %s presets" % (kind, preset, kind))
    for at, word in enumerate(command):
        script = path_word(word)
        if not script or not script.endswith((".py", ".sh")):
            continue
        scripts = matching_paths(script, known.files)
        after = command[at + 1:]
        # After a "--", the words are another command's, which the script runs.
        if "--" in after:
            after = after[:after.index("--")]
        options = [re.match(OPTION, word) for word in after]
        for option in [found.group(1) for found in options if found]:
            lacking = [path for path in scripts if option not in script_options(path)]
            if lacking:
                fail("option %s: %s takes no such option" % (option, ", ".join(lacking)))
        test_file = re.match(r"^(?:.*/)?tests/e2e/test_(\w+)\.py$", script)
        for flag, value in zip(after, after[1:]):
            if flag == "--only" and test_file and re.match(r"^[\w.]+$", value):
                name = "e2e.%s.%s" % (test_file.group(1), value)
                if not known.name_exists(name):
                    fail("--only %s: %s has no such test (%s)" % (value, script, name))
            elif flag == "--row" and test_file and not re.match(r"^[A-Z]+$", value):
                if not row_exists(script, value):
                    fail("--row '%s': %s has no row of that name" % (value, script))
        if script == "scripts/test.sh":
            for name in after:
                if re.match(r"^[a-z][a-z0-9]*$", name) and name not in known.workflows:
                    fail("workflow '%s' is none of scripts/test.sh's workflows" % name)


def check_size(page, fail):
    """Calls fail(line, message) for a page over MAX_LINES lines (at its first line past them)
    and for each line over MAX_LINE_LENGTH characters."""
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) > MAX_LINES:
        fail(MAX_LINES + 1, "the page has %d lines, over %d: cut repetition, or split it by "
             "topic" % (len(lines), MAX_LINES))
    for number, text in enumerate(lines, 1):
        if len(text) > MAX_LINE_LENGTH:
            fail(number, "the line has %d characters, over %d" % (len(text), MAX_LINE_LENGTH))


def check_page(page, known, wrong):
    """Appends to wrong each claim of page that does not hold, as "page:line: ..."."""
    def fail(line, message):
        wrong.append("%s:%d: %s" % (page, line, message))

    check_size(page, fail)
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        raw_lines = f.read().split("\n")

    page_outputs = set()
    for _, text, kind in fragments(page):
        if kind != "prose":
            page_outputs.update(o.rstrip("/") for o in
                                re.findall(r"(?:-B\s+|=)(build/[A-Za-z0-9_./-]+)", text))
    for line, text, kind in fragments(page):
        if kind == "prose":
            placed_names = r"`%s(?:\(\))?`\s*\(`([^`\s]+)`\)" % FUNCTION_NAME
            for name, placed in re.findall(placed_names, text):
                files = matching_paths(placed, known.files)
                if files and not any(name in file_words(path) for path in files):
                    fail(line, "'%s' is not in %s" % (name, ", ".join(files)))
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"^[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.isfile(os.path.join(ROOT, path)):
                    fail(line, "link (%s): %s does not exist" % (target, path))
                elif anchor and path.endswith(".md") and anchor not in anchors(path):
                    fail(line, "link (%s): %s has no heading #%s" % (target, path, anchor))
            if "Labels select groups:" in text:
                listed = label_list(page, line, "Labels select groups:")
                for label in listed:
                    if label not in known.labels:
                        fail(line, "label '%s' (in the list of labels) is the label of no test" % label)
                for label in sorted(known.labels - set(listed)):
                    fail(line, "label '%s' is missing from the list of labels" % label)
            if "by label:" in text:
                listed = re.findall(r"[a-z][a-z0-9_]*", text.split("by label:", 1)[1])
                for label in listed:
                    if label not in known.labels:
                        fail(line, "label '%s' (after 'by label:') is the label of no test" % label)
                named = re.search(r"--test-dir[ =](\S+)", raw_lines[line - 1])
                if named and os.path.normpath(named.group(1)) != known.build_dir:
                    continue
                for label in sorted(known.build_labels - set(listed)):
                    fail(line, "label '%s' of this build's tests is missing after 'by label:'" % label)
            for count in re.findall(r"\b\d+\s+(?:(?!s\b|ms\b|min\b)[a-z-]+\s+)?(?:tests?|rows|subtests)\b", text):
                fail(line, "'%s': a count of tests, which the next test makes false" % count)
            for variable in re.findall(FBSHOT_VARIABLE, text):
                if variable not in known.read:
                    fail(line, "variable %s is read nowhere in the code, scripts or CMake files" % variable)
            continue

        for word in path_words(text):
            if not matching_paths(word, known.files):
                fail(line, "path '%s' does not exist in the repository" % word)
        for word in build_words(text):
            wrong_output = build_claim(word, known, page_outputs)
            if wrong_output:
                fail(line, wrong_output)
        for variable in set(re.findall(r"(?:^|[\s\"'])([A-Z][A-Z0-9_]*)=", text)
                            + re.findall(FBSHOT_VARIABLE, text)):
            if variable not in known.read:
                fail(line, "variable %s is read nowhere in the code, scripts or CMake files" % variable)
        for command in commands(text):
            check_command(command, known, lambda message: fail(line, message))
        if kind == "inline" and " " not in text and "/" not in text and not text.endswith(
                SUFFIXES + (".html", ".xml", ".pml", ".so")):
            first = text.split(".", 1)[0]
            if "." in text and first in known.prefixes:
                if not known.name_exists(text):
                    fail(line, "test '%s' does not exist" % text)
            elif re.match(r"^[A-Z]\w*\.(test_\w+|[A-Z]\w*)$", text):
                if not any(name.endswith("." + text) for name in known.names):
                    fail(line, "test '%s' ends no test's name" % text)
            else:
                wrong_name = name_claim(text, known)
                if wrong_name:
                    fail(line, wrong_name)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_claims.py CTEST BUILD_DIR")
    known = Known(sys.argv[1], sys.argv[2])
    wrong = []
    for page in pages():
        check_page(page, known, wrong)
    with open(os.path.join(ROOT, "docs", "builds.md"), encoding="utf-8") as f:
        builds = f.read()
    presets = known.presets["workflow"]
    if sorted(known.workflows) != sorted(presets):
        wrong.append("scripts/test.sh: its workflows (%s) are not CMakePresets.json's workflow "
                     "presets (%s)" % (" ".join(known.workflows), " ".join(presets)))
    for workflow in presets:
        if "`cmake --workflow --preset %s`" % workflow not in builds:
            wrong.append("docs/builds.md: workflow preset '%s' has no row "
                         "`cmake --workflow --preset %s` in the table of workflows" % (workflow, workflow))
    wrong = list(dict.fromkeys(wrong))
    for line in wrong:
        print(line)
    if wrong:
        print("%d claims of the docs do not hold" % len(wrong))
        return 1
    print("every claim of README.md and docs/*.md checked holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
