"""Checks the concrete claims of README.md and docs/*.md against the repository and a build's tests.

Usage: check_claims.py CTEST BUILD_DIR

What is checked, in the inline code (`...`) and code blocks of each page (in a block that shows
a shell session, only its "$ " lines; a code line's "  # comment" is prose):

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
- Test names. Known are this build's tests (CTEST --show-only=json-v1), the memcheck. and
  libraries. copies of its end-to-end tests (the other workflows' reruns of them), and every
  name an add_test(NAME ...) of the CMake sources spells out, with ${...} standing for any
  part (fuzz.${target}.run: fuzz.*.run) but for names that begin with one. A `ctest -R REGEX`
  (or a -R REGEX alone) must match a known name; with an end-to-end file on its line,
  --only Class.method must be a test of it and --row 'NAME' name a row of it (a
  ("NAME", ... tuple); a backticked name (no file name) whose first part is that of a
  known test (unit., e2e., lint., ...) must be one, <...> and * in it standing for any part; a
  backticked Class.test_method or Suite.Test must end a known name.
- Labels. Known are this build's, every LABELS word and end-to-end label argument of the
  CMake sources, and the labels the workflow presets select. A `ctest -L LABEL` and each word
  of a list of labels ("Labels select groups:", "by label:") must be known, and every known
  label must be in the list that "Labels select groups:" opens.
- Workflows. Every --preset NAME and each workflow named after scripts/test.sh is one of
  scripts/test.sh's workflows, and each of them has its row in docs/builds.md.
- No counts of tests ("62 tests", "34 failing tests"): the next test makes them false.
  Counts in words ("sixty tests") or of other things ("fails 42 of them") are not seen, nor a
  misspelt upper-case part of a path, which is taken for a placeholder.
- Variables. Every FBSHOT_* word, and every NAME of a NAME=value, is named by the code,
  scripts or CMake files on a line that is no comment.

Each wrong claim is printed as FILE:LINE: what it claims, and why it does not hold; the
status is then 1.
"""
import fnmatch
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUFFIXES = (".cpp", ".h", ".py", ".sh", ".md", ".txt", ".json", ".supp", ".map", ".dict", ".cmake")
PLACEHOLDERS = ("$", "...", "\u2026")
COMMENT_STARTS = ("#", "//", "*", "/*")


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


def path_words(text):
    """The words of a code fragment that name repository paths."""
    for word in text.split():
        word = word.strip("\"'(),;")
        if ":" in word:
            continue  # a URL, a log line's tag
        if re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", word):
            continue  # a variable's value, e.g. FBSHOT_STUB_TRACE=trace.txt
        if word.startswith("-"):
            if "=" not in word:
                continue
            word = word.split("=", 1)[1].strip("\"'")
        if "/" not in word and not word.endswith(SUFFIXES):
            continue
        if (word.startswith(("build/", "/", "http:", "https:"))
                or any(mark in word for mark in PLACEHOLDERS)):
            continue
        if re.match(r"^\./[^/]+$", word):
            continue  # a program just made in the current folder (./pan)
        yield word


def placeholders(text):
    """text with each upper-case word of three letters or more (FILE in test_FILE.py), each
    <...> and each Class or method part of a name as *."""
    text = re.sub(r"<[^>]*>", "*", text)
    text = re.sub(r"(?<![A-Za-z])[A-Z]{3,}(?![A-Za-z])", "*", text)
    return re.sub(r"(?<=\.)(Class|method)(?=\.|$)", "*", text)


def path_holds(word, files):
    """Whether some repository file or folder ends with word (whole components), or, for a
    word with placeholders, * or ?, matches it."""
    word = placeholders(word.rstrip("/"))
    if "*" in word or "?" in word:
        return any(fnmatch.fnmatch(path, word) or fnmatch.fnmatch(path, "*/" + word)
                   for path in files)
    return any(path == word or path.endswith("/" + word) for path in files)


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


def preset_labels():
    """The labels that the workflow presets' test filters select."""
    with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as f:
        presets = json.load(f)
    labels = set()
    for preset in presets.get("testPresets", []):
        for part in ("include", "exclude"):
            label = preset.get("filter", {}).get(part, {}).get("label")
            if label:
                labels.update(re.findall(r"[a-z][a-z0-9_]*", label))
    return labels


def code_words():
    """Every identifier on a line of the repository's code, scripts or CMake files that is no
    comment (the pages themselves and the test lists aside)."""
    words = set()
    for path in repository_files():
        full = os.path.join(ROOT, path)
        if (not os.path.isfile(full) or path.endswith(".md") or "/corpus/" in path
                or path.endswith("-symbols.txt")):
            continue
        try:
            with open(full, encoding="utf-8") as f:
                lines = f.read().split("\n")
        except UnicodeDecodeError:
            continue
        for line in lines:
            if not line.strip().startswith(COMMENT_STARTS):
                words.update(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", line))
    return words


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
        self.labels = {label for labels in tests.values() for label in labels}
        self.labels.update(re.findall(r"\bLABELS\s+([a-z][a-z0-9_]*)", sources))
        self.labels.update(re.findall(r"add_e2e_tests?\(\s*\S+\s+([a-z][a-z0-9_]*)\s", sources))
        self.labels.update(preset_labels())
        self.prefixes = {name.split(".", 1)[0] for name in self.names | self.patterns}
        self.workflows = workflows()
        self.code = code_words()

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


def check_page(page, known, wrong):
    """Appends to wrong each claim of page that does not hold, as "page:line: ..."."""
    def fail(line, message):
        wrong.append("%s:%d: %s" % (page, line, message))

    for line, text, kind in fragments(page):
        if kind == "prose":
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
                for label in re.findall(r"[a-z][a-z0-9_]*", text.split("by label:", 1)[1]):
                    if label not in known.labels:
                        fail(line, "label '%s' (after 'by label:') is the label of no test" % label)
            for count in re.findall(r"\b\d+\s+(?:(?!s\b|ms\b|min\b)[a-z-]+\s+)?(?:tests?|rows|subtests)\b", text):
                fail(line, "'%s': a count of tests, which the next test makes false" % count)
            for variable in re.findall(r"\bFBSHOT_[A-Z0-9_]+", text):
                if variable not in known.code:
                    fail(line, "variable %s is read nowhere in the code, scripts or CMake files" % variable)
            continue

        for word in path_words(text):
            if not path_holds(word, known.files):
                fail(line, "path '%s' does not exist in the repository" % word)
        for variable in set(re.findall(r"(?:^|[\s\"'])([A-Z][A-Z0-9_]*)=", text)
                            + re.findall(r"\bFBSHOT_[A-Z0-9_]+", text)):
            if variable not in known.code:
                fail(line, "variable %s is read nowhere in the code, scripts or CMake files" % variable)
        if re.search(r"\bctest\b", text) or re.match(r"\s*-[RL]\s", text):
            for flag, quoted, bare in re.findall(r"(?:^|\s)-([RL])\s+(?:'([^']*)'|(\S+))", text):
                value = quoted or bare
                if flag == "R":
                    if not any(re.search(value, name) for name in known.names):
                        fail(line, "ctest -R '%s' selects no test" % value)
                elif not any(re.search(value, label) for label in known.labels):
                    fail(line, "ctest -L '%s' selects no test: no such label" % value)
        test_file = re.search(r"\btests/e2e/test_\w+\.py\b", text)
        for only in re.findall(r"--only\s+([\w.]+)", text):
            if test_file:
                name = "e2e.%s.%s" % (test_file.group(0)[len("tests/e2e/test_"):-3], only)
                if not known.name_exists(name):
                    fail(line, "--only %s: %s has no such test (%s)" % (only, test_file.group(0), name))
        for row in re.findall(r"--row\s+'([^']*)'", text):
            if not test_file or not row_exists(test_file.group(0), row):
                fail(line, "--row '%s': %s has no row of that name"
                     % (row, test_file.group(0) if test_file else "no test file"))
        for preset in re.findall(r"--preset\s+([\w-]+)", text):
            if preset not in known.workflows:
                fail(line, "workflow preset '%s' is none of scripts/test.sh's workflows" % preset)
        for named in re.findall(r"scripts/test\.sh((?:\s+(?:--install-only|[a-z][a-z0-9]*))+)", text):
            for name in named.split():
                if name != "--install-only" and name not in known.workflows:
                    fail(line, "workflow '%s' is none of scripts/test.sh's workflows" % name)
        if kind == "inline" and " " not in text and "/" not in text and not text.endswith(
                SUFFIXES + (".html", ".xml", ".pml", ".so")):
            first = text.split(".", 1)[0]
            if "." in text and first in known.prefixes:
                if not known.name_exists(text):
                    fail(line, "test '%s' does not exist" % text)
            elif re.match(r"^[A-Z]\w*\.(test_\w+|[A-Z]\w*)$", text):
                if not any(name.endswith("." + text) for name in known.names):
                    fail(line, "test '%s' ends no test's name" % text)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_claims.py CTEST BUILD_DIR")
    known = Known(sys.argv[1], sys.argv[2])
    wrong = []
    for page in pages():
        check_page(page, known, wrong)
    with open(os.path.join(ROOT, "docs", "builds.md"), encoding="utf-8") as f:
        builds = f.read()
    for workflow in known.workflows:
        if "`cmake --workflow --preset %s`" % workflow not in builds:
            wrong.append("docs/builds.md: workflow '%s' (scripts/test.sh) has no row "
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
