"""Checks that the device's Android.mk builds the program that CMake builds, as make reads it.

Started by CTest, in the repository's root, as: check_android_mk.py PROGRAM_TARGETS COMMANDS

PROGRAM_TARGETS is what CMake builds of each target of the root's CMakeLists.txt, one
"TARGET PROPERTY VALUE;VALUE..." a line, and each CMAKE_CXX_FLAGS variable, one
"[CACHE ]NAME FLAGS" a line: as the root's CMakeLists.txt leaves it, and as the cache holds
it. COMMANDS is the build's compile_commands.json. The program is test_fbshot and the
libraries it links, but fbshot_platform, which FBSHOT_PLATFORM_LIBRARIES stands for in the
Android.mk, and the imported targets (Threads::Threads: on the device the C library has the
threads).

What CMake gives each source of the program is read from its compile command: every flag,
definition and include folder, global, per build type, per target, per folder and per source.
The build's own choices are taken out: -Werror, and the cache's CMAKE_CXX_FLAGS and
CMAKE_CXX_FLAGS_<TYPE> of the build's type (the compiler's defaults and the user's own, as the
NDK and the platform tree have theirs). What the project adds to CMAKE_CXX_FLAGS_<TYPE> beyond
the cache is a flag of that type alone: Debug's is ndk-build's debug build's, Release's is every
other reading's; RelWithDebInfo and MinSizeRel, which no Android build is, may have none.
Flags that generator expressions give another build type than the one configured are not seen.

make reads the make files with a stub of the make build's own files, which sets what each
build sets before it reads the Android.mk (NDK_ROOT, TARGET_ARCH, TARGET_PLATFORM, ...; the
platform tree's TARGET_ARCH, TARGET_PRODUCT, ...), so that a branch on them is read as on
the device. As ndk-build does: with the variables of the ndk-build command in docs/device.md,
reading the Application.mk and then the Android.mk that they name, once for a release build
and once with NDK_DEBUG=1 (APP_OPTIM debug); the command must name the variables of NDK_COMMAND, and
its adb push the executable where ndk-build puts it. And as the platform tree does: the
Android.mk by its path from the tree's top, under each TARGET_BUILD_VARIANT. Each module it
defines must give each source the flags CMake gives it (one module gives every source the
same), and take the platform's libraries as each row of LIBRARY_ROWS says. Skipped
(status 77) where make is not installed.
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ANDROID_MK = "hardware/camera/hal/adapter/Scenario/Shot/FBShot/TestFBShot/Android.mk"
DEVICE_PAGE = "docs/device.md"
# What the ndk-build command must say, as a pattern of each value: the project is the root
# (there is no jni/ folder to find it by), the make files are named, and what it builds goes
# under build/.
NDK_COMMAND = {
    "NDK_PROJECT_PATH": r"\.",
    "NDK_APPLICATION_MK": r".*/Application\.mk",
    "APP_BUILD_SCRIPT": re.escape(ANDROID_MK),
    "NDK_OUT": r"build/.+",
    "NDK_LIBS_OUT": r"build/.+",
    "FBSHOT_PLATFORM_LIBRARIES": r".+",
}
# What Application.mk must say: 32-bit ARMv7 at API level 17, the C++ runtime linked in.
APPLICATION = {"APP_ABI": "armeabi-v7a", "APP_PLATFORM": "android-17", "APP_STL": "c++_static"}
PROGRAM = "test_fbshot"
PLATFORM_TARGET = "fbshot_platform"
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx")
BUILD_CHOICES = ("-Werror",)
# Each reading of the make files: its name, the build, the variables that build sets for it on
# make's command line, and the CMake build type whose flags it must give.
READINGS = [
    ("ndk-build release", "ndk-build", {}, "RELEASE"),
    ("ndk-build debug", "ndk-build", {"NDK_DEBUG": "1"}, "DEBUG"),
    ("platform eng", "platform", {"TARGET_BUILD_VARIANT": "eng"}, "RELEASE"),
    ("platform userdebug", "platform", {"TARGET_BUILD_VARIANT": "userdebug"}, "RELEASE"),
    ("platform user", "platform", {"TARGET_BUILD_VARIANT": "user"}, "RELEASE"),
]
# The platform tree's libraries in the readings above; ndk-build's are its command's.
PLATFORM_LIBRARIES = "libcamdrv libcam.camadapter"
BUILD_TYPES = ("DEBUG", "RELEASE", "RELWITHDEBINFO", "MINSIZEREL")
# The module variables that this check compares; any other one the Android.mk sets fails it.
COMPARED = ("LOCAL_PATH", "LOCAL_MODULE", "LOCAL_MULTILIB", "LOCAL_SRC_FILES",
            "LOCAL_C_INCLUDES", "LOCAL_CFLAGS", "LOCAL_CPPFLAGS", "LOCAL_SHARED_LIBRARIES",
            "LOCAL_LDLIBS")
EMPTY_LIST_STOPS = "FBSHOT_PLATFORM_LIBRARIES is empty: set it"

# (name, build, FBSHOT_PLATFORM_LIBRARIES as make is given it: on its command line ("line"),
#  in the environment ("env") or not at all (None), the value,
#  LOCAL_SHARED_LIBRARIES and LOCAL_LDLIBS of the one module, or None for none built).
# With ndk-build no module and no list stops make with the message; the platform tree, which
# reads every Android.mk, goes on without the module. make strips the leading blanks of a
# value on its command line, not of one in the environment.
LIBRARY_ROWS = [
    ("files", "ndk-build", "line", "/pulled/libA.so /pulled/libB.so",
     ("", "/pulled/libA.so /pulled/libB.so")),
    ("module names", "platform", "env", "libcamdrv libcam.camadapter",
     ("libcamdrv libcam.camadapter", "")),
    ("names and files, blanks around", "ndk-build", "env", "  libcamdrv   /pulled/libA.so ",
     ("libcamdrv", "/pulled/libA.so")),
    ("empty, ndk-build", "ndk-build", "line", "", None),
    ("blanks, ndk-build", "ndk-build", "env", "   ", None),
    ("unset, ndk-build", "ndk-build", None, "", None),
    ("blanks, platform tree", "platform", "env", "  ", None),
    ("unset, platform tree", "platform", None, "", None),
]

STUB = """\
# The make build's own files, as far as the make files use them.
my-dir = $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))
CLEAR_VARS := {folder}/clear_vars.mk
BUILD_EXECUTABLE := {folder}/build_executable.mk
ifdef NDK_APPLICATION_MK
include $(NDK_APPLICATION_MK)
$(foreach v,$(sort $(filter APP_%,$(.VARIABLES))),\
  $(if $(filter file,$(origin $(v))),$(info $(v)=$(strip $($(v))))))
# What ndk-build sets before it reads the Android.mk, for the one ABI of Application.mk.
NDK_ROOT := {folder}/ndk
TARGET_ARCH_ABI := $(APP_ABI)
TARGET_ARCH := $(if $(filter armeabi%,$(TARGET_ARCH_ABI)),arm,$(TARGET_ARCH_ABI))
TARGET_PLATFORM := $(APP_PLATFORM)
TARGET_ABI := $(TARGET_PLATFORM)-$(TARGET_ARCH_ABI)
APP_OPTIM := $(if $(filter 1 true,$(NDK_DEBUG)),debug,release)
# By its absolute path, which the platform tree's reading below does not use.
include $(abspath $(APP_BUILD_SCRIPT))
else
# What the platform tree's build sets for a 32-bit ARMv7 product at API level 17;
# TARGET_BUILD_VARIANT comes on make's command line.
TARGET_ARCH := arm
TARGET_ARCH_VARIANT := armv7-a-neon
TARGET_CPU_ABI := armeabi-v7a
TARGET_CPU_ABI2 := armeabi
TARGET_PRODUCT := full
TARGET_BUILD_TYPE := release
PLATFORM_SDK_VERSION := 17
HOST_OS := linux
include {android_mk}
endif
all: ; @:
"""
CLEAR_VARS = "$(foreach v,$(filter-out LOCAL_PATH,$(filter LOCAL_%,$(.VARIABLES))),$(eval $(v) :=))\n"
BUILD_EXECUTABLE = ("$(info BUILD_EXECUTABLE)\n"
                    "$(foreach v,$(sort $(filter LOCAL_%,$(.VARIABLES))),"
                    "$(if $(strip $($(v))),$(info $(v)=$(strip $($(v))))))\n")


def read_targets(path):
    """{target: {property: [values]}} and {variable: flags} from CMake's list, in which a cache
    variable is named "CACHE NAME"; a missing file ends the check."""
    targets, variables = {}, {}
    with open(path) as lines:
        for line in lines:
            words = line.rstrip("\n").split(" ")
            if words[0] == "CACHE" or words[0].startswith("CMAKE_"):
                name = " ".join(words[:2]) if words[0] == "CACHE" else words[0]
                variables[name] = " ".join(words[2 if words[0] == "CACHE" else 1:]).split()
                continue
            target, name, value = (words[:2] + [" ".join(words[2:])])[:3]
            targets.setdefault(target, {})[name] = [v for v in value.split(";") if v]
    return targets, variables


def real_prefix_map(flag):
    """The flag, with the folder of a -fmacro-prefix-map=FOLDER/=... as its real path, so that
    a checkout reached through a symbolic link compares equal."""
    if not flag.startswith("-fmacro-prefix-map="):
        return flag
    folder, _, new = flag[len("-fmacro-prefix-map="):].rpartition("/=")
    return "-fmacro-prefix-map=%s/=%s" % (os.path.realpath(folder), new)


def program_targets(targets):
    """The targets that make the program, and a list of failures for those this check does not
    know."""
    found, failures, pending = [], [], [(None, PROGRAM)]
    while pending:
        user, name = pending.pop()
        if name in found or name == PLATFORM_TARGET or "::" in name:
            continue
        if name not in targets:
            failures.append("%s links %s, of which this check knows nothing (it knows the "
                            "targets that the root's CMakeLists.txt defines, and imported ones)"
                            % (user, name))
            continue
        found.append(name)
        pending.extend((name, library) for library in targets[name]["LINK_LIBRARIES"])
    return found, failures


def command_build(entry):
    """The flags (definitions among them) and include folders of one compile command, but its
    compiler, its source, its output and its dependency files."""
    words = entry.get("arguments") or shlex.split(entry["command"])
    flags, includes, rest = [], [], iter(words[1:])
    for word in rest:
        if word in ("-o", "-c", "-MT", "-MF", "-MQ"):
            next(rest, None)
        elif word in ("-MD", "-MMD") or word == entry["file"]:
            continue
        elif word in ("-I", "-isystem", "-iquote", "-D"):
            value = next(rest, "")
            if word == "-D":
                flags.append("-D" + value)
            else:
                includes.append(os.path.realpath(os.path.join(entry["directory"], value)))
        elif word.startswith("-I"):
            includes.append(os.path.realpath(os.path.join(entry["directory"], word[2:])))
        else:
            flags.append(real_prefix_map(word))
    return flags, includes


def program_build(targets, variables, commands_path):
    """{source: (flags, include folders)} as CMake compiles each source of the program in the
    build's type, less the build's own choices and what the project adds for that type alone;
    {build type: flags the project adds for it alone}; and a list of failures."""
    names, failures = program_targets(targets)
    build_type = "".join(variables.get("CMAKE_BUILD_TYPE", [])).upper()
    choices = set(BUILD_CHOICES) | set(variables.get("CACHE CMAKE_CXX_FLAGS", []))
    if build_type:
        choices |= set(variables.get("CACHE CMAKE_CXX_FLAGS_" + build_type, []))
    added = {}
    for kind in BUILD_TYPES:
        name = "CMAKE_CXX_FLAGS_" + kind
        added[kind] = sorted(set(variables.get(name, [])) - set(variables.get("CACHE " + name, [])))
        if added[kind] and kind not in ("DEBUG", "RELEASE"):
            failures.append("the project adds %s to %s, and no Android build is of that type"
                            % (" ".join(added[kind]), name))
    try:
        with open(commands_path) as commands:
            entries = json.load(commands)
    except OSError as error:
        return {}, added, failures + ["%s: %s (the host preset sets "
                                      "CMAKE_EXPORT_COMPILE_COMMANDS, which writes it)"
                                      % (commands_path, error.strerror)]
    build_folder = os.path.realpath(os.path.dirname(commands_path))
    sources = {}
    for name in names:
        folder = targets[name]["SOURCE_DIR"][0]
        for source in targets[name]["SOURCES"]:
            if not source.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.realpath(os.path.join(folder, source))
            found = [e for e in entries
                     if os.path.realpath(e["file"]) == path
                     and os.path.realpath(e["directory"]) == build_folder
                     and " CMakeFiles/%s.dir/" % name in " " + (e.get("command") or
                                                                  " ".join(e["arguments"]))]
            if len(found) != 1:
                failures.append("%s: %d compile commands of %s in %s, not one"
                                % (commands_path, len(found), os.path.relpath(path), name))
                continue
            flags, includes = command_build(found[0])
            own = set(added.get(build_type, []))
            sources[path] = (sorted(set(f for f in flags if f not in choices and f not in own)),
                             sorted(set(includes)))
    return sources, added, failures


def ndk_command():
    """The variables of the ndk-build command in the device page, the path its adb push takes,
    and what is wrong with them."""
    with open(DEVICE_PAGE) as page:
        text = page.read()
    found = re.search(r"^\$NDK/ndk-build ((?:.*\\\n)*.*)\nadb push (\S+)", text, re.MULTILINE)
    if not found:
        return {}, "", ["%s has no ndk-build command followed by adb push" % DEVICE_PAGE]
    words = shlex.split(found.group(1).replace("\\\n", " "))
    variables = dict(word.split("=", 1) for word in words if "=" in word)
    failures = ["%s: the ndk-build command gives %s" % (DEVICE_PAGE, word)
                for word in words if "=" not in word]
    for name, pattern in NDK_COMMAND.items():
        if not re.fullmatch(pattern, variables.get(name, "")):
            failures.append("%s: the ndk-build command gives %s as %r, not as %s"
                            % (DEVICE_PAGE, name, variables.get(name), pattern))
    for name in sorted(set(variables) - set(NDK_COMMAND)):
        failures.append("%s: the ndk-build command gives %s, which this check does not know"
                        % (DEVICE_PAGE, name))
    return variables, found.group(2), failures


def read_android_mk(build, given, libraries, ndk_variables, variant):
    """make's status, its stderr, the APP_ variables that Application.mk sets, and the modules
    that the Android.mk defines, as dicts, with the variant's variables on make's command line."""
    with tempfile.TemporaryDirectory() as folder:
        for name, text in (("clear_vars.mk", CLEAR_VARS), ("build_executable.mk", BUILD_EXECUTABLE),
                           ("main.mk", STUB.format(folder=folder, android_mk=ANDROID_MK))):
            with open(os.path.join(folder, name), "w") as out:
                out.write(text)
        variant_names = {name for reading in READINGS for name in reading[2]}
        environment = {k: v for k, v in os.environ.items()
                       if k != "FBSHOT_PLATFORM_LIBRARIES" and k not in NDK_COMMAND
                       and k not in variant_names}
        command = ["make", "-s", "-r", "-R", "--no-print-directory", "-f",
                   os.path.join(folder, "main.mk")]
        if build == "ndk-build":
            command += ["%s=%s" % item for item in ndk_variables.items()
                        if item[0] != "FBSHOT_PLATFORM_LIBRARIES"]
        command += ["%s=%s" % item for item in variant.items()]
        if given == "line":
            command.append("FBSHOT_PLATFORM_LIBRARIES=" + libraries)
        elif given == "env":
            environment["FBSHOT_PLATFORM_LIBRARIES"] = libraries
        run = subprocess.run(command, capture_output=True, text=True, env=environment)
    application, modules = {}, []
    for line in run.stdout.splitlines():
        name, _, value = line.partition("=")
        if line == "BUILD_EXECUTABLE":
            modules.append({})
        elif modules and value:
            modules[-1][name] = value
        elif name.startswith("APP_") and not modules:
            application[name] = value
        else:
            modules.append({"unexpected output": line})
    return run.returncode, run.stderr, application, modules


def differences(made, wanted, what, sources):
    """Lines saying how the module's one list (made) differs from what CMake gives each source
    ({source: list}), each difference once with the sources it concerns."""
    missing, extra = {}, {}
    for source, values in sorted(wanted.items()):
        for value in sorted(set(values) - set(made)):
            missing.setdefault(value, []).append(source)
        for value in sorted(set(made) - set(values)):
            extra.setdefault(value, []).append(source)

    def named(found):
        if len(found) == len(sources):
            return "every source"
        return ", ".join(os.path.relpath(source) for source in found)

    return (["CMake gives %s %s, the module's %s lack it" % (named(found), value, what)
             for value, found in sorted(missing.items())] +
            ["the module's %s have %s, CMake does not give it to %s" % (what, value, named(found))
             for value, found in sorted(extra.items())])


def module_failures(module, program, added, build_type):
    """How the module differs from what CMake builds of the program in the build type."""
    failures = []
    unknown = sorted(set(module) - set(COMPARED))
    if unknown:
        failures.append("sets what this check does not compare: %s" % " ".join(unknown))
    if module.get("LOCAL_MODULE") != PROGRAM:
        failures.append("LOCAL_MODULE is %r, not %s" % (module.get("LOCAL_MODULE"), PROGRAM))
    if module.get("LOCAL_MULTILIB") != "32":
        failures.append("LOCAL_MULTILIB is %r, not 32" % module.get("LOCAL_MULTILIB"))
    folder = module.get("LOCAL_PATH", "")
    listed = sorted(os.path.realpath(os.path.join(folder, s))
                    for s in module.get("LOCAL_SRC_FILES", "").split())
    for source in sorted(set(program) - set(listed)):
        failures.append("CMake builds %s, LOCAL_SRC_FILES lacks it" % os.path.relpath(source))
    for source in sorted(set(listed) - set(program)):
        failures.append("LOCAL_SRC_FILES has %s, CMake does not build it" % os.path.relpath(source))
    if len(set(listed)) != len(listed):
        failures.append("LOCAL_SRC_FILES names a source twice")
    made_flags = [real_prefix_map(f) for f in
                  (module.get("LOCAL_CFLAGS", "") + " " + module.get("LOCAL_CPPFLAGS", "")).split()]
    wanted = {source: flags + added.get(build_type, []) for source, (flags, _) in program.items()}
    failures += differences(made_flags, wanted, "LOCAL_CFLAGS and LOCAL_CPPFLAGS", program)
    made_includes = [os.path.realpath(i) for i in module.get("LOCAL_C_INCLUDES", "").split()]
    wanted = {source: includes for source, (_, includes) in program.items()}
    failures += differences(made_includes, wanted, "LOCAL_C_INCLUDES", program)
    return failures


def row_failures(row, variant, build_type, program, added, ndk_variables):
    """How make's reading of the make files, with the variant's variables, differs from what
    the row and CMake's build of the type say, and the APP_ variables that Application.mk
    sets."""
    name, build, given, libraries, expected = row
    status, stderr, application, modules = read_android_mk(build, given, libraries,
                                                           ndk_variables, variant)
    if expected is None:
        stops = build == "ndk-build"
        if modules or (status != 0) != stops or (stops and EMPTY_LIST_STOPS not in stderr) \
                or (not stops and stderr):
            return ["%s with %r: expected %s, got status %d, %d modules, stderr %r"
                    % (build, libraries, "make to stop saying %r" % EMPTY_LIST_STOPS if stops
                       else "no module and no message", status, len(modules), stderr)], application
        return [], application
    if status != 0 or stderr or len(modules) != 1:
        return ["%s with %r: status %d, %d modules, stderr %r"
                % (build, libraries, status, len(modules), stderr)], application
    module = modules[0]
    failures = module_failures(module, program, added, build_type)
    taken = (module.get("LOCAL_SHARED_LIBRARIES", ""), module.get("LOCAL_LDLIBS", ""))
    if taken != expected:
        failures.append("takes the libraries %r as (LOCAL_SHARED_LIBRARIES, LOCAL_LDLIBS) %r, "
                        "expected %r" % (libraries, taken, expected))
    return failures, application


def main():
    if shutil.which("make") is None:
        print("make is not installed (scripts/test.sh --install-only host installs it)")
        sys.exit(77)
    targets, variables = read_targets(sys.argv[1])
    program, added, failures = program_build(targets, variables, sys.argv[2])
    ndk_variables, pushed, ndk_failures = ndk_command()
    failures += ndk_failures
    built = "%s/%s/%s" % (ndk_variables.get("NDK_LIBS_OUT"), APPLICATION["APP_ABI"], PROGRAM)
    if pushed != built:
        failures.append("%s: adb push takes %s, but ndk-build puts the program in %s"
                        % (DEVICE_PAGE, pushed, built))
    for failure in failures:
        print(failure)
    # Each variant as the page's ndk-build command (which links library files) and the
    # platform tree build it; the rows of libraries in ndk-build's release build and the
    # platform tree's default variant, eng.
    files = ndk_variables.get("FBSHOT_PLATFORM_LIBRARIES", "")
    runs = []
    for name, build, variant, build_type in READINGS:
        if build == "ndk-build":
            row = (name, build, "line", files, ("", files))
        else:
            row = (name, build, "env", PLATFORM_LIBRARIES, (PLATFORM_LIBRARIES, ""))
        runs.append((row, variant, build_type))
    runs += [(row, {} if row[1] == "ndk-build" else {"TARGET_BUILD_VARIANT": "eng"}, "RELEASE")
             for row in LIBRARY_ROWS]
    for row, variant, build_type in runs:
        row_found, application = row_failures(row, variant, build_type, program, added,
                                              ndk_variables)
        if row[1] == "ndk-build" and row[4] is not None and application != APPLICATION:
            row_found.append("Application.mk sets %r, not %r" % (application, APPLICATION))
        for failure in row_found:
            failures.append(failure)
            print("[%s] %s" % (row[0], failure))
    flags = sorted({f for fl, _ in program.values() for f in fl})
    includes = sorted({i for _, inc in program.values() for i in inc})
    print("%s: %d sources, flags %s, includes %s; %d readings, %d failures"
          % (ANDROID_MK, len(program), " ".join(flags),
             " ".join(os.path.relpath(i) for i in includes), len(runs), len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
