#!/usr/bin/env python3
"""Checks scripts/run's stops: the terminal's hang-up and Ctrl-C (sent to the
run's whole process group, as a terminal sends them) and a kill of the script
alone end the run with the server's own exit status, as does a server that
ends by itself, and the program directory is said at the end.

The script runs in a copy of the tree whose installer and build do nothing
and whose server is a stub that ends at once with status 7 on a stop: the
server then ends while the script handles the same signal, the case in which
a status is easily lost.

usage: tst_runscript.py <scripts/run>
"""
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

STOPPED = 7
ENDED = 3
WAIT_S = 30
# The race is lost only now and then: the hang-up is sent this many times.
HANG_UPS = 12

STUB = f"""#!/usr/bin/env python3
import os, signal, sys
def stop(number, frame):
    os._exit({STOPPED})
for number in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
    signal.signal(number, stop)
open(os.path.join(os.environ["ZIM_HOME"], "ready"), "w").close()
if os.environ.get("STUB_ENDS"):
    os._exit({ENDED})
while True:
    signal.pause()
"""

DOES_NOTHING = "#!/bin/sh\nexit 0\n"


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


def make_tree(top, script):
    (top / "scripts").mkdir()
    (top / "build").mkdir()
    executable(top / "scripts" / "run", Path(script).read_text())
    executable(top / "scripts" / "bootstrap", DOES_NOTHING)
    executable(top / "scripts" / "build", DOES_NOTHING)
    executable(top / "build" / "ZimStorageServer", STUB)


def run_once(top, home, number, to_group, ends):
    """The script's exit status and output, or a problem."""
    ready = home / "ready"
    if ready.exists():
        ready.unlink()
    environment = dict(os.environ, ZIM_HOME=str(home))
    if ends:
        environment["STUB_ENDS"] = "1"
    # A session of its own: the group's signals reach this run alone.
    run = subprocess.Popen([str(top / "scripts" / "run")], env=environment, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + WAIT_S
    while not ready.exists() and run.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    # The script sets its traps right after starting the server.
    time.sleep(0.1)
    if number is not None and run.poll() is None:
        if to_group:
            os.killpg(run.pid, number)
        else:
            os.kill(run.pid, number)
    try:
        out, err = run.communicate(timeout=WAIT_S)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        run.communicate()
        return None, "", "the script did not end"
    return run.returncode, out, err


CASES = [
    # name, signal, sent to the process group, the server ends by itself, runs
    ("the terminal's hang-up", signal.SIGHUP, True, False, HANG_UPS),
    ("Ctrl-C", signal.SIGINT, True, False, 1),
    ("a kill of the script", signal.SIGTERM, False, False, 1),
    ("the server ending by itself", None, False, True, 1),
]


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        top = Path(folder) / "tree"
        home = Path(folder) / "home"
        top.mkdir()
        home.mkdir()
        make_tree(top, sys.argv[1])
        for name, number, to_group, ends, runs in CASES:
            expected = ENDED if ends else STOPPED
            statuses = []
            for _ in range(runs):
                status, out, err = run_once(top, home, number, to_group, ends)
                statuses.append(status)
                if not out.endswith(f"program directory: {home}\n"):
                    problems.append(f"{name}: the program directory is not said at the end: {out!r} {err!r}")
            print(f"{name}: exit statuses {statuses}")
            if any(status != expected for status in statuses):
                problems.append(f"{name}: exit statuses {statuses}, not the server's {expected}")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
