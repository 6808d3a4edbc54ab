#!/usr/bin/env python3
"""Ties the model of the stdout hand-over (handover.pml) to the C++ it mirrors, as the compiler
reads it: every translation unit linked into test_fbshot, parsed by libclang as the build's
compile_commands.json compiles it. The model lists, in its head, each function it mirrors with
a fingerprint, and each other function that uses the hand-over's shared state or a mirrored
function, with those uses and why it is left out. Fails, naming the function or declaration,
when the list and the code part; exits 0 when they agree, 1 otherwise. docs/model.md ("Keeping
it in step with the code") says what a fingerprint takes in and each way the check fails.

Usage: fingerprints.py [--update] [--build DIR]
  --update  writes the mirrored functions' fingerprints into handover.pml's list (after the
            model has been brought in line with the code), then checks as without it.
  --build   the configured build to read (default: build/host).
"""
import argparse
import bisect
import hashlib
import importlib.util
import json
import os
import re
import shlex
import sys
from concurrent.futures import ProcessPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PROGRAM = "hardware/camera/hal/adapter/Scenario/Shot/FBShot/TestFBShot"
PLATFORM = "platform"
TARGET = "test_fbshot"
MODEL = os.path.join(HERE, "handover.pml")
# Debian's python3-clang installs these pure-Python bindings for its own python3; another
# interpreter (a version manager's) loads them from there.
DEBIAN_BINDINGS = "/usr/lib/python3/dist-packages/clang"

# Lines of the model's list: "mirrors FILE FUNCTION FINGERPRINT" and
# "leaves FILE FUNCTION (USES): reason". FILE is relative to the program's folder, or to the
# project's root outside it.
MIRRORS = re.compile(r"^(\s*\*\s+mirrors\s+)(\S+)\s+(\S+)\s+([0-9a-f]+)\s*$", re.MULTILINE)
# A reason may go on in the lines below, indented further.
LEAVES = re.compile(r"^\s*\*\s+leaves\s+(\S+)\s+(\S+)\s+\(([^)]*)\):[ \t]*(\S.*"
                    r"(?:\n[ \t]*\*[ \t]{4,}(?!mirrors |leaves )\S.*)*)$", re.MULTILINE)
LEAVES_ANY = re.compile(r"^\s*\*\s+leaves\s+.*$", re.MULTILINE)

cindex = None


def load_clang():
    """Imports clang.cindex, from Debian's package when this interpreter does not see it."""
    global cindex
    try:
        from clang import cindex as found
    except ImportError:
        init = os.path.join(DEBIAN_BINDINGS, "__init__.py")
        if not os.path.exists(init):
            raise SystemExit("libclang's Python bindings are missing: as root, apt-get install "
                             "python3-clang (Debian), or scripts/test.sh --install-only host")
        spec = importlib.util.spec_from_file_location(
            "clang", init, submodule_search_locations=[DEBIAN_BINDINGS])
        module = importlib.util.module_from_spec(spec)
        sys.modules["clang"] = module
        spec.loader.exec_module(module)
        from clang import cindex as found
    cindex = found


def relative(path):
    """A source's name in the list: relative to the program's folder, or else to the root."""
    path = os.path.relpath(os.path.realpath(path), ROOT)
    if path.startswith(PROGRAM + "/"):
        return path[len(PROGRAM) + 1:]
    return path


def program_sources(build):
    """[(source, folder, compiler arguments)] of every translation unit linked into the
    program: of its target and of each target it links, as program_targets.txt lists them."""
    targets_file = os.path.join(build, "tests", "program_targets.txt")
    commands_file = os.path.join(build, "compile_commands.json")
    for needed in (targets_file, commands_file):
        if not os.path.exists(needed):
            raise SystemExit(f"{needed} is missing: configure the build first (cmake --preset "
                             "host; the presets export compile_commands.json)")
    targets = {}
    with open(targets_file, encoding="utf-8") as lines:
        for line in lines:
            target, prop, value = (line.rstrip("\n").split(" ", 2) + [""])[:3]
            targets.setdefault(target, {})[prop] = [v for v in value.split(";") if v]
    with open(commands_file, encoding="utf-8") as commands:
        entries = json.load(commands)
    # The platform's own libraries (FBSHOT_PLATFORM=libraries) are linked, not read.
    external = set()
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("FBSHOT_PLATFORM_LIBRARIES:"):
                external = {v.strip() for v in line.split("=", 1)[1].strip().split(";")}
    found, todo, seen = [], [TARGET], set()
    while todo:
        target = todo.pop()
        if target in seen:
            continue
        seen.add(target)
        properties = targets[target]
        for library in properties.get("LINK_LIBRARIES", []):
            if library in targets:
                todo.append(library)
            elif "::" not in library and not library.startswith("-") \
                    and library not in external:
                raise SystemExit(f"{target} links {library}, which is no target of the root's "
                                 "CMakeLists.txt: the tie cannot read its sources")
        source_dir = properties["SOURCE_DIR"][0]
        for source in properties.get("SOURCES", []):
            path = os.path.realpath(os.path.join(source_dir, source))
            if path.endswith((".h", ".hpp")):
                continue
            marker = f"CMakeFiles/{target}.dir/"
            matches = [e for e in entries if os.path.realpath(e["file"]) == path
                       and marker in (e.get("command") or " ".join(e.get("arguments", [])))]
            if not matches:
                raise SystemExit(f"{relative(path)} of {target} is not in {commands_file}: "
                                 "configure the build again")
            entry = matches[0]
            words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
            args, skip = [], False
            for word in words[1:]:
                if skip:
                    skip = False
                elif word == "-o":
                    skip = True
                elif word != "-c" and os.path.realpath(os.path.join(entry["directory"], word)) \
                        != path:
                    args.append(word)
            found.append((path, entry["directory"], args))
    return sorted(found)


# The parts of a translation unit that the tie reads.
FUNCTIONS = {"FUNCTION_DECL", "CXX_METHOD", "CONSTRUCTOR", "DESTRUCTOR", "CONVERSION_FUNCTION",
             "FUNCTION_TEMPLATE"}
TYPES = {"STRUCT_DECL", "CLASS_DECL", "UNION_DECL", "ENUM_DECL", "TYPEDEF_DECL",
         "TYPE_ALIAS_DECL", "CLASS_TEMPLATE", "TYPE_ALIAS_TEMPLATE_DECL"}
SCOPES = {"NAMESPACE", "LINKAGE_SPEC"}
RECORDS = {"STRUCT_DECL", "CLASS_DECL", "UNION_DECL", "CLASS_TEMPLATE"}
# Declarations that make no code and use nothing at run time.
INERT = {"STATIC_ASSERT", "USING_DIRECTIVE", "USING_DECLARATION", "NAMESPACE_ALIAS",
         "MACRO_DEFINITION", "MACRO_INSTANTIATION", "INCLUSION_DIRECTIVE", "FIELD_DECL",
         "CXX_ACCESS_SPEC_DECL", "ENUM_CONSTANT_DECL", "FRIEND_DECL", "TEMPLATE_TYPE_PARAMETER",
         "TEMPLATE_NON_TYPE_PARAMETER", "TEMPLATE_TEMPLATE_PARAMETER", "CXX_BASE_SPECIFIER",
         "TYPE_REF", "TEMPLATE_REF", "NAMESPACE_REF", "PARM_DECL"}
REFERENCES = {"DECL_REF_EXPR", "MEMBER_REF_EXPR", "CALL_EXPR", "TYPE_REF", "TEMPLATE_REF",
              "MEMBER_REF", "OVERLOADED_DECL_REF", "VARIABLE_REF", "CXX_NEW_EXPR"}
UNMAPPED = {"ASM_STMT", "MS_ASM_STMT", "GCC_ASM_STMT", "UNEXPOSED_DECL", "OBJC_MESSAGE_EXPR"}
STRING = re.compile(r'^(?:u8|u|U|L)?R?"')
# libclang names an unnamed type or a lambda by where it stands: the place is left out.
UNNAMED = re.compile(r"\(((?:unnamed|anonymous) \w+|lambda) at [^)]*\)")


def plain(name):
    return UNNAMED.sub(r"(\1)", name)


def own(path):
    """True for a file of the project's own, not the system's nor the build's."""
    path = os.path.realpath(path)
    return path.startswith(ROOT + "/") and not path.startswith(os.path.join(ROOT, "build") + "/")


def platform_declaration(path):
    return relative(path).startswith(PLATFORM + "/") and path.endswith(".h")


def qualified(cursor):
    """The declaration's name with its enclosing namespaces and classes, anonymous ones
    left out."""
    names = []
    parent = cursor.semantic_parent
    while parent is not None and parent.kind.name != "TRANSLATION_UNIT":
        if parent.spelling:
            names.append(parent.spelling)
        parent = parent.semantic_parent
    return plain("::".join(list(reversed(names)) + [cursor.spelling]))


def linkage_spec(cursor):
    """True for extern "C" { ... } or extern "C" before one declaration, which libclang 14
    reports as a declaration it does not expose."""
    words = [t.spelling for _, t in zip(range(2), cursor.get_tokens())]
    return len(words) == 2 and words[0] == "extern" and STRING.match(words[1]) is not None


def where(cursor):
    location = cursor.location
    name = location.file.name if location.file else "?"
    return f"{relative(name)}:{location.line}"


def extract(job):
    """The definitions of the program's own in one translation unit, as plain data:
    {"units": [...], "problems": [...]}."""
    path, directory, args = job
    load_clang()
    index = cindex.Index.create()
    os.chdir(directory)
    # Warnings are the compilers' gate, not this one's; errors stay errors.
    tu = index.parse(path, args=args + ["-w"],
                     options=cindex.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD)
    problems = []
    for diagnostic in tu.diagnostics:
        if diagnostic.severity >= cindex.Diagnostic.Error:
            problems.append(f"{relative(path)}: libclang cannot compile it: {diagnostic}")
    main = relative(path)
    macros, expansions = {}, {}
    for cursor in tu.cursor.get_children():
        kind = cursor.kind.name
        if kind == "MACRO_DEFINITION":
            macros[cursor.spelling] = cursor
        elif kind == "MACRO_INSTANTIATION" and cursor.location.file \
                and own(cursor.location.file.name):
            expansions.setdefault(os.path.realpath(cursor.location.file.name), []).append(
                (cursor.extent.start.offset, cursor))

    def ident(cursor):
        """(id, owned by the program, on the platform's side) of a declaration."""
        cursor = cursor.canonical
        template = cindex.conf.lib.clang_getSpecializedCursorTemplate(cursor)
        if template is not None and not template.kind.is_invalid():
            cursor = template.canonical
        kind = cursor.kind.name
        if kind == "ENUM_CONSTANT_DECL":
            return f"{qualified(cursor)}={cursor.enum_value}", False, False
        name = qualified(cursor)
        if kind in FUNCTIONS:
            name = name.rsplit("::", 1)[0] + "::" + plain(cursor.displayname) if "::" in name \
                else plain(cursor.displayname)
        file = cursor.location.file.name if cursor.location.file else ""
        mine = bool(file) and own(file)
        try:
            internal = cursor.linkage.name in ("INTERNAL", "UNIQUE_EXTERNAL")
        except ValueError:
            internal = False
        if internal and mine:
            name = f"{main}:{name}"
        return name, mine, mine and platform_declaration(file)

    def macro_text(cursor, done, out):
        if cursor.spelling in done:
            return
        done.add(cursor.spelling)
        tokens = [t.spelling for t in cursor.get_tokens()]
        out.append("#define " + " ".join(tokens))
        for token in tokens[1:]:
            if token in macros:
                macro_text(macros[token], done, out)

    def serialise(unit):
        """The lines of unit's syntax tree, and what it names: [(id, call or use, sort, where,
        declaration's file, its offset)]."""
        extent = unit.extent
        file = os.path.realpath(extent.start.file.name)
        tokens = sorted((t.extent.start.offset, t.spelling, t.kind.name)
                        for t in tu.get_tokens(extent=extent))
        offsets = [t[0] for t in tokens]
        lines, refs = [], []

        def span(cursor):
            e = cursor.extent
            if e.start.file is None or os.path.realpath(e.start.file.name) != file:
                return None
            return e.start.offset, e.end.offset

        def walk(cursor, depth):
            try:
                kind = cursor.kind.name
            except ValueError:
                problems.append(f"{where(cursor)}: a construct that libclang's bindings do "
                                "not name: the tie cannot map it")
                return
            if kind in UNMAPPED:
                problems.append(f"{where(cursor)}: {kind} in {unit.spelling}: the tie cannot "
                                "map it")
            children = list(cursor.get_children())
            parts = [kind]
            if kind != "STRING_LITERAL" and (cursor.kind.is_expression()
                                             or cursor.kind.is_declaration()):
                parts.append(plain(cursor.type.get_canonical().spelling))
            if kind in REFERENCES:
                target = cursor.referenced
                if target is not None and target != cursor:
                    target_kind = target.kind.name
                    local = target.semantic_parent is not None and \
                        target.semantic_parent.kind.name in FUNCTIONS | {"LAMBDA_EXPR"} \
                        and target_kind in ("VAR_DECL", "PARM_DECL")
                    if target_kind in ("PARM_DECL", "FIELD_DECL") or local:
                        parts.append(f"-> {plain(target.spelling)}")
                        if target_kind == "FIELD_DECL":
                            parent = target.semantic_parent
                            owner, mine, _ = ident(parent)
                            if mine:
                                refs.append((owner, "use", "type", where(cursor), "", 0))
                    else:
                        name, mine, platform = ident(target)
                        parts.append(f"-> {name}")
                        if mine and not platform:
                            how = "call" if kind == "CALL_EXPR" else "use"
                            sort = ("function" if target_kind in FUNCTIONS else
                                    "variable" if target_kind == "VAR_DECL" else
                                    "type" if target_kind in TYPES else "other")
                            if sort == "other" and target_kind == "ENUM_CONSTANT_DECL":
                                owner, _, _ = ident(target.semantic_parent)
                                refs.append((owner, "use", "type", where(cursor), "", 0))
                            elif sort != "other":
                                place = target.location
                                refs.append((name, how, sort, where(cursor),
                                             os.path.realpath(place.file.name), place.offset))
            here = span(cursor)
            if here is not None:
                inside = [s for s in (span(c) for c in children) if s is not None]
                start = bisect.bisect_left(offsets, here[0])
                end = bisect.bisect_left(offsets, here[1])
                words = []
                for offset, spelling, token_kind in tokens[start:end]:
                    if any(a <= offset < b for a, b in inside):
                        continue
                    if token_kind == "COMMENT":
                        continue
                    if token_kind == "LITERAL" and STRING.match(spelling):
                        spelling = '""' if spelling == '""' else '"text"'
                    words.append(spelling)
                if words:
                    parts.append("[" + " ".join(words) + "]")
            lines.append(" " * depth + " ".join(parts))
            for child in children:
                walk(child, depth + 1)

        walk(unit, 0)
        done, definitions = set(), []
        begin, end = extent.start.offset, extent.end.offset
        for offset, expansion in expansions.get(file, []):
            if begin <= offset < end:
                definition = expansion.referenced
                if definition is not None:
                    macro_text(definition, done, definitions)
                else:
                    definitions.append("#builtin " + expansion.spelling)
        return lines + sorted(definitions), refs

    units = []

    def visit(cursor):
        for child in cursor.get_children():
            location = child.location
            if location.file is None or not own(location.file.name):
                continue
            kind = child.kind.name
            if kind in SCOPES or (kind == "UNEXPOSED_DECL" and linkage_spec(child)):
                visit(child)
                continue
            if kind in INERT or child.kind.is_attribute():
                continue
            if kind in UNMAPPED:
                problems.append(f"{where(child)}: {kind} at file scope: the tie cannot map it")
                continue
            file = relative(location.file.name)
            name = ident(child)[0]
            record = {"id": name, "name": qualified(child), "file": file, "where": where(child)}
            if kind in FUNCTIONS:
                if not child.is_definition():
                    continue
                record["sort"] = "function"
            elif kind == "VAR_DECL":
                defined = child.is_definition() or (
                    child.semantic_parent is not None
                    and child.semantic_parent.kind.name in RECORDS)
                if not defined:
                    continue
                record["sort"] = "variable"
                canonical = child.type.get_canonical()
                record["const"] = canonical.is_const_qualified() or (
                    canonical.kind.name in ("CONSTANTARRAY", "INCOMPLETEARRAY")
                    and canonical.element_type.is_const_qualified())
            elif kind in TYPES:
                if kind in RECORDS | {"ENUM_DECL"} and not child.is_definition():
                    continue
                record["sort"] = "type"
            else:
                problems.append(f"{where(child)}: {kind} {child.spelling}: a declaration the "
                                "tie cannot map")
                continue
            record["lines"], record["refs"] = serialise(child)
            record["span"] = (os.path.realpath(child.extent.start.file.name),
                              child.extent.start.offset, child.extent.end.offset)
            units.append(record)
            if kind in RECORDS:
                visit(child)

    visit(tu.cursor)
    return {"source": main, "units": units, "problems": problems}


def read_program(build, jobs):
    """{id: [unit]} of the whole program, and the problems met reading it."""
    sources = program_sources(build)
    with ProcessPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(extract, sources))
    units, problems = {}, []
    for result in results:
        problems.extend(result["problems"])
        for unit in result["units"]:
            same = units.setdefault(unit["id"], [])
            if not any(u["lines"] == unit["lines"] and u["file"] == unit["file"] for u in same):
                same.append(unit)
    for name, same in units.items():
        functions = [u for u in same if u["sort"] == "function"]
        if len(functions) > 1:
            problems.append(f"{functions[0]['file']} {functions[0]['name']}: defined more "
                            "than once, differently (" + ", ".join(u["where"] for u in functions)
                            + "): the tie cannot tell which is linked")
    return units, problems


class Program:
    def __init__(self, units, problems):
        self.units = units
        self.problems = problems
        self.by_name = {}
        for name, same in units.items():
            for unit in same:
                self.by_name.setdefault((unit["file"], unit["name"]), set()).add(name)

    def holder(self, file, offset):
        """The id of the unit whose text holds the place: a lambda's call operator lies within
        the variable it initialises."""
        for name, same in self.units.items():
            for unit in same:
                span = unit["span"]
                if span[0] == file and span[1] <= offset < span[2]:
                    return name
        return None

    def closure(self, start, mirrored):
        """(the ids that start follows, the problems met), start's own included."""
        seen, todo, problems = {start}, [start], []
        while todo:
            name = todo.pop()
            for unit in self.units[name]:
                for ref in unit["refs"]:
                    target, how, sort, at, file, offset = ref
                    if target not in self.units and sort == "function":
                        target = self.holder(file, offset) or target
                        how = "call" if target in self.units else how
                    if target in seen:
                        continue
                    if target not in self.units:
                        # Calls to the compiler's builtins, and to the constructors and
                        # destructors it makes itself (the type is followed), have no text.
                        implicit = re.search(r"(^|::)(__builtin_\w*|(\w+)::~?\3)\(", target)
                        if sort in ("function", "variable") and not implicit:
                            problems.append(f"{at}: {unit['name']} reaches {target}, whose "
                                            "definition the tie does not find in the program")
                        continue
                    if sort == "function" and (how != "call" or target in mirrored):
                        continue
                    seen.add(target)
                    todo.append(target)
        return seen, problems

    def fingerprint(self, start, mirrored):
        followed, problems = self.closure(start, mirrored)
        text = []
        for name in [start] + sorted(followed - {start}):
            for unit in sorted(self.units[name], key=lambda u: u["lines"]):
                text.append(f"== {name}")
                text.extend(unit["lines"])
        return hashlib.sha256("\n".join(text).encode()).hexdigest()[:12], followed, problems


def reason_fault(reason):
    """Why a 'leaves' line's reason is none, by the gates' one rule (tests/reasons.py), or
    None."""
    sys.path.insert(0, os.path.dirname(HERE))
    import reasons
    return reasons.fault(reason)


def check(program, model_text, update=False):
    """The problems found, each a line naming the function or declaration; with update, also
    the model's text with current fingerprints."""
    problems = list(program.problems)
    mirrors = MIRRORS.findall(model_text)
    leaves = {(f, n): (sorted(u.split()), " ".join(w for w in reason.split() if w != "*"))
              for f, n, u, reason in LEAVES.findall(model_text)}
    if len(leaves) != len(LEAVES_ANY.findall(model_text)):
        problems.append("handover.pml: a 'leaves' line not of the form "
                        "'leaves FILE FUNCTION (USES): reason'")
    mirrored, prints = {}, {}
    for _, file, name, recorded in mirrors:
        ids = [i for i in program.by_name.get((file, name), ())
               if any(u["sort"] == "function" for u in program.units[i])]
        if len(ids) != 1:
            elsewhere = sorted({f for (f, n) in program.by_name if n == name})
            problems.append(
                f"{file} {name}: mirrored by the model, but the program "
                + ("defines it more than once there" if ids else
                   f"defines it in {', '.join(elsewhere)}" if elsewhere else
                   "does not define it (any more)") + ": mend the model's list")
            continue
        mirrored[ids[0]] = (file, name, recorded)
    covered, shared = set(), set()
    for name, (file, function, recorded) in sorted(mirrored.items()):
        now, followed, found = program.fingerprint(name, mirrored)
        problems.extend(found)
        prints[(file, function)] = now
        covered |= followed
        shared |= {i for i in followed for u in program.units[i]
                   if u["sort"] == "variable" and not u["const"]}
        if now != recorded and not update:
            problems.append(
                f"{file} {function} ({program.units[name][0]['where']}): it, or what it follows, "
                f"has changed since the model recorded its fingerprint ({recorded}, now {now}): "
                "bring handover.pml in line with it, then run python3 "
                "tests/model/fingerprints.py --update")
    mirrored_names = {(f, n) for f, n, _ in mirrored.values()}
    # Every other piece of code of the program that uses the shared state or a mirrored function.
    using = {}
    for name, same in program.units.items():
        if name in covered:
            continue
        for unit in same:
            if unit["sort"] == "type":
                continue
            uses = {r[0] for r in unit["refs"] if r[0] in shared or r[0] in mirrored}
            if uses:
                key = (unit["file"], unit["name"])
                using.setdefault(key, set()).update(
                    program.units[u][0]["name"] for u in uses)
    for key, (uses, reason) in sorted(leaves.items()):
        fault = reason_fault(reason)
        if fault:
            problems.append(f"{key[0]} {key[1]}: left out by the model without a reason "
                            f"('{reason.strip()}': {fault}): say, in the list, why the model "
                            "may leave it out")
    for key, uses in sorted(using.items()):
        listed = leaves.get(key)
        line = f"leaves {key[0]} {key[1]} ({' '.join(sorted(uses))}): REASON"
        if listed is None:
            problems.append(
                f"{key[0]} {key[1]}: uses the hand-over's shared state or functions "
                f"({', '.join(sorted(uses))}), but the model neither mirrors it nor leaves it "
                f"out: model it and add a 'mirrors' line to handover.pml's list, or '{line}'")
        elif listed[0] != sorted(uses):
            problems.append(
                f"{key[0]} {key[1]}: left out by the model for using {', '.join(listed[0])}, "
                f"but it uses {', '.join(sorted(uses))}: look again at why the model leaves it "
                f"out, and list it as '{line}'")
    followed = {(u["file"], u["name"]) for i in covered for u in program.units[i]}
    for key in sorted(leaves):
        if key in using:
            continue
        if key in followed and key not in mirrored_names:
            problems.append(f"{key[0]} {key[1]}: left out by the model, but a mirrored function "
                            "calls it, so its code is in that one's fingerprint: drop the line")
        elif key in program.by_name:
            problems.append(f"{key[0]} {key[1]}: left out by the model, but it uses none of the "
                            "hand-over's shared state or functions (any more): mend the list")
        else:
            problems.append(f"{key[0]} {key[1]}: left out by the model, but the program does "
                            "not define it (any more): mend the model's list")
    for key in sorted(mirrored_names & set(leaves)):
        problems.append(f"{key[0]} {key[1]}: both mirrored and left out by the model")
    text = model_text
    if update:
        def now(match):
            new = prints.get((match.group(2), match.group(3)))
            if new is None:
                return match.group()
            if new != match.group(4):
                print(f"{match.group(2)} {match.group(3)}: {match.group(4)} -> {new}")
            return f"{match.group(1)}{match.group(2)} {match.group(3)} {new}"
        text = MIRRORS.sub(now, model_text)
    return problems, text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--update", action="store_true",
                        help="write the mirrored functions' fingerprints into the model first")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "host"),
                        help="the configured build whose compile_commands.json to read")
    args = parser.parse_args()
    load_clang()
    jobs = int(os.environ.get("CTEST_PARALLEL_LEVEL") or 0) or min(4, os.cpu_count() or 1)
    program = Program(*read_program(os.path.abspath(args.build), jobs))
    with open(MODEL, encoding="utf-8") as model:
        text = model.read()
    if args.update:
        _, text = check(program, text, update=True)
        with open(MODEL, "w", encoding="utf-8") as model:
            model.write(text)
    problems, _ = check(program, text)
    for problem in dict.fromkeys(problems):
        print(problem)
    print(f"{len(MIRRORS.findall(text))} functions mirrored, {len(LEAVES.findall(text))} left "
          "out (string literals' text ignored, but for whether it is empty): "
          + ("as the program has them" if not problems else f"{len(problems)} to mend"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
