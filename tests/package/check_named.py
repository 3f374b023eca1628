#!/usr/bin/env python3
"""Every Debian package the builds, tests, demo and benchmarks use is named in ./dev.

Collects what the builds read from the system (the compile dependencies ninja records, the
files and libraries on the command lines, the programs the commands run, the CMake files the
configure step read and the programs it found) and the programs the tests, demo and benchmarks
start (tests/package/programs), maps each file to its package with dpkg -S, and fails naming
every package that is neither named in ./dev's lists nor pulled in by a named one through
Depends or Pre-Depends (apt-cache depends --recurse, recommends left out), nor part of a
minimal Debian system (Essential or Priority: required).

    check_named.py <source dir> <build dir>...
"""
import os
import shlex
import shutil
import subprocess
import sys


def run(argv, **kw):
    return subprocess.run(argv, check=False, capture_output=True, text=True, **kw)


def named_packages(root):
    out = run([os.path.join(root, "dev"), "packages"])
    if out.returncode != 0:
        sys.exit(f"FAIL: ./dev packages: {out.stderr.strip()}")
    return set(out.stdout.split())


def base_packages():
    """What a minimal Debian system has before anything is installed."""
    out = run(["dpkg-query", "-W", "-f", "${Package}\t${Essential}\t${Priority}\n"]).stdout
    base = {"apt"}
    for line in out.splitlines():
        name, essential, priority = (line.split("\t") + ["", ""])[:3]
        if essential == "yes" or priority == "required":
            base.add(name)
    return base


def closure(roots):
    """The packages `roots` pull in through Depends and Pre-Depends, the roots included.

    Of alternatives only the first counts (the one apt installs on a fresh machine); a virtual
    package counts as each of its providers."""
    out = run(["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
               "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances",
               "-o", "APT::Cache::ShowOnlyFirstOr=false", *sorted(roots)]).stdout
    deps = {}        # package -> first alternative of each of its dependencies
    providers = {}   # virtual package -> providers
    current = None
    virtual = None
    in_or = False
    for line in out.splitlines():
        if not line.startswith(" "):
            current = line.strip().strip("<>")
            deps.setdefault(current, set())
            virtual = None
            in_or = False
            continue
        stripped = line.strip()
        if line.startswith("    ") and virtual:
            providers.setdefault(virtual, set()).add(stripped)
            continue
        virtual = None
        alternative = stripped.startswith("|")
        kind, _, target = stripped.lstrip("|").partition(": ")
        if kind not in ("Depends", "PreDepends"):
            in_or = False
            continue
        if not in_or:
            deps[current].add(target.strip("<>"))
        if target.startswith("<"):
            virtual = target.strip("<>")
        in_or = alternative
    reached, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        if name in reached:
            continue
        reached.add(name)
        todo.extend(deps.get(name, ()))
        todo.extend(providers.get(name, ()))
    return reached


def inside(path, roots):
    return any(path == r or path.startswith(r + "/") for r in roots)


def build_reads(build, skip):
    """Files of the system one build tree reads: path -> what reads it."""
    reads = {}

    def add(path, why):
        path = os.path.normpath(path)
        if os.path.isabs(path) and not inside(path, skip) and os.path.exists(path):
            reads.setdefault(path, why)

    deps = run(["ninja", "-C", build, "-t", "deps"]).stdout
    for line in deps.splitlines():
        if line.startswith(" "):
            add(os.path.join(build, line.strip()), "compiled (ninja -t deps)")

    commands = run(["ninja", "-C", build, "-t", "commands"]).stdout
    libdirs = []
    for line in commands.splitlines():
        for part in line.split("&&"):
            try:
                words = shlex.split(part)
            except ValueError:
                words = part.split()
            if not words:
                continue
            program = words[0]
            if program == "cd":
                continue
            found = program if os.path.isabs(program) else shutil.which(program)
            if found:
                add(found, "run by the build")
            for word in words[1:]:
                if word.startswith("-L/"):
                    libdirs.append(word[2:])
                elif word.startswith("-l") and len(word) > 2:
                    lib = library(word[2:], libdirs)
                    if lib:
                        add(lib, "linked (" + word + ")")
                elif word.startswith("/"):
                    if os.path.isfile(word):
                        add(word, "on a build command line")

    # The CMake files the configure step read (build.ninja reruns CMake when one changes).
    ninja_file = os.path.join(build, "build.ninja")
    if os.path.exists(ninja_file):
        with open(ninja_file, encoding="utf-8", errors="replace") as f:
            text = f.read().replace("$\n", " ")
        for line in text.splitlines():
            if line.startswith("build build.ninja") and "RERUN_CMAKE" in line:
                for word in line.split():
                    add(word.replace("$:", ":"), "read by CMake")

    # What CMake found: programs, package configuration directories, pkg-config libraries.
    cache = os.path.join(build, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache, encoding="utf-8", errors="replace") as f:
            for line in f:
                key, sep, value = line.strip().partition("=")
                if not sep or line.startswith(("#", "//")):
                    continue
                name, _, kind = key.partition(":")
                if kind == "FILEPATH" and os.path.isfile(value) and os.access(value, os.X_OK):
                    add(value, "found by CMake (" + name + ")")
                elif kind == "PATH" and name.endswith("_DIR") and os.path.isdir(value):
                    for entry in sorted(os.listdir(value)):
                        if entry.endswith(".cmake"):
                            add(os.path.join(value, entry), "found by CMake (" + name + ")")
                elif name.startswith("pkgcfg_lib_") and os.path.isfile(value):
                    add(value, "found by pkg-config (" + name + ")")
    return reads


def library(name, libdirs):
    for d in libdirs:
        for suffix in (".so", ".a"):
            p = os.path.join(d, "lib" + name + suffix)
            if os.path.exists(p):
                return p
    p = run(["gcc", "-print-file-name=lib" + name + ".so"]).stdout.strip()
    return p if os.path.isabs(p) else None


# Where the tests look for programs: the system's directories, never a user's own.
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def started_programs(listing):
    """The programs (or files) the tests, demo and benchmarks start: path -> who starts it.

    A program not installed here is only listed: whatever starts it fails on its own, and its
    package cannot be told from here (the benchmarks' baselines are installed by ./dev bench)."""
    reads, missing = {}, []
    with open(listing, encoding="utf-8") as f:
        for line in f:
            entry, _, why = line.partition("#")
            entry = entry.strip()
            if not entry:
                continue
            path = entry if entry.startswith("/") else shutil.which(entry, path=SYSTEM_PATH)
            if path and os.path.exists(path):
                reads.setdefault(path, "started: " + (why.strip() or entry))
            else:
                missing.append(f"{entry} ({why.strip()})")
    return reads, missing


def owners(paths):
    """path -> package, through dpkg -S, following links and the merged /usr."""
    found = {}
    todo = {}
    for p in paths:
        for candidate in dict.fromkeys([p, os.path.realpath(p)]):
            variants = [candidate]
            if candidate.startswith("/usr/"):
                variants.append(candidate[4:])
            else:
                variants.append("/usr" + candidate)
            for v in variants:
                todo.setdefault(v, set()).add(p)
    out = run(["dpkg", "-S", *todo]).stdout
    for line in out.splitlines():
        pkgs, sep, path = line.partition(": ")
        if not sep or path not in todo:
            continue
        for pkg in pkgs.split(","):
            pkg = pkg.strip().split(":")[0]  # an architecture qualifier
            for original in todo[path]:
                found.setdefault(original, set()).add(pkg)
    return found


def main():
    root = os.path.realpath(sys.argv[1])
    builds = [os.path.realpath(b) for b in sys.argv[2:]]
    skip = [root] + builds
    reads = {}
    for build in builds:
        for path, why in build_reads(build, skip).items():
            reads.setdefault(path, why + " in " + os.path.basename(build))
    started, missing = started_programs(os.path.join(root, "tests/package/programs"))
    for path, why in started.items():
        reads.setdefault(path, why)

    named = named_packages(root)
    allowed = closure(named | base_packages())
    by_package = {}
    unowned = []
    found = owners(reads)
    for path in sorted(reads):
        pkgs = found.get(path)
        if not pkgs:
            unowned.append(path)
            continue
        if pkgs & allowed:
            continue
        for pkg in pkgs:
            by_package.setdefault(pkg, []).append(path)

    fails = 0
    for pkg in sorted(by_package):
        paths = by_package[pkg]
        print(f"FAIL: package {pkg} is used but not named in ./dev (nor pulled in by a named "
              f"one): {paths[0]} ({reads[paths[0]]})" +
              (f" and {len(paths) - 1} more" if len(paths) > 1 else ""))
        fails += 1
    for path in unowned:
        print(f"FAIL: {path} ({reads[path]}) comes from no Debian package")
        fails += 1
    for entry in missing:
        print(f"note: program {entry} is not installed here, so not checked")
    print(f"checked {len(reads)} files of the system from {len(builds)} build tree(s) and "
          f"{len(started)} started programs against {len(named)} named packages "
          f"({len(allowed)} with what they pull in)")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
