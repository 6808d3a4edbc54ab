#!/usr/bin/env python3
"""Ties the model of the stdout hand-over (handover.pml) to the C++ it mirrors, as the compiler
reads it: every translation unit linked into test_fbshot, parsed by libclang as the build's
compile_commands.json compiles it. The model lists, in its head, each function it mirrors with
a fingerprint, and each other function that uses the hand-over's shared state or a mirrored
function, with those uses and why it is left out. Fails, naming the function or declaration,
when the list and the code part, and refuses, naming the file and line or the option, whatever
would make a build compile or link other than what it reads (a conditional directive, an asm
label, the system's function defined again, a link option that renames symbols); exits 0 when
all holds, 1 otherwise. docs/model.md ("Keeping it in step with the code") says what a
fingerprint takes in and each way the check fails.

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
import subprocess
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
        package = importlib.util.spec_from_file_location(
            "clang", init, submodule_search_locations=[DEBIAN_BINDINGS])
        module = importlib.util.module_from_spec(package)
        sys.modules["clang"] = module
        package.loader.exec_module(module)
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
CHARS = {"CHAR_S", "CHAR_U", "SCHAR", "UCHAR", "WCHAR", "CHAR16", "CHAR32"}
# What a constant table of texts and handlers (a command table) holds in its initializer.
TABLE_PARTS = {"INIT_LIST_EXPR", "STRING_LITERAL", "CXX_NULL_PTR_LITERAL_EXPR", "GNU_NULL_EXPR",
               "UNEXPOSED_EXPR", "DECL_REF_EXPR", "UNARY_OPERATOR"}
BOUND = re.compile(r"\[\d+\]$")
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


def const_array(canonical):
    return canonical.kind.name == "CONSTANTARRAY" and (
        canonical.is_const_qualified() or canonical.element_type.is_const_qualified())


def text_pointer(canonical):
    pointee = canonical.get_pointee()
    return canonical.kind.name == "POINTER" and pointee.is_const_qualified() \
        and pointee.kind.name in CHARS


def handler_pointer(canonical):
    return canonical.kind.name == "POINTER" and \
        canonical.get_pointee().kind.name in ("FUNCTIONPROTO", "FUNCTIONNOPROTO")


def constant(cursor):
    canonical = cursor.type.get_canonical()
    return canonical.is_const_qualified() or const_array(canonical)


def sized_by_initializer(cursor):
    """"text" for a constant character array as long as the string literal it holds (not
    empty), "table" for a constant table of texts and handlers whose initializer holds only
    texts and functions' names; None for any other declaration. The model abstracts both:
    a text's length, a table's rows."""
    if cursor.kind.name != "VAR_DECL":
        return None
    definition = cursor.get_definition()
    if definition is None:
        return None
    canonical = definition.type.get_canonical()
    init = [c for c in definition.get_children() if c.kind.is_expression()]
    if len(init) != 1:
        return None
    init = init[0]
    if const_array(canonical) and canonical.element_type.kind.name in CHARS \
            and init.kind.name == "STRING_LITERAL":
        size = canonical.get_array_size()
        return "text" if size > 1 and size == init.type.get_canonical().get_array_size() \
            else None
    if not constant(definition) or init.kind.name != "INIT_LIST_EXPR":
        return None
    row = canonical.element_type if canonical.kind.name == "CONSTANTARRAY" else canonical
    fields = [f.type.get_canonical() for f in row.get_fields()] \
        if row.kind.name == "RECORD" else [row]
    if not any(handler_pointer(f) for f in fields) or \
            not all(handler_pointer(f) or text_pointer(f) for f in fields):
        return None
    for node in init.walk_preorder():
        kind = node.kind.name
        if kind not in TABLE_PARTS:
            return None
        if kind == "UNARY_OPERATOR" and [t.spelling for t in node.get_tokens()][:1] != ["&"]:
            return None
        if kind == "DECL_REF_EXPR":
            target = node.referenced
            if target is None:
                return None
            type_ = target.type.get_canonical()
            text = (const_array(type_) and type_.element_type.kind.name in CHARS) or \
                (text_pointer(type_) and type_.is_const_qualified())
            if not (target.kind.name == "FUNCTION_DECL" or
                    (target.kind.name == "VAR_DECL" and text)):
                return None
    return "table"


CONDITIONALS = {"if", "ifdef", "ifndef", "elif", "elifdef", "elifndef"}
# Attributes that make a declaration another symbol's, put another definition in its place, or
# place it for the linker (a section: .init_array runs what it holds).
ALIASING = {"alias", "weakref", "weak", "ifunc", "section", "symver"}
# Pragmas that do the same.
ALIASING_PRAGMAS = {"weak", "redefine_extname"}


def file_tokens(tu, path):
    """The tokens of one of the files that the translation unit reads, as clang's lexer splits
    it, comments left out (a continued line and a comment's end as the compiler reads them)."""
    with open(path, "rb") as source:
        size = len(source.read())
    file = tu.get_file(path)
    extent = cindex.SourceRange.from_locations(cindex.SourceLocation.from_offset(tu, file, 0),
                                               cindex.SourceLocation.from_offset(tu, file, size))
    return [t for t in tu.get_tokens(extent=extent) if t.kind.name != "COMMENT"]


def directives(tokens):
    """[(line, name, [the words after it])] of the preprocessing directives among tokens."""
    found, last_line, current = [], 0, None
    for token in tokens:
        line = token.extent.start.line
        if token.spelling == "#" and line > last_line:
            current = (line, [])
            found.append(current)
        elif current is not None and line == current[0]:
            current[1].append(token.spelling)
        else:
            current = None
        last_line = token.extent.end.line
    return [(line, words[0] if words else "", words[1:]) for line, words in found]


def directive_problems(tu, path):
    """A problem for each conditional directive in one file of the program's, but a header's
    include guard, and for each pragma that aliases a symbol. libclang reads the program as
    clang does for the host, so a block that another compiler or target reads the other way
    (__clang__, __arm__) would hide from the tie what that build compiles."""
    tokens = file_tokens(tu, path)
    found = directives(tokens)
    guarded = path.endswith((".h", ".hpp")) and len(found) >= 3 and found[0][1] == "ifndef" \
        and len(found[0][2]) == 1 and found[1][1:] == ("define", found[0][2]) \
        and found[-1][1:] == ("endif", []) and tokens[0].spelling == "#" \
        and tokens[-1].spelling == "endif"
    problems = [f"{relative(path)}:{line}: #{name} {' '.join(words)}: a conditional directive, "
                "which the tie refuses outside a header's include guard (another compiler or "
                "target may read the other branch)"
                for number, (line, name, words) in enumerate(found)
                if name in CONDITIONALS and not (guarded and number == 0)]
    # A pragma that renames or aliases a symbol, as a directive or through _Pragma.
    pragmas = [(line, words[:1]) for line, name, words in found if name == "pragma"]
    pragmas += [(t.extent.start.line, text.spelling.strip('"').split()[:1])
                for t, _, text in zip(tokens, tokens[1:], tokens[2:]) if t.spelling == "_Pragma"]
    problems += [f"{relative(path)}:{line}: #pragma {words[0]}: it aliases a symbol, which the "
                 "tie refuses" for line, words in pragmas if words and words[0] in ALIASING_PRAGMAS]
    return problems


def aliasing(cursor):
    """A problem for each attribute of the declaration that gives it another symbol's name
    (an asm label) or aliases it (ALIASING): the tie reads names as the source spells them, so
    help_shown labelled "cli_active" would write the shared state unseen."""
    problems = []
    for attribute in cursor.get_children():
        if not attribute.kind.is_attribute():
            continue
        if attribute.kind.name == "ASM_LABEL_ATTR":
            problems.append(f"{where(cursor)}: {cursor.spelling} __asm__(\"{attribute.spelling}\"):"
                            " an asm label, which the tie refuses: it links as another symbol")
            continue
        words = [t.spelling for t in attribute.get_tokens()
                 if t.spelling not in ("gnu", "clang", "::", "__attribute__", "(", "[")]
        name = words[0].strip("_") if words else ""
        if name in ALIASING:
            problems.append(f"{where(cursor)}: {cursor.spelling} __attribute__(({name})): an "
                            "attribute that aliases the symbol or places it for the linker, "
                            "which the tie refuses: what links there is not what it reads")
    return problems


def where(cursor):
    location = cursor.location
    name = location.file.name if location.file else "?"
    return f"{relative(name)}:{location.line}"


def extract(job):
    """The definitions of the program's own in one translation unit, as plain data:
    {"units": [...], "problems": [...]}."""
    path, directory, args, libc = job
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
    for source in [path] + sorted({os.path.realpath(i.include.name) for i in tu.get_includes()
                                   if own(i.include.name)}):
        problems.extend(directive_problems(tu, source))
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

    sizes = {}

    def sized(cursor):
        """sized_by_initializer of a variable, once per declaration."""
        if cursor is None or cursor.kind.name != "VAR_DECL":
            return None
        place = cursor.canonical.location
        key = (place.file.name if place.file else "", place.offset)
        if key not in sizes:
            sizes[key] = sized_by_initializer(cursor)
        return sizes[key]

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
        """The lines of unit's syntax tree, what it names: [(id, call or use, sort, where,
        declaration's file, its offset)], and for a table its rows: [(the functions the row
        names, whether it is an end row of nulls)]. A table's lines leave its rows out; a
        text's and a table's type, its length."""
        extent = unit.extent
        file = os.path.realpath(extent.start.file.name)
        tokens = sorted((t.extent.start.offset, t.spelling, t.kind.name)
                        for t in tu.get_tokens(extent=extent))
        offsets = [t[0] for t in tokens]
        lines, refs, table = [], [], []
        rows = None
        if sized(unit) == "table":
            rows = next(c for c in unit.get_children() if c.kind.is_expression())
            array = unit.type.get_canonical().kind.name == "CONSTANTARRAY"

        def span(cursor):
            e = cursor.extent
            if e.start.file is None or os.path.realpath(e.start.file.name) != file:
                return None
            return e.start.offset, e.end.offset

        def walk(cursor, depth, shown=True, row=None):
            try:
                kind = cursor.kind.name
            except ValueError:
                problems.append(f"{where(cursor)}: a construct that libclang's bindings do "
                                "not name: the tie cannot map it")
                return
            if kind in UNMAPPED:
                problems.append(f"{where(cursor)}: {kind} in {unit.spelling}: the tie cannot "
                                "map it")
            if cursor.kind.is_declaration():
                problems.extend(aliasing(cursor))
            children = list(cursor.get_children())
            parts = [kind]
            if kind != "STRING_LITERAL" and (cursor.kind.is_expression()
                                             or cursor.kind.is_declaration()):
                spelling = plain(cursor.type.get_canonical().spelling)
                if sized(cursor if kind == "VAR_DECL" else
                         cursor.referenced if kind in REFERENCES else None):
                    spelling = BOUND.sub("[]", spelling)
                parts.append(spelling)
            known = len(refs)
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
            if shown:
                lines.append(" " * depth + " ".join(parts))
            elif row is not None:
                # A row's functions are what the table holds; its texts are what the model
                # abstracts.
                named = refs[known:]
                del refs[known:]
                refs.extend(r for r in named if r[2] != "variable")
                table[row][0].update(r[0] for r in named if r[2] == "function")
                if kind in ("DECL_REF_EXPR", "STRING_LITERAL"):
                    table[row][1] = False
            for child in children:
                inner, at = shown, row
                if rows is not None and shown and child == rows:
                    inner = False
                    if not array:
                        at = len(table)
                        table.append([set(), True])
                elif rows is not None and not shown and row is None:
                    at = len(table)
                    table.append([set(), True])
                walk(child, depth + 1, inner, at)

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
        return lines + sorted(definitions), refs, [(sorted(n), end) for n, end in table]

    # The functions that the system's headers declare, by their USRs.
    system = set()

    def declared(cursor):
        for child in cursor.get_children():
            kind = child.kind.name
            if kind in SCOPES or kind == "UNEXPOSED_DECL":
                declared(child)
            elif kind in FUNCTIONS and child.location.file is not None \
                    and not own(child.location.file.name):
                system.add(child.get_usr())

    declared(tu.cursor)

    def replaces(cursor):
        """A problem when a definition of the program's is a function of the system's: one
        that a system header declares, or, by its linked name, one of the C library's. It
        links in the library's place for the whole program (write() for every write), out of
        the tie's sight."""
        name = cursor.mangled_name
        header = cursor.get_usr() in system
        if header or name in libc:
            problems.append(f"{where(cursor)}: {cursor.spelling} is defined by the program but "
                            + ("declared by a system header" if header else
                               "is the C library's") + ": the tie refuses a definition that "
                            "replaces the system's")

    units = []

    def visit(cursor):
        for child in cursor.get_children():
            location = child.location
            if location.file is None or not own(location.file.name):
                continue
            kind = child.kind.name
            if child.kind.is_declaration():
                problems.extend(aliasing(child))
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
                replaces(child)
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
            record["lines"], record["refs"], record["rows"] = serialise(child)
            record["span"] = (os.path.realpath(child.extent.start.file.name),
                              child.extent.start.offset, child.extent.end.offset)
            units.append(record)
            if kind in RECORDS:
                visit(child)

    visit(tu.cursor)
    return {"source": main, "units": units, "problems": problems}


def c_library_symbols(build):
    """The functions that the C library the build links defines (libc's and libm's dynamic
    symbols, as nm lists them), found through the build's compiler; exits naming what is
    missing when the compiler does not find them or nm fails."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as commands:
        entry = json.load(commands)[0]
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    names = set()
    for library in ("libc.so.6", "libm.so.6"):
        run = subprocess.run([words[0], f"-print-file-name={library}"], capture_output=True,
                             text=True, check=False)
        path = run.stdout.strip()
        if run.returncode != 0 or not os.path.isabs(path):
            raise SystemExit(f"{words[0]} does not find {library}, the C library it links")
        run = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", path],
                             capture_output=True, text=True, check=False)
        if run.returncode != 0:
            raise SystemExit(f"nm cannot list the symbols of {path}: {run.stderr.strip()}")
        names |= {line.split()[0].split("@")[0] for line in run.stdout.splitlines()
                  if len(line.split()) > 1 and line.split()[1] in "TtWwiI"}
    return names


# Linker options that rename, wrap or replace symbols, or hand the linker a script of its own:
# each spelling ld and the compiler's driver take, with "=" or the next word as its value.
RENAMING = {"--defsym", "--wrap", "-wrap", "-alias", "-alias_list", "--just-symbols", "-R",
            "-T", "--script", "-dT", "--default-script", "--allow-multiple-definition",
            "--entry", "-e", "--init", "-init", "--fini", "-fini", "muldefs"}
DRIVER_RENAMING = {"-T", "-specs", "--specs", "-B"}
# What the linker takes as an object or a library; any other file it reads as a script.
LINKED = re.compile(r"\.(o|obj|a|so(\.\d+)*)$")


def link_problems(build):
    """A problem for each option in the program's link command that renames, wraps or
    replaces symbols (--defsym out_finish to out_flush) or gives a linker script, and for a
    link command the tie cannot read; the command as CMake's generator wrote it, so every
    target's link options, the linked libraries' and the linker flags' variables are in it."""
    link = os.path.join(build, "CMakeFiles", f"{TARGET}.dir", "link.txt")
    if not os.path.exists(link):
        return [f"{link} is missing: the tie reads {TARGET}'s link command from the file the "
                "Makefiles generator writes (the presets' generator); configure the build again"]
    with open(link, encoding="utf-8") as lines:
        words = [w for line in lines for w in shlex.split(line)]
    problems, linker, at = [], [], 1
    place = f"{TARGET}'s link command ({relative(link)})"
    while at < len(words):
        word, value = words[at], words[at + 1] if at + 1 < len(words) else ""
        at += 1
        if word == "-o":
            at += 1
        elif word == "-Xlinker":
            linker.append(value)
            at += 1
        elif word.startswith("-Wl,"):
            linker.extend(word.split(",")[1:])
        elif word.startswith("@"):
            problems.append(f"{place}: {word}: a response file, whose options the tie does not "
                            "read")
        elif word.split("=", 1)[0] in DRIVER_RENAMING or word.startswith(("-T", "-B")):
            shown = word
            if word in DRIVER_RENAMING:
                shown, at = f"{word} {value}", at + 1
            problems.append(f"{place}: {shown}: an option that gives the linker a script, specs "
                            "or programs of its own, which the tie refuses")
        elif not word.startswith("-") and not LINKED.search(word):
            problems.append(f"{place}: {word}: neither an object nor a library, so the linker "
                            "reads it as a script, which the tie refuses")
    for at, word in enumerate(linker):
        if word.split("=", 1)[0] in RENAMING or word.startswith("-T"):
            if "=" not in word and word != "muldefs" and at + 1 < len(linker):
                word += " " + linker[at + 1]
            problems.append(f"{place}: {word}: a link option that renames, wraps or replaces "
                            "symbols, which the tie refuses: the program would not link what the "
                            "tie reads")
    return problems


def read_program(build, jobs):
    """{id: [unit]} of the whole program, and the problems met reading it."""
    libc = frozenset(c_library_symbols(build))
    sources = [source + (libc,) for source in program_sources(build)]
    with ProcessPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(extract, sources))
    units, problems = {}, link_problems(build)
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
                # A table's rows that name a mirrored function, and its end rows, in their
                # order. Any other handler is checked as any other function, whether it uses
                # the hand-over.
                for names, end in unit["rows"]:
                    names = [n for n in names if n in mirrored]
                    if names or end:
                        text.append("row " + " ".join(names) if names else "end")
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
    problems = list(dict.fromkeys(problems))
    for problem in problems:
        print(problem)
    print(f"{len(MIRRORS.findall(text))} functions mirrored, {len(LEAVES.findall(text))} left "
          "out (string literals' text ignored, but for whether it is empty): "
          + ("as the program has them" if not problems else f"{len(problems)} to mend"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
