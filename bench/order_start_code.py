#!/usr/bin/env python3
"""Writes cmake/start_code_order.ld: what `status` and `exec` touch at every start, placed together.

The kernel maps a program's code and constants 64 KiB at a time, one page fault per window first
touched; a start spread over the whole text touches every window of it, gathered it takes a few.
Zeroed variables cost a fresh page each page touched, so those that every start writes go first,
onto the page that the kernel has already cleared behind the initialised data. This script runs
the tool under callgrind for the code (`status`, then `exec --cmd /bin/true`) and under lackey
for the data, finds the input section of each function run and each constant or variable
touched, using the link map, and lists them in output sections that the linker places before
the rest of their kind. A section that a later build no longer has matches nothing and costs
nothing; the order only moves code and data, never changes them.

    bench/order_start_code.py [BINARY]

BINARY is the tool built with -DZELVAN_LINK_MAP=ON, which writes its link map beside it
(BINARY.map). Without it, the tool is configured and built so in build-map/ first. The file
names the build it was made from; the tests check its function names against builds made the
same way (build type, compiler and its version, processor).
"""

import argparse
import bisect
import glob
import os
import re
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(REPO, "cmake", "start_code_order.ld")

# String functions are chosen by the CPU at start; callgrind's emulated CPU picks other variants
# than the real ones, so the variants that current x86-64 CPUs choose are kept beside the one it
# runs.
KEPT_VARIANTS = re.compile(r"_(avx2|evex|avx512)(_unaligned)?(_erms)?(_movbe)?$")
VARIANT = re.compile(r"_(sse2|ssse3|sse4_1|sse4_2|avx|avx2|evex|evex512|avx512)(_.*)?$")

# Run at every start but not seen by callgrind: the entry point and the constructors' frame set-up,
# which it does not report, the set-up of the kernel's vDSO, which a process under valgrind does
# not have, and what the real CPU and timing reach (found by counting faults outside the gathered
# code, `perf record -e page-faults -d`).
UNSEEN_AT_START = ["_start", "frame_dummy", "register_tm_clones", "_dl_new_object",
                   "_dl_lookup_symbol_x", "_dl_setup_hash", "_dl_add_to_namespace_list",
                   "_dl_name_match_p", "__strcmp_evex", "__strcmp_avx2",
                   "__strcmp_sse2_unaligned", "calloc", "__memset_avx512_unaligned_erms",
                   "__memset_evex_unaligned_erms", "pthread_mutex_lock", "pthread_mutex_unlock"]
# Run by every `exec` but not seen by callgrind: the child's side of posix_spawn (callgrind
# follows no child), and what the real timing reaches (found by counting faults outside the
# gathered code, `perf record -e page-faults -d`).
UNSEEN_IN_EXEC = ["__spawni_child", "dup2", "sigprocmask", "__sigsetjmp",
                  "execve", "__execvpex", "_exit",
                  "_ZN6zelvan15set_nonblockingEib",
                  "_ZN6zelvan8Deadline5afterENSt6chrono8durationIlSt5ratioILl1ELl1000000000EEEE"]


def executed_functions(binary, argv, workdir):
    """Mangled names of the functions that one run executes, in order of first appearance."""
    out = os.path.join(workdir, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={out}",
                    binary] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    names = []
    with open(out) as f:
        for line in f:
            # A name is given once, where its number first appears, as caller or callee.
            match = re.match(r"c?fn=\(\d+\) (\S+)", line)
            if match and not match.group(1).startswith("0x"):
                names.append(match.group(1))
    return names


def touched_data(binary, argv, workdir):
    """Offsets in the binary of the data that one run reads or writes, in order of first touch."""
    out = os.path.join(workdir, "lackey.out")
    subprocess.run(["valgrind", "--tool=lackey", "--trace-mem=yes", f"--log-file={out}", binary]
                   + argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    header = subprocess.run(["readelf", "-h", binary], capture_output=True, text=True,
                            check=True).stdout
    entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", header).group(1), 16)
    base = None
    offsets = []
    seen = set()
    with open(out) as f:
        for line in f:
            # The first instruction is the entry point: where the binary was loaded.
            if base is None:
                if line.startswith("I "):
                    base = int(line.split()[1].split(",")[0], 16) - entry
                continue
            match = re.match(r" [LSM] ([0-9a-f]+),", line)
            if match:
                offset = int(match.group(1), 16) - base
                if 0 <= offset < (1 << 32) and offset not in seen:
                    seen.add(offset)
                    offsets.append(offset)
    return offsets


def symbol_addresses(binary):
    """Function name -> addresses (a local name may be defined more than once)."""
    addresses = {}
    listing = subprocess.run(["nm", "--no-demangle", "--defined-only", binary],
                             capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwWiI":
            addresses.setdefault(parts[2], []).append(int(parts[0], 16))
    return addresses


def input_sections(map_path):
    """Sorted (start, end, section name, input file) of every input section in the map."""
    sections = []
    pending = None
    with open(map_path) as f:
        for line in f:
            # A long section name stands alone and its address follows on the next line.
            match = re.match(r"^ (\.\S+)\s*$", line)
            if match:
                pending = match.group(1)
                continue
            match = re.match(r"^ (\.\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if match and (match.group(1) or pending):
                name = match.group(1) or pending
                start, size = int(match.group(2), 16), int(match.group(3), 16)
                if size:
                    sections.append((start, start + size, name, match.group(4).strip()))
            pending = None
    sections.sort()
    return sections


def section_pattern(name, input_file):
    """A linker-script pattern for one input section: by its name where that names one function
    or object (one section each), else by its archive member."""
    member = re.match(r"(?:.*/)?(lib[^/]+\.a)\((.+)\)$", input_file)
    # C++ code here is compiled one function per section, named after the function; the C
    # library's sections are named after their kind (`.text.evex`), shared by many objects.
    per_function = member and member.group(1) != "libc.a" and name.startswith(".text.") and \
        name not in (".text.unlikely", ".text.startup", ".text.hot")
    if "._Z" in name or per_function:
        return f"*({name})"
    if member:
        archive, obj = member.groups()
        return f"*{archive}:{obj}({name})"
    return f"*{os.path.basename(input_file)}({name})"


def cmake_setting(path, name):
    """The value a CMake script or cache in `path` gives `name`, or None."""
    pattern = re.compile(r'^(?:set\(%s "([^"]*)"\)|%s:[A-Z]+=(.*))$' % (name, name))
    with open(path) as f:
        for line in f:
            match = pattern.match(line.strip())
            if match:
                return match.group(1) if match.group(1) is not None else match.group(2)
    return None


def build_profile(binary):
    """The build type, compiler, compiler version and processor of the build that made BINARY,
    as the tests write them: "Release GNU 12.2.0 x86_64"."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(binary)))
    build_type = cmake_setting(os.path.join(build, "CMakeCache.txt"), "CMAKE_BUILD_TYPE")
    compiler = system = None
    for path in sorted(glob.glob(os.path.join(build, "CMakeFiles", "*", "CMakeCXXCompiler.cmake"))):
        compiler = (cmake_setting(path, "CMAKE_CXX_COMPILER_ID"),
                    cmake_setting(path, "CMAKE_CXX_COMPILER_VERSION"))
        system = cmake_setting(os.path.join(os.path.dirname(path), "CMakeSystem.cmake"),
                               "CMAKE_SYSTEM_PROCESSOR")
    if not build_type or not compiler or None in compiler or not system:
        sys.exit(f"order_start_code.py: {build} is not the CMake build folder of {binary}")
    return f"{build_type} {compiler[0]} {compiler[1]} {system}"


def built_with_link_map():
    """Configures and builds the tool with its link map in build-map/; the binary's path."""
    build = os.path.join(REPO, "build-map")
    subprocess.run(["cmake", "-S", REPO, "-B", build, "-DBUILD_TESTING=OFF",
                    "-DZELVAN_LINK_MAP=ON"], stdout=subprocess.DEVNULL, check=True)
    subprocess.run(["cmake", "--build", build, "--target", "zelvan-proc"],
                   stdout=subprocess.DEVNULL, check=True)
    return os.path.join(build, "src", "zelvan-proc")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?")
    args = parser.parse_args()
    binary = args.binary or built_with_link_map()
    profile = build_profile(binary)
    map_path = binary + ".map"
    addresses = symbol_addresses(binary)
    sections = input_sections(map_path)
    starts = [s[0] for s in sections]

    status = ["status", "--pid", str(os.getpid())]
    exec_true = ["exec", "--cmd", "/bin/true"]
    with tempfile.TemporaryDirectory() as workdir:
        runs = [executed_functions(binary, status, workdir),
                executed_functions(binary, exec_true, workdir)]
        data = touched_data(binary, status, workdir) + touched_data(binary, exec_true, workdir)

    # What `status` runs comes first, so that it spans as few windows as it can; what only
    # `exec` adds follows.
    patterns = []
    seen = set()
    for names in [UNSEEN_AT_START + runs[0], runs[1] + UNSEEN_IN_EXEC]:
        group = []
        for name in names:
            family = [name]
            if VARIANT.search(name):
                base = VARIANT.sub("", name)
                family += [n for n in addresses
                           if n.startswith(base + "_") and KEPT_VARIANTS.search(n)]
            for member in family:
                for address in addresses.get(member, []):
                    i = bisect.bisect_right(starts, address) - 1
                    if i < 0 or address >= sections[i][1]:
                        continue
                    _, _, section, input_file = sections[i]
                    if section in (".init", ".fini"):
                        continue
                    pattern = section_pattern(section, input_file)
                    if pattern not in seen:
                        seen.add(pattern)
                        group.append(pattern)
        # Sorted within the group, so that a new run changes the file only where the code did.
        patterns += sorted(group)

    # Constants and zeroed variables, by the kind of their section.
    constants, zeroed = [], []
    for offset in data:
        i = bisect.bisect_right(starts, offset) - 1
        if i < 0 or offset >= sections[i][1]:
            continue
        _, _, section, input_file = sections[i]
        kind = constants if section.startswith(".rodata") else zeroed if section.startswith(".bss") else None
        if kind is None:
            continue
        pattern = section_pattern(section, input_file)
        if pattern not in seen:
            seen.add(pattern)
            kind.append(pattern)

    with open(OUTPUT, "w") as f:
        f.write("/* Generated by bench/order_start_code.py: the code, constants and zeroed variables\n"
                "   that every start of `status` and `exec` touches, each placed before the rest of\n"
                "   its kind so that they lie in few pages and 64 KiB windows (a page fault each).\n"
                "   Sections no longer present match nothing.\n"
                f"   Made from: {profile}. */\n")
        for name, listed, before in ((".text.start_path", patterns, ".text"),
                                     (".rodata.start_path", constants, ".rodata"),
                                     (".bss.start_path", zeroed, ".bss")):
            f.write(f"SECTIONS\n{{\n  {name} :\n  {{\n")
            for pattern in listed:
                f.write(f"    {pattern}\n")
            f.write(f"  }}\n}}\nINSERT BEFORE {before};\n")
    print(f"{len(patterns)} code, {len(constants)} constant and {len(zeroed)} zeroed sections "
          f"listed in {os.path.relpath(OUTPUT, REPO)}", file=sys.stderr)


if __name__ == "__main__":
    main()
