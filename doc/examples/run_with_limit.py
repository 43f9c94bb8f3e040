"""Runs programs under a time limit through zelvan-proc and tells what happened to each."""
import decimal
import json
import os
import re
import signal
import subprocess
import sys
import tempfile

TOOL = os.environ.get("ZELVAN_PROC", "zelvan-proc")
SPAWN_FAILURE = re.compile(r"Failed to spawn: .* \(os error \d+\)")
WAIT_FAILURE = re.compile(r"Wait failed: .* \(os error \d+\)")


def limit_text(seconds):
    """The limit as the tool writes it back: shortest decimal, plain notation, no ".0"."""
    text = format(decimal.Decimal(repr(float(seconds))), "f")
    return text[:-2] if text.endswith(".0") else text


def exec_with_limit(argv, seconds, stdin=None, env=(), cwd=None):
    """Runs argv under the limit, with an optional input, environment entries ("KEY=VALUE") and
    working directory, and returns the tool's document. Every value is written --name=value:
    as a separate word, a value that begins with "-" would be read as an option."""
    words = [TOOL, "exec", f"--timeout={limit_text(seconds)}", f"--cmd={argv[0]}"]
    words += [f"--arg={arg}" for arg in argv[1:]]
    words += [f"--env={entry}" for entry in env]
    if stdin is not None:
        words.append(f"--stdin={stdin}")
    if cwd is not None:
        words.append(f"--cwd={cwd}")
    # The tool ends its child itself when the limit passes. The guard below is only a last
    # resort against a tool that never answers (stopped, say): killing the tool alone would
    # leave its child running, so the tool gets a process group of its own, which its exec
    # child shares, and the whole group is ended.
    with subprocess.Popen(words, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True) as tool:
        try:
            out, err = tool.communicate(timeout=float(seconds) + 60)
        except subprocess.TimeoutExpired:
            os.killpg(tool.pid, signal.SIGKILL)
            tool.communicate()
            raise
    if tool.returncode != 0:  # 2: a rejected command line, 101: an internal failure
        raise RuntimeError(f"zelvan-proc exited with {tool.returncode}: {err.decode()}")
    return json.loads(out)


def classify(document, seconds):
    """One of: completed, exit N, signal, timed out, failed to start, wait failed."""
    if document["success"]:
        return "completed"
    if document["return_code"] > 0:
        return f"exit {document['return_code']}"
    stderr = document["stderr"]
    # A child may print the time-out message itself and then die of a signal; a real time-out
    # also took at least the whole limit.
    timed_out_prefix = f"Command timed out after {limit_text(seconds)} seconds\n"
    if stderr.startswith(timed_out_prefix) and document["duration_ms"] >= float(seconds) * 1000:
        return "timed out"
    if document["stdout"] == "" and SPAWN_FAILURE.fullmatch(stderr):
        return "failed to start"
    if document["stdout"] == "" and WAIT_FAILURE.fullmatch(stderr):
        return "wait failed"
    return "signal"


if __name__ == "__main__":
    impostor = "echo 'Command timed out after 5 seconds' >&2; kill -KILL $$"
    for label, argv, seconds in [
        ("echo", ["echo", "hello"], 10),
        ("exit 3", ["sh", "-c", "exit 3"], 10),
        ("SIGTERM", ["sh", "-c", "kill -TERM $$"], 10),
        ("sleep 5", ["sleep", "5"], 0.5),
        ("impostor", ["sh", "-c", impostor], 5),
        ("missing", ["no-such-program"], 10),
    ]:
        document = exec_with_limit(argv, seconds)
        print(f"{label}: {classify(document, seconds)}")

    # Data that begins with "-": an argument, an input, an environment entry and a folder.
    show = ("import os, sys; "
            "print(sys.argv[1], input(), os.environ['-flag'], os.path.basename(os.getcwd()))")
    with tempfile.TemporaryDirectory() as scratch:
        os.chdir(scratch)
        os.mkdir("-folder")
        document = exec_with_limit([sys.executable, "-c", show, "-word"], 10, stdin="-payload",
                                   env=["-flag=-on"], cwd="-folder")
        print(f"dashes: {classify(document, 10)}, {document['stdout'].strip()}")
