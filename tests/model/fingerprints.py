#!/usr/bin/env python3
"""Ties the model of the stdout hand-over (handover.pml) to the C++ it mirrors. The model lists,
in its head, each function it mirrors with a fingerprint of its body, and each function that
touches the hand-over's shared state but is left out, with its reason. Fails, naming the
function, when a mirrored body no longer has its fingerprint, and when a function that touches
the shared state is neither mirrored nor left out. Exits 0 when all is so, 1 otherwise.

The shared state is every variable defined outside a function in a source of which the model
mirrors a function (one in an anonymous namespace within its file only), and, within a file,
each function of its anonymous namespace that touches it. A fingerprint is taken of the function's tokens from its
name to its closing brace: comments, blank lines and spacing do not change it.

Usage: fingerprints.py [--update]
  --update  writes the sources' fingerprints into handover.pml's list (after the model has been
            brought in line with the code), then checks as without it.
"""
import argparse
import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PROGRAM = "hardware/camera/hal/adapter/Scenario/Shot/FBShot/TestFBShot"
MODEL = os.path.join(HERE, "handover.pml")

TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<directive>^[ \t]*\#(?:\\\n|[^\n])*)
  | (?P<string>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<word>[A-Za-z_]\w*|\d[\w.']*)
  | (?P<space>\s+)
  | (?P<punct>.)
""", re.VERBOSE | re.DOTALL | re.MULTILINE)

# Lines of the model's list: "mirrors FILE FUNCTION FINGERPRINT" and "leaves FILE FUNCTION: reason".
MIRRORS = re.compile(r"^(\s*\*\s+mirrors\s+)(\S+)\s+(\w+)\s+([0-9a-f]+)\s*$", re.MULTILINE)
LEAVES = re.compile(r"^\s*\*\s+leaves\s+(\S+)\s+(\w+):\s*(\S.*)$", re.MULTILINE)
NOT_A_VARIABLE = {"const", "constexpr", "static_assert", "enum", "struct", "class", "union",
                  "typedef", "using", "template", "extern", "namespace"}


def tokens(text):
    """(kind, text, line) of each token of a C++ source, comments and spacing dropped."""
    line = 1
    for match in TOKEN.finditer(text):
        kind = match.lastgroup
        if kind not in ("comment", "space"):
            yield kind, match.group(), line
        line += match.group().count("\n")


def matching_brace(toks, at):
    """The index of the brace that closes the one at toks[at]."""
    depth = 0
    for i in range(at, len(toks)):
        if toks[i][0] == "punct" and toks[i][1] in "{}":
            depth += 1 if toks[i][1] == "{" else -1
            if depth == 0:
                return i
    raise SystemExit(f"unbalanced braces from line {toks[at][2]}")


def parse(path):
    """The functions ({name: (tokens, line, in an anonymous namespace)}) and the variables
    ({name: in an anonymous namespace}) defined outside any function in the source at path."""
    with open(path, encoding="utf-8") as source:
        toks = list(tokens(source.read()))
    functions, variables = {}, {}
    anonymous = []                      # for each namespace open: whether it has no name
    head = []                           # the tokens since the last ; { or } at this level
    i = 0
    while i < len(toks):
        kind, text, line = toks[i]
        if kind == "directive":
            i += 1
            continue
        if kind == "punct" and text == "}":
            anonymous.pop()
            head = []
        elif kind == "punct" and text == ";":
            words = [t for k, t, _ in head if k == "word"]
            texts = [t for _, t, _ in head]
            ends = [n for n, t in enumerate(texts) if t in ("=", "{", "[")] + [len(texts)]
            declarator = texts[:min(ends)]
            if words and words[0] not in NOT_A_VARIABLE and "(" not in declarator:
                names = [t for t in declarator if re.match(r"[A-Za-z_]\w*$", t)]
                if len(names) >= 2:
                    variables[names[-1]] = any(anonymous)
            head = []
        elif kind == "punct" and text == "{":
            texts = [t for _, t, _ in head]
            close = matching_brace(toks, i)
            if texts[:1] == ["namespace"] or (texts[:1] == ["extern"] and "(" not in texts):
                anonymous.append(texts == ["namespace"])
                head = []
            elif ("(" in texts and "=" not in texts[:texts.index("(")]
                  and texts[0] not in NOT_A_VARIABLE - {"extern"}
                  and texts[-1] in (")", "const", "noexcept", "override")):
                name = texts[texts.index("(") - 1]
                start = i - len(texts) + texts.index("(") - 1
                if name in functions:
                    raise SystemExit(f"{path}: {name} is defined twice; the check tells "
                                     "functions apart by name")
                functions[name] = (toks[start:close + 1], toks[start][2], any(anonymous))
                head = []
                i = close
            else:                       # an initialiser or a type's body, within a statement
                head.append(("punct", "{}", line))
                i = close
        else:
            head.append(toks[i])
        i += 1
    return functions, variables


def fingerprint(toks):
    return hashlib.sha256("\0".join(t for _, t, _ in toks).encode()).hexdigest()[:12]


def sources(root):
    """{FILE: (functions, variables)} of the program's sources."""
    folder = os.path.join(root, PROGRAM)
    return {name: parse(os.path.join(folder, name))
            for name in sorted(os.listdir(folder)) if name.endswith(".cpp")}


def touching(parsed, files):
    """{(FILE, FUNCTION): the shared words its body names} for each function that names any,
    the shared words being the variables of files."""
    shared_everywhere = {v for name, (_, variables) in parsed.items() if name in files
                         for v, anonymous in variables.items() if not anonymous}
    found = {}
    for name, (functions, variables) in parsed.items():
        words = shared_everywhere | {v for v, anonymous in variables.items()
                                     if anonymous and name in files}
        named = {f: {t for k, t, _ in toks if k == "word"} for f, (toks, _, _) in functions.items()}
        # A function of the file's anonymous namespace that touches the state counts as part
        # of it for the file's other functions.
        changed = True
        while changed:
            changed = False
            for function, names in named.items():
                if (name, function) not in found and names & words:
                    found[(name, function)] = sorted(names & words)
                    if functions[function][2]:
                        words = words | {function}
                        changed = True
    return found


def check(root, model_text):
    """The problems found, each a line naming the function."""
    parsed = sources(root)
    mirrored = {(f, n): recorded for _, f, n, recorded in MIRRORS.findall(model_text)}
    left_out = {(f, n): reason for f, n, reason in LEAVES.findall(model_text)}
    problems = []
    for (path, name), recorded in sorted(mirrored.items()):
        functions = parsed.get(path, ({}, {}))[0]
        if name not in functions:
            problems.append(f"{path} {name}: mirrored by the model, but the sources do not "
                            "define it (any more): mend the model's list")
        elif fingerprint(functions[name][0]) != recorded:
            problems.append(
                f"{path} {name} (line {functions[name][1]}): its body has changed since the "
                f"model recorded its fingerprint ({recorded}, now "
                f"{fingerprint(functions[name][0])}): bring handover.pml in line with it, "
                "then run python3 tests/model/fingerprints.py --update")
    for (path, name) in sorted(left_out):
        if name not in parsed.get(path, ({}, {}))[0]:
            problems.append(f"{path} {name}: left out by the model, but the sources do not "
                            "define it (any more): mend the model's list")
        if (path, name) in mirrored:
            problems.append(f"{path} {name}: both mirrored and left out by the model")
    files = {path for path, _ in mirrored}
    for (path, name), words in sorted(touching(parsed, files).items()):
        if (path, name) not in mirrored and (path, name) not in left_out:
            problems.append(
                f"{path} {name}: touches the hand-over's shared state ({', '.join(words)}) "
                "but the model neither mirrors it nor leaves it out: model it and add a "
                "'mirrors' line to handover.pml's list, or a 'leaves' line with the reason")
    return problems


def update(root, model_text):
    """model_text with each mirrored function's fingerprint as the sources have it now."""
    parsed = sources(root)

    def now(match):
        functions = parsed.get(match.group(2), ({}, {}))[0]
        if match.group(3) not in functions:
            return match.group()
        new = fingerprint(functions[match.group(3)][0])
        if new != match.group(4):
            print(f"{match.group(2)} {match.group(3)}: {match.group(4)} -> {new}")
        return f"{match.group(1)}{match.group(2)} {match.group(3)} {new}"
    return MIRRORS.sub(now, model_text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--update", action="store_true",
                        help="write the sources' fingerprints into the model's list first")
    args = parser.parse_args()
    with open(MODEL, encoding="utf-8") as model:
        text = model.read()
    if args.update:
        text = update(ROOT, text)
        with open(MODEL, "w", encoding="utf-8") as model:
            model.write(text)
    problems = check(ROOT, text)
    for problem in problems:
        print(problem)
    mirrored = len(MIRRORS.findall(text))
    print(f"{mirrored} functions mirrored, {len(LEAVES.findall(text))} left out: "
          + ("as the sources have them" if not problems else f"{len(problems)} to mend"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
