"""Checks that the device's Android.mk builds the program that CMake builds, as make reads it.

Started by CTest, in the repository's root, as: check_android_mk.py PROGRAM_TARGETS

PROGRAM_TARGETS is what CMake builds of each target of the root's CMakeLists.txt, one
"TARGET PROPERTY VALUE;VALUE..." a line. The program is test_fbshot and the libraries it links,
but fbshot_platform, which FBSHOT_PLATFORM_LIBRARIES stands for in the Android.mk, and the
imported targets (Threads::Threads: on the device the C library has the threads).

make reads the make files with a stub of the make build's own files, in two ways. As ndk-build
does: with the variables of the ndk-build command in docs/device.md, reading the Application.mk
and then the Android.mk that they name, with TARGET_ARCH_ABI set; the command must name the
variables of NDK_COMMAND, and its adb push the executable where ndk-build puts it. And as the
platform tree does: the Android.mk by its path from the tree's top. Each module it defines must
have the program's sources, its compile options (but -Werror, which a build chooses),
definitions, include folders and C++ standard, and take the platform's libraries as each row of
LIBRARY_ROWS says. Skipped (status 77) where make is not installed.
"""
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
TARGET_ARCH_ABI := $(APP_ABI)
# By its absolute path, which the platform tree's reading below does not use.
include $(abspath $(APP_BUILD_SCRIPT))
else
include {android_mk}
endif
all: ; @:
"""
CLEAR_VARS = "$(foreach v,$(filter-out LOCAL_PATH,$(filter LOCAL_%,$(.VARIABLES))),$(eval $(v) :=))\n"
BUILD_EXECUTABLE = ("$(info BUILD_EXECUTABLE)\n"
                    "$(foreach v,$(sort $(filter LOCAL_%,$(.VARIABLES))),"
                    "$(if $(strip $($(v))),$(info $(v)=$(strip $($(v))))))\n")


def read_targets(path):
    """{target: {property: [values]}} from CMake's list; a missing file ends the check."""
    targets = {}
    with open(path) as lines:
        for line in lines:
            target, name, value = (line.rstrip("\n").split(" ", 2) + [""])[:3]
            targets.setdefault(target, {})[name] = [v for v in value.split(";") if v]
    return targets


def real_prefix_map(flag):
    """The flag, with the folder of a -fmacro-prefix-map=FOLDER/=... as its real path, so that
    a checkout reached through a symbolic link compares equal."""
    if not flag.startswith("-fmacro-prefix-map="):
        return flag
    folder, _, new = flag[len("-fmacro-prefix-map="):].rpartition("/=")
    return "-fmacro-prefix-map=%s/=%s" % (os.path.realpath(folder), new)


def program_build(targets):
    """What CMake compiles for the program, or a list of failures where its targets disagree."""
    found, failures, pending = [], [], [(None, PROGRAM)]
    while pending:
        user, name = pending.pop()
        if name in found or name == PLATFORM_TARGET or "::" in name:
            continue
        if name not in targets:
            failures.append("%s links %s, of which this check knows nothing (it knows the "
                            "targets that the root's CMakeLists.txt defines before tests/, and "
                            "imported ones)" % (user, name))
            continue
        found.append(name)
        pending.extend((name, library) for library in targets[name]["LINK_LIBRARIES"])
    sources, builds = set(), {}
    for name in found:
        target = targets[name]
        folder = target["SOURCE_DIR"][0]
        sources.update(os.path.realpath(os.path.join(folder, s)) for s in target["SOURCES"]
                       if s.endswith(SOURCE_SUFFIXES))
        flags = [real_prefix_map(f) for f in target["COMPILE_OPTIONS"] if f not in BUILD_CHOICES]
        flags += ["-D" + d for d in target["COMPILE_DEFINITIONS"]]
        if target["CXX_STANDARD"]:
            dialect = "c++" if target["CXX_EXTENSIONS"] == ["OFF"] else "gnu++"
            flags.append("-std=" + dialect + target["CXX_STANDARD"][0])
        builds[name] = (sorted(flags), sorted(os.path.realpath(i)
                                              for i in target["INCLUDE_DIRECTORIES"]))
    first = builds[PROGRAM]
    for name, build in sorted(builds.items()):
        if build != first:
            failures.append("CMake compiles %s with %s, but %s with %s: one Android.mk module "
                            "cannot build both" % (PROGRAM, first, name, build))
    return sorted(sources), first[0], first[1], failures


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


def read_android_mk(build, given, libraries, ndk_variables):
    """make's status, its stderr, the APP_ variables that Application.mk sets, and the modules
    that the Android.mk defines, as dicts."""
    with tempfile.TemporaryDirectory() as folder:
        for name, text in (("clear_vars.mk", CLEAR_VARS), ("build_executable.mk", BUILD_EXECUTABLE),
                           ("main.mk", STUB.format(folder=folder, android_mk=ANDROID_MK))):
            with open(os.path.join(folder, name), "w") as out:
                out.write(text)
        environment = {k: v for k, v in os.environ.items()
                       if k != "FBSHOT_PLATFORM_LIBRARIES" and k not in NDK_COMMAND}
        command = ["make", "-s", "-r", "-R", "--no-print-directory", "-f",
                   os.path.join(folder, "main.mk")]
        if build == "ndk-build":
            command += ["%s=%s" % item for item in ndk_variables.items()
                        if item[0] != "FBSHOT_PLATFORM_LIBRARIES"]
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


def module_failures(module, sources, flags, includes):
    """How the module differs from what CMake builds of the program."""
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
    for source in sorted(set(sources) - set(listed)):
        failures.append("CMake builds %s, LOCAL_SRC_FILES lacks it" % os.path.relpath(source))
    for source in sorted(set(listed) - set(sources)):
        failures.append("LOCAL_SRC_FILES has %s, CMake does not build it" % os.path.relpath(source))
    if len(set(listed)) != len(listed):
        failures.append("LOCAL_SRC_FILES names a source twice")
    made_flags = sorted(real_prefix_map(f) for f in
                        (module.get("LOCAL_CFLAGS", "") + " " + module.get("LOCAL_CPPFLAGS", "")).split())
    for flag in sorted(set(flags) - set(made_flags)):
        failures.append("CMake compiles with %s, LOCAL_CFLAGS and LOCAL_CPPFLAGS lack it" % flag)
    for flag in sorted(set(made_flags) - set(flags)):
        failures.append("LOCAL_CFLAGS or LOCAL_CPPFLAGS has %s, CMake does not compile with it" % flag)
    made_includes = sorted(os.path.realpath(i) for i in module.get("LOCAL_C_INCLUDES", "").split())
    for folder in sorted(set(includes) - set(made_includes)):
        failures.append("CMake includes %s, LOCAL_C_INCLUDES lacks it" % os.path.relpath(folder))
    for folder in sorted(set(made_includes) - set(includes)):
        failures.append("LOCAL_C_INCLUDES has %s, CMake does not include it" % os.path.relpath(folder))
    return failures


def row_failures(row, sources, flags, includes, ndk_variables):
    """How make's reading of the make files differs from what the row and CMake say, and the
    APP_ variables that Application.mk sets."""
    name, build, given, libraries, expected = row
    status, stderr, application, modules = read_android_mk(build, given, libraries, ndk_variables)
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
    failures = module_failures(module, sources, flags, includes)
    taken = (module.get("LOCAL_SHARED_LIBRARIES", ""), module.get("LOCAL_LDLIBS", ""))
    if taken != expected:
        failures.append("takes the libraries %r as (LOCAL_SHARED_LIBRARIES, LOCAL_LDLIBS) %r, "
                        "expected %r" % (libraries, taken, expected))
    return failures, application


def main():
    if shutil.which("make") is None:
        print("make is not installed (scripts/test.sh --install-only host installs it)")
        sys.exit(77)
    sources, flags, includes, failures = program_build(read_targets(sys.argv[1]))
    ndk_variables, pushed, ndk_failures = ndk_command()
    failures += ndk_failures
    built = "%s/%s/%s" % (ndk_variables.get("NDK_LIBS_OUT"), APPLICATION["APP_ABI"], PROGRAM)
    if pushed != built:
        failures.append("%s: adb push takes %s, but ndk-build puts the program in %s"
                        % (DEVICE_PAGE, pushed, built))
    for failure in failures:
        print(failure)
    # The page's command links library files.
    libraries = ndk_variables.get("FBSHOT_PLATFORM_LIBRARIES", "")
    documented = ("the ndk-build command", "ndk-build", "line", libraries, ("", libraries))
    for row in [documented] + LIBRARY_ROWS:
        row_found, application = row_failures(row, sources, flags, includes, ndk_variables)
        if row is documented and application != APPLICATION:
            row_found.append("Application.mk sets %r, not %r" % (application, APPLICATION))
        for failure in row_found:
            failures.append(failure)
            print("[%s] %s" % (row[0], failure))
    print("%s: %d sources, flags %s, includes %s; %d rows, %d failures"
          % (ANDROID_MK, len(sources), " ".join(flags),
             " ".join(os.path.relpath(i) for i in includes), len(LIBRARY_ROWS) + 1, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
