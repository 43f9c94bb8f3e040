#!/usr/bin/env python3
"""Runs the benchmark comparisons and prints one table of medians and paired ratios.

Every comparison runs its commands in alternation, round by round, in this one invocation: a
round times each command once (hyperfine, one run each, order rotated from round to round), and
the ratio of a round is taken between figures of that same round. The table shows the median of
those paired ratios, so a machine that slows down for a while slows both sides of a pair.

Called by bench/run, which builds the programs first; see `bench/run --help`.
"""

import argparse
import codecs
import datetime
import json
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

MiB = 1 << 20

# The peer a user would otherwise write: run the command, capture both streams, print JSON.
PYTHON_PEER = """\
import json, subprocess, sys, time
start = time.monotonic()
r = subprocess.run(sys.argv[1:], capture_output=True, timeout=300)
print(json.dumps({"duration_ms": (time.monotonic() - start) * 1000.0,
                  "return_code": r.returncode if r.returncode >= 0 else -1,
                  "stderr": r.stderr.decode("utf-8", "replace"),
                  "stdout": r.stdout.decode("utf-8", "replace"),
                  "success": r.returncode == 0},
                 ensure_ascii=False, separators=(",", ":"), sort_keys=True))
"""


def log(message):
    print(message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# Alternating measurement


class Comparison:
    """Commands timed side by side; `times[name][i]` and `peak_kib[name][i]` belong to round i."""

    def __init__(self, title, commands, memory=()):
        self.title = title
        self.commands = commands  # name -> argument vector
        self.memory = set(memory)  # names whose peak memory is measured
        self.times = {name: [] for name in commands}
        self.cpu_times = {name: [] for name in commands}  # user + system, children included
        self.peak_kib = {name: [] for name in commands}

    def median_seconds(self, name):
        return statistics.median(self.times[name])

    def median_peak_mib(self, name):
        return statistics.median(self.peak_kib[name]) / 1024.0

    def median_cpu_seconds(self, name):
        return statistics.median(self.cpu_times[name])

    def paired_ratio(self, numerator, denominator):
        pairs = zip(self.times[numerator], self.times[denominator])
        return statistics.median(a / b for a, b in pairs)

    def paired_cpu_ratio(self, numerator, denominator):
        pairs = zip(self.cpu_times[numerator], self.cpu_times[denominator])
        return statistics.median(a / b for a, b in pairs)


def time_one_round(comparison, order, workdir):
    """Times each command of `order` once, in that order, with one hyperfine invocation."""
    shown = []
    memory_files = {}
    for name in order:
        argv = comparison.commands[name]
        if name in comparison.memory:
            memory_files[name] = os.path.join(workdir, f"peak-{len(memory_files)}.txt")
            argv = ["/usr/bin/time", "-v", "-o", memory_files[name]] + argv
        shown.append(shlex.join(argv))
    export = os.path.join(workdir, "round.json")
    hyperfine = ["hyperfine", "-N", "--runs", "1", "--style", "none", "--export-json", export]
    completed = subprocess.run(hyperfine + shown, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True)
    if completed.returncode != 0:
        raise RuntimeError(f"{comparison.title}: hyperfine failed:\n{completed.stderr}")
    with open(export) as f:
        results = json.load(f)["results"]
    for name, result in zip(order, results):
        comparison.times[name].append(result["times"][0])
        comparison.cpu_times[name].append(result["user"] + result["system"])
    for name, path in memory_files.items():
        comparison.peak_kib[name].append(read_peak_kib(path))


def read_peak_kib(path):
    with open(path) as f:
        match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    if not match:
        raise RuntimeError(f"no peak memory in {path}")
    return int(match.group(1))


def run_comparison(comparison, rounds, workdir):
    log(f"  {comparison.title}: {rounds} rounds")
    names = list(comparison.commands)
    # One round first that counts for nothing: it brings programs and pages into the caches.
    scratch = Comparison(comparison.title, comparison.commands, comparison.memory)
    time_one_round(scratch, names, workdir)
    for i in range(rounds):
        shift = i % len(names)
        time_one_round(comparison, names[shift:] + names[:shift], workdir)
    return comparison


# ---------------------------------------------------------------------------------------------
# The capture check: the tool's line against the writer's bytes, decoded and escaped by Python.


class CaptureMismatch(Exception):
    pass


def escaped_pieces(path):
    """The writer's output as the body of a JSON string, piece by piece, decoded by Python's
    UTF-8 decoder (one U+FFFD per maximal ill-formed subpart) and escaped by its json module."""
    decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
    with open(path, "rb") as f:
        while True:
            chunk = f.read(4 * MiB)
            text = decoder.decode(chunk, final=not chunk)
            if text:
                yield json.dumps(text, ensure_ascii=False)[1:-1].encode("utf-8")
            if not chunk:
                return


def expect_bytes(line, expected, what):
    got = line.read(len(expected))
    if got != expected:
        raise CaptureMismatch(f"{what}: expected {expected[:60]!r}..., found {got[:60]!r}...")


def expect_stream(line, path, what):
    offset = 0
    for piece in escaped_pieces(path):
        got = line.read(len(piece))
        if got != piece:
            at = next((i for i, (a, b) in enumerate(zip(got, piece)) if a != b), min(len(got), len(piece)))
            raise CaptureMismatch(f"{what} differs at escaped byte {offset + at}: expected "
                                  f"{piece[at:at + 40]!r}, found {got[at:at + 40]!r}")
        offset += len(piece)


def expect_duration(line):
    expect_bytes(line, b'{"duration_ms":', "start of the line")
    number = b""
    while (byte := line.read(1)) not in (b",", b""):
        number += byte
    if not re.fullmatch(rb"\d+\.\d+|\d(\.\d+)?e[+-]\d+", number):
        raise CaptureMismatch(f"duration_ms is not a float: {number[:40]!r}")


def check_capture(paths, out_bytes, err_bytes, content, workdir):
    """Runs the writer once into files and once under the tool; True when the tool's line holds
    exactly the writer's text. `content` is the writer's words that choose its bytes."""
    writer = [paths["writer"], "--stdout", str(out_bytes), "--stderr", str(err_bytes)] + content
    out_file, err_file, line_file = (os.path.join(workdir, n) for n in ("out", "err", "line"))
    with open(out_file, "wb") as out, open(err_file, "wb") as err:
        subprocess.run(writer, stdout=out, stderr=err, check=True)
    tool = [paths["zelvan-proc"], "exec", "--cmd", writer[0]]
    for word in writer[1:]:
        tool += ["--arg", word]
    with open(line_file, "wb") as line:
        subprocess.run(tool, stdout=line, stdin=subprocess.DEVNULL, check=True)
    try:
        with open(line_file, "rb", buffering=4 * MiB) as line:
            expect_duration(line)
            expect_bytes(line, b'"return_code":0,"stderr":"', "return_code")
            expect_stream(line, err_file, "stderr")
            expect_bytes(line, b'","stdout":"', "between the streams")
            expect_stream(line, out_file, "stdout")
            expect_bytes(line, b'","success":true}\n', "end of the line")
            if line.read(1):
                raise CaptureMismatch("bytes after the line feed")
        return True, "exact"
    except CaptureMismatch as mismatch:
        return False, str(mismatch)
    finally:
        for path in (out_file, err_file, line_file):
            os.unlink(path)


# ---------------------------------------------------------------------------------------------
# The rows


class Table:
    def __init__(self):
        self.rows = []

    def add(self, row, measure, tool, yardstick, ratio, target="", met=None):
        verdict = "" if met is None else ("yes" if met else "**NO**")
        self.rows.append((row, measure, tool, yardstick, ratio, target, verdict))

    def markdown(self):
        header = ("row", "measure", "zelvan-proc", "yardstick", "median ratio", "target", "met")
        lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        # Rows are measured in the order that suits the machine, shown in the order of their number.
        ordered = sorted(self.rows, key=lambda row: row[0].split()[0])
        lines += ["| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |" for row in ordered]
        return "\n".join(lines)


def ms(seconds):
    return f"{seconds * 1000:.3g} ms" if seconds < 1 else f"{seconds:.3g} s"


def cpu_model():
    with open("/proc/cpuinfo") as f:
        return next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "unknown")


def exec_floor_target():
    """A fresh page fault costs several times more on the AMD hosts than on the Intel ones, and
    the tool's start touches more pages than the bare launcher's; the target allows for that."""
    return 1.20 if "AMD" in cpu_model() else 1.15


def hardening_row(table, row, measure, comparison, calls):
    """What the hardening flags cost per call: the tool against the same code built without them."""
    if "unhardened" not in comparison.commands:
        return
    ratio = comparison.paired_ratio("tool", "unhardened")
    table.add(row, f"{measure}: hardened", ms(comparison.median_seconds("tool") / calls),
              f"the same, built without hardening {ms(comparison.median_seconds('unhardened') / calls)}",
              f"{ratio:.3f}", "<= 1.02", ratio <= 1.02)


def exec_rows(table, paths, settings, workdir):
    calls = settings["calls"]
    per_call = lambda argv: [paths["repeat"], str(calls)] + argv
    commands = {
        "tool": per_call([paths["zelvan-proc"], "exec", "--cmd", "/bin/true"]),
        "timeout": per_call([shutil.which("timeout"), "300", "/bin/true"]),
        "bare": per_call([paths["bare_launcher"], "/bin/true"]),
        "looped": per_call([paths["looped_launcher"], "/bin/true"]),
    }
    if os.path.exists(paths["zelvan-proc-unhardened"]):
        commands["unhardened"] = per_call([paths["zelvan-proc-unhardened"], "exec", "--cmd", "/bin/true"])
    comparison = run_comparison(Comparison(f"exec /bin/true x{calls}", commands),
                                settings["exec_rounds"], workdir)
    tool = comparison.median_seconds("tool") / calls
    ratio = comparison.paired_ratio("tool", "timeout")
    table.add("1 exec", "`exec --cmd /bin/true`, per call", ms(tool),
              f"`timeout 300 /bin/true` {ms(comparison.median_seconds('timeout') / calls)}",
              f"{ratio:.3f}", "<= 0.85", ratio <= 0.85)
    ratio = comparison.paired_ratio("tool", "bare")
    target = exec_floor_target()
    table.add("1 exec", "`exec --cmd /bin/true`, per call", ms(tool),
              f"bare posix_spawn + waitpid {ms(comparison.median_seconds('bare') / calls)}",
              f"{ratio:.3f}", f"<= {target:.2f}", ratio <= target)
    # The same work in plain C on one thread: both pipes, a pidfd wait, one line.
    ratio = comparison.paired_ratio("tool", "looped")
    table.add("1 exec", "`exec --cmd /bin/true`, per call", ms(tool),
              f"the same launcher reading both pipes and waiting in one poll loop "
              f"{ms(comparison.median_seconds('looped') / calls)}", f"{ratio:.3f}", "<= 1.07",
              ratio <= 1.07)
    hardening_row(table, "1 exec", "`exec --cmd /bin/true`, per call", comparison, calls)
    # How close any launcher can get to the first target: the floor against the same yardstick.
    ratio = comparison.paired_ratio("bare", "timeout")
    table.add("1 exec", "floor: bare posix_spawn + waitpid, per call",
              ms(comparison.median_seconds("bare") / calls),
              f"`timeout 300 /bin/true` {ms(comparison.median_seconds('timeout') / calls)}", f"{ratio:.3f}")
    ratio = comparison.paired_ratio("looped", "bare")
    table.add("1 exec", "floor with both pipes and a poll loop, per call",
              ms(comparison.median_seconds("looped") / calls),
              f"bare posix_spawn + waitpid {ms(comparison.median_seconds('bare') / calls)}", f"{ratio:.3f}")


def tool_side_page_faults(argv, child_faults, runs=20):
    """Median page faults of one run of `argv`, less those of the child it starts (perf counts
    the children too); None where perf cannot count them."""
    counts = []
    for _ in range(runs):
        completed = subprocess.run(["perf", "stat", "-x,", "-e", "page-faults"] + argv,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        match = re.search(r"^(\d+),", completed.stderr, re.MULTILINE)
        if completed.returncode != 0 or not match:
            return None
        counts.append(int(match.group(1)))
    return statistics.median(counts) - child_faults


def tool_side_system_calls(argv, workdir):
    """System calls of one run of `argv`, its threads included and the process it starts (from
    the clone that makes it on) excluded, by strace; None without strace."""
    if not shutil.which("strace"):
        return None
    trace = os.path.join(workdir, "trace.txt")
    subprocess.run(["strace", "-f", "-o", trace] + argv, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    with open(trace) as f:
        lines = f.read().splitlines()
    os.unlink(trace)
    children = set()
    for line in lines:
        if re.match(r"\d+\s+(clone3?|vfork|fork)\(", line) and "CLONE_THREAD" not in line:
            match = re.search(r"= (\d+)$", line)
            if match:
                children.add(match.group(1))
        match = re.match(r"(\d+)\s+execve\(", line)
        if match and match.group(1) != lines[0].split()[0]:
            children.add(match.group(1))
    # strace pads the pid to a width, so one or more spaces follow it.
    calls = [line for line in lines
             if re.match(r"\d+\s+\w+\(", line) and line.split()[0] not in children]
    return len(calls)


# Counts do not move with the machine or its load, so start-up is held to them first.
COUNT_TARGETS = {
    ("`exec --cmd /bin/true`", "page faults"): 40,
    ("`exec --cmd /bin/true`", "system calls"): 70,
    ("`status --pid <live>`", "page faults"): 34,
    ("`status --pid <live>`", "system calls"): 21,
}


def fresh_fault_cost(paths):
    """Nanoseconds that one fresh anonymous page fault takes here (median of rounds of 2,000)."""
    completed = subprocess.run([paths["fault_cost"], "2000", "21"], capture_output=True, text=True,
                               check=True)
    return float(completed.stdout)


def count_rows(table, paths, workdir):
    """Page faults and system calls of one run, tool side, beside the floor's: the counts that a
    busy machine does not blur."""
    log("  fault and system call counts")
    true_faults = tool_side_page_faults(["/bin/true"], 0)
    pid = str(os.getpid())
    # Each tool run is counted once; its floors are counted beside it. The first floor of each
    # run is the one its targets are held against.
    runs = [
        ("`exec --cmd /bin/true`", [paths["zelvan-proc"], "exec", "--cmd", "/bin/true"], true_faults,
         [("bare posix_spawn + waitpid", [paths["bare_launcher"], "/bin/true"]),
          ("the same launcher with both pipes and a poll loop", [paths["looped_launcher"], "/bin/true"])]),
        ("`status --pid <live>`", [paths["zelvan-proc"], "status", "--pid", pid], 0,
         [("static kill(pid, 0) + printf", [paths["status_printer"], pid])]),
    ]
    for label, tool, child_faults, floors in runs:
        tool_faults = None if child_faults is None else tool_side_page_faults(tool, child_faults)
        tool_calls = tool_side_system_calls(tool, workdir)
        for index, (floor_label, floor) in enumerate(floors):
            targets = COUNT_TARGETS if index == 0 else {}
            if tool_faults is not None:
                floor_faults = tool_side_page_faults(floor, child_faults)
                if floor_faults is not None:
                    target = targets.get((label, "page faults"))
                    table.add("7 counts", f"{label}: page faults, tool side", f"{tool_faults:.0f}",
                              f"{floor_label} {floor_faults:.0f}", f"{tool_faults / floor_faults:.2f}",
                              "" if target is None else f"<= {target}",
                              None if target is None else tool_faults <= target)
            floor_calls = tool_side_system_calls(floor, workdir)
            if tool_calls and floor_calls:
                target = targets.get((label, "system calls"))
                table.add("7 counts", f"{label}: system calls, tool side", str(tool_calls),
                          f"{floor_label} {floor_calls}", f"{tool_calls / floor_calls:.2f}",
                          "" if target is None else f"<= {target}",
                          None if target is None else tool_calls <= target)


def instructions_of(argv, workdir, runs=5):
    """Instructions of a run of `argv` as callgrind counts them (the tool's threads included,
    the child it starts not followed), median of `runs`: the same on any machine and at any
    load, but for the turns of exec's waits, which move it by about 1 %. None without valgrind."""
    if not shutil.which("valgrind"):
        return None
    out = os.path.join(workdir, "callgrind.out")
    counts = []
    for _ in range(runs):
        completed = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + argv,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if os.path.exists(out):
            os.unlink(out)
        match = re.search(r"Collected : (\d+)", completed.stderr)
        if completed.returncode != 0 or not match:
            return None
        counts.append(int(match.group(1)))
    return int(statistics.median(counts))


def hardening_count_rows(table, paths, workdir):
    """What the hardening flags cost, counted in instructions: the time rows of a call this short
    move by a few per cent from round to round, the instruction counts do not."""
    if not os.path.exists(paths["zelvan-proc-unhardened"]):
        return
    log("  instruction counts, hardened and not")
    pid = str(os.getpid())
    for label, args in (("`exec --cmd /bin/true`", ["exec", "--cmd", "/bin/true"]),
                        ("`status --pid <live>`", ["status", "--pid", pid])):
        hardened = instructions_of([paths["zelvan-proc"]] + args, workdir)
        unhardened = instructions_of([paths["zelvan-proc-unhardened"]] + args, workdir)
        if hardened is None or unhardened is None:
            return
        ratio = hardened / unhardened
        table.add("7 counts", f"{label}: instructions (callgrind), hardened", f"{hardened:,}",
                  f"the same, built without hardening {unhardened:,}", f"{ratio:.4f}", "<= 1.02",
                  ratio <= 1.02)


def document_write_row(table, paths, workdir):
    """The document of a 256 MiB capture goes out in pieces of at least 1 MiB."""
    if not shutil.which("strace"):
        return
    trace = os.path.join(workdir, "writes.txt")
    size = 256 * MiB
    subprocess.run(["strace", "-o", trace, "-e", "trace=write", paths["zelvan-proc"], "exec",
                    "--cmd", paths["writer"], "--arg", "--stdout", "--arg", str(size)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(trace) as f:
        written = [int(m.group(1)) for m in re.finditer(r"^write\(1, .*= (\d+)$", f.read(), re.MULTILINE)]
    os.unlink(trace)
    # The line's head (before the text), the text's last piece and the line's end aside.
    inner = written[1:-2]
    smallest = min(inner) if inner else 0
    table.add("3 capture", "capture 256 MiB on stdout: document writes", f"{len(written)} writes",
              f"smallest but the line's head and last two {smallest / MiB:.2f} MiB", "",
              ">= 1 MiB", smallest >= MiB)


def status_rows(table, paths, settings, workdir):
    calls = settings["calls"]
    pid = str(os.getpid())
    per_call = lambda argv: [paths["repeat"], str(calls)] + argv
    commands = {
        "tool": per_call([paths["zelvan-proc"], "status", "--pid", pid]),
        "true": per_call(["/bin/true"]),
        "kill": per_call([paths["procps-kill"], "-0", pid]),
        "floor": per_call([paths["status_printer"], pid]),
    }
    no_pie = os.path.exists(paths["zelvan-proc-no-pie"])
    if no_pie:
        commands["no-pie"] = per_call([paths["zelvan-proc-no-pie"], "status", "--pid", pid])
    if os.path.exists(paths["zelvan-proc-unhardened"]):
        commands["unhardened"] = per_call([paths["zelvan-proc-unhardened"], "status", "--pid", pid])
    comparison = run_comparison(Comparison(f"status x{calls}", commands),
                                settings["exec_rounds"], workdir)
    tool = ms(comparison.median_seconds("tool") / calls)
    ratio = comparison.paired_ratio("tool", "true")
    table.add("2 status", "`status --pid <live>`, per call", tool,
              f"`/bin/true` {ms(comparison.median_seconds('true') / calls)}",
              f"{ratio:.3f}", "<= 1.2", ratio <= 1.2)
    ratio = comparison.paired_ratio("tool", "floor")
    table.add("2 status", "`status --pid <live>`, per call", tool,
              f"static kill(pid, 0) + printf {ms(comparison.median_seconds('floor') / calls)}",
              f"{ratio:.3f}", "<= 1.1", ratio <= 1.1)
    ratio = comparison.paired_ratio("tool", "kill")
    table.add("2 status", "`status --pid <live>`, per call", tool,
              f"procps `kill -0` {ms(comparison.median_seconds('kill') / calls)}", f"{ratio:.3f}")
    if no_pie:
        # Address randomisation costs the static binary its self-relocation at every start.
        ratio = comparison.paired_ratio("tool", "no-pie")
        table.add("2 status", "`status --pid <live>`, per call: static PIE", tool,
                  f"the same, linked static without PIE {ms(comparison.median_seconds('no-pie') / calls)}",
                  f"{ratio:.3f}", "<= 1.05", ratio <= 1.05)
    hardening_row(table, "2 status", "`status --pid <live>`, per call", comparison, calls)


def capture_rows(table, paths, settings, workdir, total, split, peer=True):
    out_bytes = total // 2 if split else total
    err_bytes = total - out_bytes
    size = f"{total // MiB} MiB"
    where = "split over stdout and stderr" if split else "on stdout"
    writer = [paths["writer"], "--stdout", str(out_bytes), "--stderr", str(err_bytes)]
    tool = [paths["zelvan-proc"], "exec", "--cmd", writer[0]]
    for word in writer[1:]:
        tool += ["--arg", word]
    pipe = shlex.join(writer) + (" 2>&1" if split else "") + " | cat >/dev/null"
    # The floor holds the whole output before writing it out, as the tool does.
    slurp = shlex.join(writer) + (" 2>&1" if split else "") + " | " + shlex.quote(paths["slurp"])
    # On an idle virtual machine a pipe between two CPUs is several times slower than within
    # one (each wake-up rouses a halted CPU), so the comparison also runs with both sides on one.
    one_cpu = ["taskset", "-c", str(min(os.sched_getaffinity(0)))]
    commands = {"tool": tool, "cat": ["bash", "-c", pipe], "slurp": ["bash", "-c", slurp],
                "tool on one CPU": one_cpu + tool, "cat on one CPU": one_cpu + ["bash", "-c", pipe]}
    if peer:
        commands["python"] = [paths["python"], "-c", PYTHON_PEER] + writer
    # Every side runs under /usr/bin/time, so that none pays for the wrapper alone.
    comparison = run_comparison(Comparison(f"capture {size} {where}", commands,
                                           memory=commands), settings["capture_rounds"], workdir)

    label = f"capture {size} {where}"
    ratio = comparison.paired_ratio("tool", "slurp")
    table.add("3 capture", f"{label}: wall", ms(comparison.median_seconds("tool")),
              f"`writer{' 2>&1' if split else ''} | slurp` {ms(comparison.median_seconds('slurp'))}",
              f"{ratio:.2f}", "<= 1.2", ratio <= 1.2)
    ratio = comparison.paired_ratio("tool", "cat")
    table.add("3 capture", f"{label}: wall", ms(comparison.median_seconds("tool")),
              f"`writer{' 2>&1' if split else ''} | cat >/dev/null` {ms(comparison.median_seconds('cat'))}",
              f"{ratio:.2f}", "<= 4", ratio <= 4)
    ratio = comparison.paired_ratio("tool on one CPU", "cat on one CPU")
    table.add("3 capture", f"{label}: wall, both sides on one CPU", ms(comparison.median_seconds("tool on one CPU")),
              f"the same pipe on one CPU {ms(comparison.median_seconds('cat on one CPU'))}",
              f"{ratio:.2f}", "<= 4", ratio <= 4)
    ratio = comparison.paired_cpu_ratio("tool", "cat")
    table.add("3 capture", f"{label}: CPU time, child included", ms(comparison.median_cpu_seconds("tool")),
              f"`writer{' 2>&1' if split else ''} | cat >/dev/null` {ms(comparison.median_cpu_seconds('cat'))}",
              f"{ratio:.2f}")
    peak = comparison.median_peak_mib("tool")
    limit = 1.1 * total / MiB + 16
    table.add("3 capture", f"{label}: peak memory", f"{peak:.0f} MiB", f"captured {size}",
              f"{peak * MiB / total:.2f}", f"<= 1.1x + 16 MiB ({limit:.0f} MiB)", peak <= limit)
    exact, detail = check_capture(paths, out_bytes, err_bytes, [], workdir)
    table.add("3 capture", f"{label}: captured text", detail, "Python's decode + json.dumps",
              "", "exact", exact)
    if not peer:
        return
    ratio = comparison.paired_ratio("tool", "python")
    table.add("5 peer", f"{label}: wall", ms(comparison.median_seconds("tool")),
              f"python3 subprocess.run + json.dumps {ms(comparison.median_seconds('python'))}",
              f"{ratio:.2f}")
    python_peak = comparison.median_peak_mib("python")
    table.add("5 peer", f"{label}: peak memory", f"{peak:.0f} MiB",
              f"python3 subprocess.run + json.dumps {python_peak:.0f} MiB", f"{peak / python_peak:.2f}")


def ill_formed_capture_row(table, paths, workdir):
    size = 16 * MiB
    exact, detail = check_capture(paths, size, size, ["--invalid"], workdir)
    table.add("3 capture", "16 MiB + 16 MiB with ill-formed UTF-8: captured text", detail,
              "Python's decode + json.dumps", "", "exact", exact)
    exact, detail = check_capture(paths, size, 0, ["--binary", "random"], workdir)
    table.add("6 not text", "16 MiB of random bytes: captured text", detail,
              "Python's decode + json.dumps", "", "exact", exact)


# Bytes that are no text cost about what text costs: their repair happens while the line is
# written, so the capture holds only the bytes themselves.
NOT_TEXT = [
    ("0xFF", ["--binary", "ff"], "64 MiB of 0xFF", 3.0),
    ("random", ["--binary", "random"], "64 MiB of random bytes", None),
    ("mixed", ["--invalid"], "64 MiB of text with scattered ill-formed bytes", None),
]


def not_text_rows(table, paths, settings, workdir):
    size = 64 * MiB
    writer = [paths["writer"], "--stdout", str(size)]

    def tool(words):
        argv = [paths["zelvan-proc"], "exec", "--cmd", writer[0]]
        for word in writer[1:] + words:
            argv += ["--arg", word]
        return argv

    commands = {"text": tool([])}
    commands.update({name: tool(words) for name, words, _, _ in NOT_TEXT})
    comparison = run_comparison(Comparison("capture 64 MiB of bytes that are not text", commands,
                                           memory=commands), settings["capture_rounds"], workdir)
    text_time = ms(comparison.median_seconds("text"))
    text_peak = comparison.median_peak_mib("text")
    limit = 1.1 * size / MiB + 16
    for name, _, label, target in NOT_TEXT:
        ratio = comparison.paired_ratio(name, "text")
        table.add("6 not text", f"capture {label}: wall", ms(comparison.median_seconds(name)),
                  f"64 MiB of plain text {text_time}", f"{ratio:.2f}",
                  "" if target is None else f"<= {target:g}", None if target is None else ratio <= target)
        peak = comparison.median_peak_mib(name)
        table.add("6 not text", f"capture {label}: peak memory", f"{peak:.0f} MiB",
                  f"64 MiB of plain text {text_peak:.0f} MiB", f"{peak / text_peak:.2f}",
                  f"<= 1.1x + 16 MiB ({limit:.0f} MiB)", peak <= limit)
    # A child that floods random bytes until its limit: the limit bounds the run as for text.
    flood = Comparison("exec --timeout 1, random flood", {
        "tool": [paths["zelvan-proc"], "exec", "--timeout", "1", "--cmd", writer[0],
                 "--arg", "--binary", "--arg", "random", "--arg", "--forever"]},
        memory=["tool"])
    run_comparison(flood, settings["flood_rounds"], workdir)
    wall = flood.median_seconds("tool")
    table.add("6 not text", "`exec --timeout 1`, child floods random bytes: wall",
              ms(wall), f"peak {flood.median_peak_mib('tool'):.0f} MiB", "", "<= 5 s", wall <= 5)


def python_exec_rows(table, paths, settings, workdir):
    calls = settings["peer_calls"]
    per_call = lambda argv: [paths["repeat"], str(calls)] + argv
    comparison = run_comparison(Comparison(f"python peer /bin/true x{calls}", {
        "tool": per_call([paths["zelvan-proc"], "exec", "--cmd", "/bin/true"]),
        "python": per_call([paths["python"], "-c", PYTHON_PEER, "/bin/true"]),
    }), settings["peer_rounds"], workdir)
    ratio = comparison.paired_ratio("tool", "python")
    table.add("5 peer", "`exec --cmd /bin/true`, per call", ms(comparison.median_seconds("tool") / calls),
              f"python3 subprocess.run + json.dumps {ms(comparison.median_seconds('python') / calls)}",
              f"{ratio:.3f}")


def loaded_rows(table, paths, settings, workdir):
    """`exec` handed a large command line, against the loaded launcher handed the very same one
    (both generated by `repeat`, no shell on either side): what the tool adds to receiving the
    words and spawning the child with them. The floor that generates its load inside, without
    receiving it, is shown beside it."""
    calls = settings["loaded_calls"]
    for label, count, append, generate in (("`--arg`", 50000, "--append-args", "--generate-args"),
                                           ("`--env`", 10000, "--append-env", "--generate-env")):
        given = [paths["repeat"], str(calls), append, str(count)]
        comparison = run_comparison(Comparison(f"exec /bin/true with {count} {label} x{calls}", {
            "tool": given + [paths["zelvan-proc"], "exec", "--cmd", "/bin/true"],
            "floor": given + [paths["loaded_launcher"], "/bin/true"],
            "generating floor": [paths["repeat"], str(calls), paths["loaded_launcher"], generate,
                                 str(count), "/bin/true"],
        }), settings["loaded_rounds"], workdir)
        tool = ms(comparison.median_seconds("tool") / calls)
        measure = f"`exec --cmd /bin/true` with {count:,} {label}, per call"
        ratio = comparison.paired_ratio("tool", "floor")
        table.add("6 load", measure, tool,
                  f"loaded launcher given the same words {ms(comparison.median_seconds('floor') / calls)}",
                  f"{ratio:.3f}", "<= 1.5", ratio <= 1.5)
        ratio = comparison.paired_ratio("tool", "generating floor")
        table.add("6 load", measure, tool,
                  f"loaded launcher generating the load itself "
                  f"{ms(comparison.median_seconds('generating floor') / calls)}", f"{ratio:.3f}")


KERNELS = [
    ("BM_render_plain", "render 64 MiB plain ASCII lines (GB per CPU second)", 1.0),
    ("BM_render_escapes", "render 64 MiB, 5 escapes per 16 bytes", None),
    ("BM_render_invalid_utf8", "render 64 MiB text with ill-formed sequences, repaired", None),
    ("BM_render_ff", "render 64 MiB of 0xFF, repaired", None),
    ("BM_render_random", "render 64 MiB of random bytes, repaired", None),
    ("BM_utf8_check_valid", "64 MiB valid UTF-8: validity check alone", None),
]


def kernel_rows(table, paths, settings):
    log(f"  rendering kernels: {settings['kernel_repetitions']} repetitions")
    completed = subprocess.run(
        [paths["render_kernels"], "--benchmark_format=json",
         f"--benchmark_repetitions={settings['kernel_repetitions']}",
         "--benchmark_report_aggregates_only=true"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, text=True)
    medians = {}
    for entry in json.loads(completed.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            medians[entry["run_name"].split("/")[0]] = entry["bytes_per_second"] / 1e9
    memcpy = medians["BM_memcpy"]
    for name, measure, target in KERNELS:
        speed = medians[name]
        table.add("4 render", measure, f"{speed:.2f} GB/s", f"memcpy {memcpy:.2f} GB/s",
                  f"{speed / memcpy:.3f}", "" if target is None else f">= {target:g} GB/s",
                  None if target is None else speed >= target)


# ---------------------------------------------------------------------------------------------


SETTINGS = {
    "short": dict(calls=100, exec_rounds=10, capture_rounds=3, peer_calls=20, peer_rounds=3,
                  loaded_calls=5, loaded_rounds=7, kernel_repetitions=3, flood_rounds=2,
                  long_capture=False),
    "full": dict(calls=100, exec_rounds=30, capture_rounds=9, peer_calls=20, peer_rounds=7,
                 loaded_calls=5, loaded_rounds=21, kernel_repetitions=7, flood_rounds=5,
                 long_capture=False),
}


def machine_description(load_at_start):
    model = cpu_model()
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
            thp = re.search(r"\[(\w+)\]", f.read()).group(1)
    except OSError:
        thp = "unknown"
    load = "/".join(f"{x:.1f}" for x in (load_at_start[0], os.getloadavg()[0]))
    return (f"{os.cpu_count()} cores ({len(os.sched_getaffinity(0))} usable), {model}, "
            f"Linux {platform.release()}, transparent huge pages: {thp}, load average (1 min) at start/end: {load}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="folder with zelvan-proc and the bench programs")
    parser.add_argument("--mode", choices=("short", "full", "long"), default="full")
    parser.add_argument("--command", default="", help="the reproducing command, for the header")
    args = parser.parse_args()

    settings = dict(SETTINGS["full" if args.mode == "long" else args.mode])
    settings["long_capture"] = args.mode == "long"
    paths = {name: os.path.join(args.bin, name)
             for name in ("zelvan-proc", "zelvan-proc-no-pie", "zelvan-proc-unhardened", "writer",
                          "bare_launcher", "looped_launcher", "repeat", "loaded_launcher", "status_printer", "slurp",
                          "fault_cost", "render_kernels")}
    paths["python"] = os.path.realpath(sys.executable)
    paths["procps-kill"] = "/usr/bin/kill"

    table = Table()
    load_at_start = os.getloadavg()
    started = datetime.datetime.now(datetime.timezone.utc)
    with tempfile.TemporaryDirectory(prefix="zelvan-bench-") as workdir:
        log(f"benchmark, {args.mode} mode:")
        fault_ns = [fresh_fault_cost(paths)]
        exec_rows(table, paths, settings, workdir)
        status_rows(table, paths, settings, workdir)
        loaded_rows(table, paths, settings, workdir)
        capture_rows(table, paths, settings, workdir, 256 * MiB, split=False)
        capture_rows(table, paths, settings, workdir, 256 * MiB, split=True)
        if settings["long_capture"]:
            long_settings = dict(settings, capture_rounds=3)
            # Python needs about thirteen times the captured size; 1 GiB is left to the tool.
            capture_rows(table, paths, long_settings, workdir, 1024 * MiB, split=False, peer=False)
        ill_formed_capture_row(table, paths, workdir)
        not_text_rows(table, paths, settings, workdir)
        python_exec_rows(table, paths, settings, workdir)
        count_rows(table, paths, workdir)
        hardening_count_rows(table, paths, workdir)
        document_write_row(table, paths, workdir)
        fault_ns.append(fresh_fault_cost(paths))
    kernel_rows(table, paths, settings)
    elapsed = (datetime.datetime.now(datetime.timezone.utc) - started).total_seconds()

    print(f"Run of {started:%Y-%m-%d %H:%M} UTC, {args.mode} mode, {elapsed:.0f} s: `{args.command}`")
    print(f"Machine: {machine_description(load_at_start)}")
    print(f"CPU: {cpu_model()}; one fresh page fault (CPU time, 2,000 fresh anonymous pages touched, "
          f"median of 21 rounds) at start/end of the run: {fault_ns[0] / 1000:.2f}/{fault_ns[1] / 1000:.2f} us")
    print()
    print(table.markdown())
    missed = [row for row in table.rows if row[6] == "**NO**"]
    print()
    print(f"{len(missed)} target(s) missed." if missed else "All targets met.")


if __name__ == "__main__":
    main()
