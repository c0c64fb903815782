#!/usr/bin/env python3
"""Windows syntax check: compiles every C++ source of a configured build for Windows.

The users of this program mostly run Windows, but no Windows Qt can be installed on the Linux
machines that build and test it. The MinGW-w64 cross compiler can still read every source with
_WIN32 and Q_OS_WIN defined, so the Windows branches are the ones compiled: Debian's Qt 6 headers
stand in for a Windows Qt (they are the same headers but for two configuration files), asio,
nlohmann/json, GoogleTest and Google Benchmark are portable headers, and nothing is linked.

The list of sources, with their include folders, defines and warning options, comes from the
build's compile_commands.json, so new files are checked as soon as CMake knows them. Files that
the build generates (moc, rcc, uic output) are platform neutral and are read as well; the build
must therefore have run once. Warnings count as failures: the project builds without any. A file
kept for one system only is named to the check: --skip leaves out one that only the Linux build
compiles, --extra adds one that only the Windows build does (with a project file's options).

A file whose last clean check depended on nothing that has changed since (same options, same
compiler, same size and time of every header it read) is not compiled again.

Exit status: 0 when every file is clean, 1 when any file has an error or a warning, 2 when the
check cannot run (no compile database, no cross compiler, ...).
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

DEFAULT_COMPILER = "x86_64-w64-mingw32-g++-posix"

# What Qt's CMake packages add to every target that links Qt on Windows: the wide-character
# Win32 API (CreateFile is CreateFileW), and MinGW's secure C functions.
QT_WINDOWS_DEFINES = ["UNICODE", "_UNICODE", "MINGW_HAS_SECURE_API=1"]

# Debian puts these portable header libraries in /usr/include beside the Linux C library, which
# the cross compiler must never see; a folder of links shows it only these.
THIRD_PARTY_HEADERS = ["asio.hpp", "asio", "nlohmann", "gtest", "gmock", "benchmark"]

# Folders that hold a platform's C library: never handed to the cross compiler.
HOST_SYSTEM_INCLUDES = {"/usr/include", "/usr/local/include", "/usr/include/x86_64-linux-gnu"}

CPP_SUFFIXES = (".cpp", ".cc", ".cxx", ".c++")

# Options of the Linux build that mean nothing (or something else) to a syntax-only Windows run.
DROPPED_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ", "--output"}
DROPPED = {"-c", "-MD", "-MMD", "-MP", "-fPIC", "-fpic", "-fPIE", "-fpie", "-pthread", "-pie"}
DROPPED_PREFIXES = ("-fsanitize", "-fno-sanitize", "-g", "-Wl,", "-fcf-protection",
                    "-fstack-clash-protection", "-march=", "-mtune=")
PATH_OPTIONS = ("-I", "-isystem", "-iquote", "-idirafter", "-include")
LAUNCHERS = {"ccache", "sccache", "distcc"}

MAX_LINES_PER_FILE = 60


def fail_setup(message):
    print(f"windows-check: {message}", file=sys.stderr)
    sys.exit(2)


class Job:
    def __init__(self, source, directory, arguments):
        self.source = source
        self.directory = directory
        self.arguments = arguments  # options only: no compiler, no source, no output


def entry_arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def windows_path(path, mkspecs_target):
    """Maps one include folder of the Linux build; None drops it."""
    normal = os.path.normpath(path)
    if normal in HOST_SYSTEM_INCLUDES:
        return None
    # Qt's per-platform folder (qplatformdefs.h).
    parent, leaf = os.path.split(normal)
    if os.path.basename(parent) == "mkspecs" and leaf != mkspecs_target:
        candidate = os.path.join(parent, mkspecs_target)
        if os.path.isdir(candidate):
            return candidate
    return normal


def windows_options(arguments, directory, source):
    """The Linux build's options for one file, turned into options for the cross compiler."""
    mkspecs_target = "win32-g++"
    words = list(arguments)
    # The compiler, behind an optional launcher.
    start = 1
    if words and os.path.basename(words[0]) in LAUNCHERS:
        start = 2
    options = []
    i = start
    while i < len(words):
        word = words[i]
        i += 1
        if word in DROPPED_WITH_VALUE:
            i += 1
            continue
        if word in DROPPED or word.startswith(DROPPED_PREFIXES):
            continue
        if os.path.normpath(os.path.join(directory, word)) == source:
            continue
        matched = False
        for option in PATH_OPTIONS:
            if word == option or (option == "-I" and word.startswith("-I")) or (
                    option != "-I" and word.startswith(option) and len(word) > len(option)):
                if word == option:
                    if i >= len(words):
                        break
                    value = words[i]
                    i += 1
                else:
                    value = word[len(option):]
                mapped = windows_path(os.path.join(directory, value), mkspecs_target)
                if mapped is not None:
                    options += [option, mapped]
                matched = True
                break
        if not matched:
            options.append(word)
    return options


def names_source(source, name):
    """Whether name (a path, or a path suffix such as platform/UFile.cpp) is source."""
    return source.endswith(os.sep + name.lstrip("/")) or source == os.path.abspath(name)


def load_jobs(build_dir):
    database = os.path.join(build_dir, "compile_commands.json")
    if not os.path.isfile(database):
        fail_setup(f"{database} is missing: configure the build first (it is written when "
                   "CMAKE_EXPORT_COMPILE_COMMANDS is on, as the project sets it)")
    try:
        with open(database, encoding="utf-8") as stream:
            entries = json.load(stream)
    except (OSError, ValueError) as error:
        fail_setup(f"cannot read {database}: {error}")
    jobs = []
    seen = set()
    for entry in entries:
        directory = entry.get("directory", build_dir)
        source = os.path.normpath(os.path.join(directory, entry["file"]))
        if not source.endswith(CPP_SUFFIXES):
            continue
        options = windows_options(entry_arguments(entry), directory, source)
        key = (source, tuple(options))
        if key in seen:
            continue
        seen.add(key)
        jobs.append(Job(source, directory, options))
    return jobs


def third_party_folder(work_dir, search_dirs):
    folder = os.path.join(work_dir, "third-party-include")
    os.makedirs(folder, exist_ok=True)
    for name in THIRD_PARTY_HEADERS:
        link = os.path.join(folder, name)
        target = next((os.path.join(d, name) for d in search_dirs
                       if os.path.exists(os.path.join(d, name))), None)
        if os.path.lexists(link):
            if target is not None and os.path.islink(link) and os.readlink(link) == target:
                continue
            os.remove(link)
        if target is not None:
            try:
                os.symlink(target, link)
            except FileExistsError:
                # Another check of the same build made it at the same moment.
                if os.readlink(link) != target:
                    raise
    return folder


def dependency_paths(depfile):
    """The files a make-style dependency file names (after the target's colon)."""
    with open(depfile, encoding="utf-8", errors="surrogateescape") as stream:
        text = stream.read()
    text = text.replace("\\\n", " ")
    _, _, rest = text.partition(": ")
    paths = []
    for word in re.split(r"(?<!\\)\s+", rest.strip()):
        if word:
            paths.append(word.replace("\\ ", " ").replace("\\#", "#").replace("$$", "$"))
    return paths


def stamp(path):
    try:
        info = os.stat(path)
    except OSError:
        return None
    return [info.st_mtime_ns, info.st_size]


class Cache:
    def __init__(self, path, compiler_stamp):
        self.path = path
        self.compiler_stamp = compiler_stamp
        self.entries = {}
        try:
            with open(path, encoding="utf-8") as stream:
                data = json.load(stream)
            if data.get("compiler") == compiler_stamp:
                self.entries = data.get("files", {})
        except (OSError, ValueError, AttributeError):
            pass

    @staticmethod
    def key(job, command):
        return hashlib.sha256("\0".join([job.source, job.directory] + command).encode(
            "utf-8", "surrogateescape")).hexdigest()

    def is_clean(self, key):
        entry = self.entries.get(key)
        if not entry:
            return False
        return all(stamp(path) == recorded for path, recorded in entry)

    def record(self, key, depfile):
        try:
            self.entries[key] = [[path, stamp(path)] for path in dependency_paths(depfile)]
        except OSError:
            self.entries.pop(key, None)

    def save(self):
        data = {"compiler": self.compiler_stamp, "files": self.entries}
        handle, temporary = tempfile.mkstemp(dir=os.path.dirname(self.path), suffix=".tmp")
        try:
            with os.fdopen(handle, "w", encoding="utf-8") as stream:
                json.dump(data, stream)
            os.replace(temporary, self.path)
        except BaseException:
            os.unlink(temporary)
            raise


def shown(path, roots):
    for root in roots:
        if root and (path == root or path.startswith(root + os.sep)):
            return os.path.relpath(path, root)
    return path


def check_source(job, compiler, extra, work_dir, cache):
    command = job.arguments + extra
    key = Cache.key(job, command) if cache else None
    if cache and cache.is_clean(key):
        return job, "cached", ""
    depfile = os.path.join(work_dir, "deps", key or hashlib.sha256(job.source.encode()).hexdigest())
    os.makedirs(os.path.dirname(depfile), exist_ok=True)
    full = [compiler, "-fsyntax-only", "-fdiagnostics-color=never", "-MD", "-MF", depfile,
            "-MT", "checked"] + command + [job.source]
    try:
        run = subprocess.run(full, cwd=job.directory, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, errors="replace")
    except OSError as error:
        return job, "error", f"cannot run {compiler}: {error}"
    output = run.stdout.strip()
    if run.returncode != 0:
        return job, "error", output or f"{compiler} exited with status {run.returncode}"
    if re.search(r"\bwarning:", output):
        return job, "warning", output
    if cache:
        cache.record(key, depfile)
    return job, "clean", ""


def hints(output, search_dirs):
    """Says why a header the Linux build finds is missing on Windows."""
    found = []
    for header in re.findall(r"fatal error: ([^:\s]+): No such file or directory", output):
        for folder in search_dirs:
            if os.path.exists(os.path.join(folder, header)):
                found.append(f"hint: {header} is in {folder}: either a Linux header outside an "
                             "#ifndef Q_OS_WIN branch, or a portable library to add to "
                             "THIRD_PARTY_HEADERS in scripts/windows/check.py")
                break
    return found


def check_resource(rc_file, windres, preprocessor, extra_defines, work_dir):
    output = os.path.join(work_dir, "resource.o")
    command = [windres, "--preprocessor", preprocessor, "--preprocessor-arg=-E",
               "--preprocessor-arg=-xc", "--preprocessor-arg=-DRC_INVOKED"]
    command += [f"-D{d}" for d in extra_defines]
    command += ["-I", os.path.dirname(os.path.abspath(rc_file)), "-i", rc_file, "-o", output]
    try:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, errors="replace")
    except OSError as error:
        return "error", f"cannot run {windres}: {error}"
    if run.returncode != 0:
        return "error", run.stdout.strip() or f"{windres} exited with status {run.returncode}"
    return "clean", ""


def tool_beside(compiler, old, new):
    """The binutils or C driver of the same cross tool chain (g++ -> windres, gcc)."""
    directory, name = os.path.split(compiler)
    base = name.split("-posix")[0].split("-win32")[0]
    prefix = base[: base.rfind(old)] if old in base else base + "-"
    candidates = [prefix + new + "-posix", prefix + new] if new == "gcc" else [prefix + new]
    for candidate in candidates:
        found = shutil.which(os.path.join(directory, candidate) if directory else candidate)
        if found:
            return found
    return None


def main():
    parser = argparse.ArgumentParser(
        description="Compile every C++ source of a CMake build for Windows with the MinGW-w64 "
        "cross compiler (syntax only).")
    parser.add_argument("build_dir", help="a configured and built CMake build folder")
    parser.add_argument("--compiler", default=DEFAULT_COMPILER)
    parser.add_argument("--define", action="append", default=[], metavar="NAME[=VALUE]",
                        help="a define the project's Windows build adds (repeatable)")
    parser.add_argument("--require-define", action="append", default=[], metavar="NAME",
                        help="fail a file whose build options do not define NAME (repeatable)")
    parser.add_argument("--rc", action="append", default=[], metavar="FILE",
                        help="a Windows resource script to compile with windres (repeatable)")
    parser.add_argument("--extra", action="append", default=[], metavar="SOURCE",
                        help="also check SOURCE, with the options of the file named by "
                        "--options-of (repeatable)")
    parser.add_argument("--options-of", default=None, metavar="SOURCE",
                        help="the database file whose options --extra files borrow (a path "
                        "suffix; default: the first file of the project itself)")
    parser.add_argument("--skip", action="append", default=[], metavar="SOURCE",
                        help="a file of the compile database that the Windows build does not "
                        "compile (a path suffix; repeatable)")
    parser.add_argument("--only-extra", action="store_true",
                        help="check only the --extra files and the resource scripts")
    parser.add_argument("--source-dir", default=None,
                        help="shorten names under this folder in the report")
    parser.add_argument("--third-party-dir", action="append", default=None, metavar="DIR",
                        help="where the portable header libraries are (default /usr/include)")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--no-cache", action="store_true",
                        help="compile every file even when nothing it read has changed")
    args = parser.parse_args()

    build_dir = os.path.abspath(args.build_dir)
    source_dir = os.path.abspath(args.source_dir) if args.source_dir else None
    compiler = shutil.which(args.compiler)
    if not compiler:
        fail_setup(f"the cross compiler {args.compiler} is missing; install the Debian package "
                   "g++-mingw-w64-x86-64-posix (bash scripts/deps.sh does)")

    work_dir = os.path.join(build_dir, "windows-check")
    os.makedirs(work_dir, exist_ok=True)
    third_party_dirs = args.third_party_dir or ["/usr/include"]
    third_party = third_party_folder(work_dir, third_party_dirs)
    extra = [f"-D{d}" for d in QT_WINDOWS_DEFINES + args.define] + ["-isystem", third_party]

    database_jobs = load_jobs(build_dir)
    if not database_jobs:
        fail_setup(f"{build_dir}/compile_commands.json names no C++ source")
    # A name that matches nothing is a list gone stale: a file it meant would be read after all.
    for name in args.skip:
        if not any(names_source(j.source, name) for j in database_jobs):
            fail_setup(f"--skip {name} names no file of the compile database")
    jobs = [] if args.only_extra else [
        j for j in database_jobs if not any(names_source(j.source, n) for n in args.skip)]
    if args.extra:
        # The project's own files, not what the build generated.
        own = [j for j in database_jobs if not j.source.startswith(build_dir + os.sep)]
        if args.options_of:
            own = [j for j in database_jobs if names_source(j.source, args.options_of)]
        if not own:
            fail_setup(f"no file in the compile database to borrow options from "
                       f"({args.options_of or 'the project'})")
        model = own[0]
        extras = [Job(os.path.abspath(s), model.directory, model.arguments) for s in args.extra]
        jobs += extras
    lacking = {}
    for job in jobs:
        for name in args.require_define:
            if not any(re.fullmatch(rf"-D{re.escape(name)}(=.*)?", option)
                       for option in job.arguments):
                lacking.setdefault(job.source, []).append(name)
    missing = [j.source for j in jobs if not os.path.isfile(j.source)]
    if missing:
        fail_setup("missing sources (generated files appear when the build has run once): " +
                   ", ".join(missing[:5]) + (" ..." if len(missing) > 5 else ""))

    version = subprocess.run([compiler, "-dumpversion"], stdout=subprocess.PIPE, text=True)
    cache = None
    if not args.no_cache:
        compiler_info = os.stat(os.path.realpath(compiler))
        cache = Cache(os.path.join(work_dir, "cache.json"),
                      [os.path.realpath(compiler), compiler_info.st_mtime_ns,
                       compiler_info.st_size])

    roots = [r for r in (source_dir, build_dir) if r]
    print(f"windows-check: checking {len(jobs)} C++ source(s) and {len(args.rc)} resource "
          f"script(s) with {os.path.basename(compiler)} {version.stdout.strip()}, "
          f"{args.jobs} at a time", flush=True)

    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(check_source, job, compiler, extra, work_dir, cache)
                   for job in jobs]
        for future in concurrent.futures.as_completed(futures):
            job, state, output = future.result()
            results.append((shown(job.source, roots), state, output))
            if state in ("error", "warning"):
                lines = output.splitlines() + hints(
                    output, third_party_dirs + sorted(HOST_SYSTEM_INCLUDES))
                print(f"\n{state.upper()}: {shown(job.source, roots)}")
                for line in lines[:MAX_LINES_PER_FILE]:
                    print(f"    {line}")
                if len(lines) > MAX_LINES_PER_FILE:
                    print(f"    ... {len(lines) - MAX_LINES_PER_FILE} more lines")
                sys.stdout.flush()

    for source, names in sorted(lacking.items()):
        print(f"\nERROR: {shown(source, roots)}\n    its target lacks the define "
              f"{', '.join(names)} (link it to zorvo_options)")
        results = [r for r in results if r[0] != shown(source, roots)]
        results.append((shown(source, roots), "error", ""))

    if args.rc:
        windres = tool_beside(compiler, "g++", "windres")
        preprocessor = tool_beside(compiler, "g++", "gcc")
        if not windres or not preprocessor:
            fail_setup("windres or the MinGW-w64 C compiler is missing beside " + compiler)
        for rc_file in args.rc:
            if not os.path.isfile(rc_file):
                fail_setup(f"resource script {rc_file} is missing")
            state, output = check_resource(rc_file, windres, preprocessor, args.define, work_dir)
            results.append((shown(os.path.abspath(rc_file), roots), state, output))
            if state != "clean":
                print(f"\nERROR: {shown(os.path.abspath(rc_file), roots)}")
                for line in output.splitlines()[:MAX_LINES_PER_FILE]:
                    print(f"    {line}")

    if cache:
        try:
            cache.save()
        except OSError as error:
            print(f"windows-check: cannot save {cache.path}: {error}", file=sys.stderr)

    failed = sorted(name for name, state, _ in results if state in ("error", "warning"))
    cached = sum(1 for _, state, _ in results if state == "cached")
    summary = (f"windows-check: {len(results) - len(failed)} of {len(results)} files clean for "
               f"Windows ({cached} unchanged since their last clean check)")
    if failed:
        print(f"\n{summary}; {len(failed)} FAILED:")
        for name in failed:
            print(f"    {name}")
        return 1
    print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
