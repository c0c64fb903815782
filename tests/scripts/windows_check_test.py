#!/usr/bin/env python3
"""Checks the Windows syntax check on planted files: a fault in a Windows branch fails the run and
is named with its file and line, a fault only the Linux branch holds does not, a compile
database written for Linux (launcher, sanitizers, position-independent code, Linux include
folders) is turned into a clean Windows run, and a file that only the Linux build compiles is
left out when named so (and only then).

usage: windows_check_test.py CHECKER BUILD_DIR
"""

import json
import os
import re
import subprocess
import sys
import tempfile

CHECKER, BUILD_DIR = sys.argv[1], sys.argv[2]

WINDOWS_BRANCH_ERROR = """#include <QString>
#include <cstdio>

#ifdef Q_OS_WIN
int PlantedWindowsOnly() {
    return undeclared_on_windows;
}
#else
int PlantedWindowsOnly() {
    return 0;
}
#endif
"""

WINDOWS_BRANCH_WARNING = """#include <QString>

#ifdef Q_OS_WIN
int PlantedWindowsOnly(int unused) {
    return 0;
}
#endif
"""

# Read by the Linux compiler this fails; on Windows it is clean, and it uses the Win32 API and the
# standard library, which breaks if Linux headers leak into the Windows run.
LINUX_BRANCH_ERROR = """#include <QString>
#include <cstdio>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#include <algorithm>
// std::max stays a function: windows.h must not define min and max as macros.
unsigned long PlantedWindowsOnly() {
    return std::max<unsigned long>(GetCurrentProcessId(), 1);
}
#else
int PlantedWindowsOnly() {
    return undeclared_on_linux;
}
#endif
"""

# A file of the Linux build alone, with no Windows branch: a Linux header read whole.
LINUX_ONLY_FILE = """#include <sys/inotify.h>

int PlantedLinuxOnly() {
    return inotify_init1(IN_CLOEXEC);
}
"""

BAD_RESOURCE = """#include <winver.h>
VS_VERSION_INFO VERSIONINFO
FILEVERSION 1,0,0,0
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        VALUE "FileDescription", "never closed
"""


def run(arguments):
    result = subprocess.run([sys.executable, CHECKER] + arguments, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout


def planted(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text)
    return path


def linux_style_database(folder, *sources):
    """Entries as CMake writes them for a sanitized Linux build of a Qt Core target."""
    qt = "/usr/include/x86_64-linux-gnu/qt6"
    entries = []
    for source in sources:
        command = ["/usr/bin/ccache", "/usr/bin/c++", "-DQT_CORE_LIB", "-DQT_NO_KEYWORDS",
                   "-isystem", f"{qt}/QtCore", "-isystem", qt, "-isystem",
                   "/usr/lib/x86_64-linux-gnu/qt6/mkspecs/linux-g++", "-isystem", "/usr/include",
                   "-g", "-O1", "-fsanitize=address,undefined", "-fno-omit-frame-pointer",
                   "-Wall", "-Wextra", "-fPIC", "-std=gnu++20", "-o", "planted.o", "-c", source]
        entries.append({"directory": folder, "arguments": command, "file": source})
    with open(os.path.join(folder, "compile_commands.json"), "w", encoding="utf-8") as stream:
        json.dump(entries, stream)


def main():
    failures = []
    cases = []

    def expect(case, condition, output):
        cases.append(case)
        print(f"{'ok  ' if condition else 'FAIL'} {case}")
        if not condition:
            failures.append(case)
            print("    " + output.replace("\n", "\n    "))

    with tempfile.TemporaryDirectory() as folder:
        borrowed = ["--only-extra", "--no-cache", "--options-of", "app/ZorvoClient.cpp"]

        error_file = planted(folder, "planted_windows_error.cpp", WINDOWS_BRANCH_ERROR)
        status, output = run([BUILD_DIR, *borrowed, "--extra", error_file])
        expect("an error in a Windows branch fails the run, named by file, line and message",
               status == 1 and re.search(
                   r"^ERROR: .*planted_windows_error\.cpp$", output, re.M) is not None and
               re.search(r"planted_windows_error\.cpp:6:\d+: error: .undeclared_on_windows.",
                         output) is not None and "1 FAILED" in output, output)

        warning_file = planted(folder, "planted_windows_warning.cpp", WINDOWS_BRANCH_WARNING)
        status, output = run([BUILD_DIR, *borrowed, "--extra", warning_file])
        expect("a warning in a Windows branch fails the run",
               status == 1 and "WARNING: " in output and "-Wunused-parameter" in output, output)

        linux_file = planted(folder, "planted_linux_error.cpp", LINUX_BRANCH_ERROR)
        status, output = run([BUILD_DIR, *borrowed, "--extra", linux_file,
                              "--define", "NOMINMAX", "--define", "WIN32_LEAN_AND_MEAN"])
        expect("a fault only in the Linux branch passes", status == 0 and "1 of 1" in output,
               output)

        database = os.path.join(folder, "linux-build")
        os.makedirs(database)
        linux_style_database(database, linux_file)
        status, output = run([database, "--no-cache", "--define", "NOMINMAX",
                              "--require-define", "QT_NO_KEYWORDS"])
        expect("a Linux compile database becomes a clean Windows run", status == 0, output)
        status, output = run([database, "--no-cache", "--define", "NOMINMAX",
                              "--require-define", "ZORVO_NOT_DEFINED_ANYWHERE"])
        expect("a file whose target lacks a required define fails",
               status == 1 and "lacks the define ZORVO_NOT_DEFINED_ANYWHERE" in output, output)

        # Files kept for one system: the Linux one is read only until it is named to be left out,
        # and a name that matches no file fails rather than leaving it in unnoticed.
        split = os.path.join(folder, "split-build")
        os.makedirs(split)
        linux_only = planted(folder, "planted_linux_only.cpp", LINUX_ONLY_FILE)
        linux_style_database(split, linux_file, linux_only)
        status, read = run([split, "--no-cache", "--define", "NOMINMAX"])
        status_skipped, skipped = run([split, "--no-cache", "--define", "NOMINMAX",
                                       "--skip", "planted_linux_only.cpp"])
        status_stale, stale = run([split, "--no-cache", "--define", "NOMINMAX",
                                   "--skip", "planted_gone.cpp"])
        expect("a file named as Linux-only is left out, and only such a file",
               status == 1 and "planted_linux_only.cpp" in read and
               status_skipped == 0 and "1 of 1" in skipped and
               status_stale == 2 and "--skip planted_gone.cpp names no file" in stale,
               read + skipped + stale)

        # A clean file is not compiled again until something it reads changes: here a header
        # whose Windows branch turns bad.
        header = planted(folder, "planted_header.h", "#pragma once\n#include <QString>\n")
        with open(linux_file, "a", encoding="utf-8") as stream:
            stream.write('#include "planted_header.h"\n')
        status, first = run([database, "--define", "NOMINMAX"])
        status_again, again = run([database, "--define", "NOMINMAX"])
        with open(header, "a", encoding="utf-8") as stream:
            stream.write("#ifdef Q_OS_WIN\nstatic_assert(false, \"planted\");\n#endif\n")
        status_changed, changed = run([database, "--define", "NOMINMAX"])
        expect("an unchanged file is skipped, a changed header is read again",
               status == 0 and status_again == 0 and "(1 unchanged" in again and
               status_changed == 1 and "planted_header.h:4" in changed,
               first + again + changed)

        resource = planted(folder, "planted.rc", BAD_RESOURCE)
        status, output = run([BUILD_DIR, "--only-extra", "--rc", resource])
        expect("a broken resource script fails the run",
               status == 1 and re.search(r"^ERROR: .*planted\.rc$", output, re.M) is not None and
               "0 of 1 files" in output, output)

        status, output = run([os.path.join(folder, "no-such-build")])
        expect("a build without a compile database cannot be checked",
               status == 2 and "compile_commands.json is missing" in output, output)

    print(f"{len(failures)} of {len(cases)} cases failed" if failures else
          f"all {len(cases)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
