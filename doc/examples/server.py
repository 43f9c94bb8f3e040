"""Starts a web server with zelvan-proc spawn, waits until it answers, checks on it and stops it,
making sure that the process id still names the server every time it is used."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request

TOOL = os.environ.get("ZELVAN_PROC", "zelvan-proc")


def tool(*words):
    """Runs the tool with words written --name=value: as a separate word, a value that begins
    with "-" would be read as an option."""
    done = subprocess.run([TOOL, *words], capture_output=True, check=True)
    return json.loads(done.stdout)


def stat_fields(pid):
    """The fields of /proc/PID/stat after the name, or None once the id is free. The name is
    in parentheses and may itself hold spaces and parentheses, hence the last ")"."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as stat:
            text = stat.read()
    # The process may also be reaped between the open and the read, which then fails with ESRCH.
    except (FileNotFoundError, ProcessLookupError):
        return None
    return text[text.rindex(")") + 2:].split()


def thread_group_ended(pid):
    """True when a process whose leader shows state Z has no thread left but that leader (the
    "Threads:" line of /proc/PID/status is 1): a leader that ended with pthread_exit shows Z
    while its other threads work on."""
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8", errors="replace") as status:
            threads = re.search(r"^Threads:\s*(\d+)", status.read(), re.MULTILINE)
    except (FileNotFoundError, ProcessLookupError):
        return True
    return threads is not None and int(threads.group(1)) <= 1


class Process:
    """A process id together with the process's start time (clock ticks after boot), which
    tells it from a later process that the system gives the same id once it has been reaped."""

    def __init__(self, pid):
        fields = stat_fields(pid)
        if fields is None:
            raise RuntimeError(f"process {pid} ended before it could be recorded")
        self.pid, self.start_time = pid, fields[19]

    def is_ours(self):
        """True while the id still names this process, and it has not yet ended; an ended
        process that its parent has not reaped (state Z, with no other thread left) still
        answers `status` as alive."""
        fields = stat_fields(self.pid)
        if fields is None or fields[19] != self.start_time:
            return False
        return fields[0] != "Z" or not thread_group_ended(self.pid)


def start_server(log_path):
    server_args = ["-u", "-m", "http.server", "--bind", "127.0.0.1", "0"]
    started = tool("spawn", f"--log={log_path}", f"--cmd={sys.executable}",
                   *[f"--arg={arg}" for arg in server_args])
    if not started["success"]:
        raise RuntimeError(started["error"])
    # Record the start time at once: the longer we wait, the likelier a quick death and reuse.
    return Process(started["pid"])


def wait_until_ready(server, log_path, deadline_seconds=10):
    """Waits for the server's "Serving HTTP on ... port N" line and returns N. `spawn` only
    says that the program started; a server that fails at once still got a pid."""
    deadline = time.monotonic() + deadline_seconds
    while time.monotonic() < deadline:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            found = re.search(r"Serving HTTP on \S+ port (\d+)", log.read())
        if found:
            return int(found.group(1))
        if not server.is_ours():
            raise RuntimeError("the server ended before it was ready")
        time.sleep(0.05)
    raise TimeoutError("the server did not get ready in time")


def stop(server):
    # Only signal the id while it still names our server: a reused id belongs to someone else.
    if not server.is_ours():
        return "already gone"
    return tool("kill", f"--pid={server.pid}", "--grace=5")["method"]


with tempfile.TemporaryDirectory() as folder:
    # The server serves the folder it starts in; its log's path begins with "-", as a caller's
    # data may.
    os.chdir(folder)
    log_path = "-server.log"
    server = start_server(log_path)
    try:
        port = wait_until_ready(server, log_path)
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as response:
            print("answers:", response.status)
        print("status:", tool("status", f"--pid={server.pid}")["alive"])
        print("ours:", server.is_ours())
    finally:
        print("stop:", stop(server))
    print("ours after stop:", server.is_ours())
