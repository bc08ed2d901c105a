#!/usr/bin/env python3
"""Checks the service's systemd unit with systemd's own tools: systemd reads it
without a complaint, its sandbox rates below 5.0, a start that keeps failing
is given up, the sandbox leaves the server what it needs, and a stop signals
the server alone and is given the time of the server's own waits.

usage: tst_serviceunit.py <unit file> <server executable>

Exits 77 (skipped) where systemd-analyze is not installed.
"""
import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIPPED = 77
INSTALLED_EXECUTABLE = "/usr/local/bin/ZimStorageServer"
MAX_EXPOSURE = 5.0


def analyze(*arguments):
    return subprocess.run(["systemd-analyze", *arguments], capture_output=True, text=True)


def unit_values(text):
    """Every key's values, in the order the unit gives them (sections merged)."""
    values = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;[" or "=" not in line:
            continue
        key, _, value = line.partition("=")
        values.setdefault(key.strip(), []).append(value.strip())
    return values


def last(values, key, default):
    return values.get(key, [default])[-1]


def microseconds(span):
    found = re.search(r"^\s*(?:μs|us):\s*(\d+)\s*$", analyze("timespan", span).stdout, re.M)
    if not found:
        raise ValueError(f"not a time span: {span!r}")
    return int(found.group(1))


def verify_problems(unit, executable):
    # verify wants the program of ExecStart to exist, so it reads a copy that
    # starts the built one. It reports unknown keys and bad values on its
    # error stream and still exits 0: any output is a problem.
    text = unit.read_text()
    installed = f"ExecStart={INSTALLED_EXECUTABLE} "
    if installed not in text:
        return [f"the unit does not start {INSTALLED_EXECUTABLE}"]
    with tempfile.TemporaryDirectory() as folder:
        copy = Path(folder) / unit.name
        copy.write_text(text.replace(installed, f"ExecStart={executable} "))
        result = analyze("verify", str(copy))
    output = (result.stdout + result.stderr).strip()
    if result.returncode != 0 or output:
        return [f"systemd-analyze verify (exit {result.returncode}): {output}"]
    return []


def exposure_problems(unit):
    result = analyze("security", "--offline=true", str(unit))
    found = re.search(r"Overall exposure level for [^:]*: ([0-9.]+)", result.stdout)
    if not found:
        return [f"no exposure level in: {result.stdout}{result.stderr}"]
    level = float(found.group(1))
    print(f"exposure level {level}")
    return [] if level < MAX_EXPOSURE else [f"exposure level {level}, not below {MAX_EXPOSURE}"]


def start_limit_problems(values):
    # Each failed start is followed by another RestartSec later; systemd gives
    # up only when more than StartLimitBurst starts fall within
    # StartLimitIntervalSec. Its defaults (5 in 10 s) never trip with a 5 s
    # pause, and an interval of 0 turns the limit off.
    if last(values, "Restart", "no") == "no":
        return []
    burst = int(last(values, "StartLimitBurst", "5"))
    interval = microseconds(last(values, "StartLimitIntervalSec", "10s"))
    pause = microseconds(last(values, "RestartSec", "100ms"))
    if interval > 0 and burst * pause < interval:
        return []
    return [f"a failing start is retried for ever: StartLimitBurst={burst} starts {pause} us apart "
            f"never fall within StartLimitIntervalSec ({interval} us, 0 is no limit)"]


def sandbox_problems(unit, values):
    checks = {entry["name"]: entry["set"]
              for entry in json.loads(analyze("security", "--offline=true", "--json=short", str(unit)).stdout)}
    needs = [
        ("the local addresses for the clients' connection files are read over netlink",
         not checks["RestrictAddressFamilies=~AF_NETLINK"]),
    ]
    return [f"the sandbox breaks this: {need}" for need, met in needs if not met]


def stop_problems(values):
    # systemd's default sends the stop signal to every process of the unit at
    # once: 7z would die under a backup the server means to let finish.
    mode = last(values, "KillMode", "control-group")
    if mode == "mixed":
        return []
    return [f"KillMode={mode}: mixed leaves stopping 7z and the client product's server program to the "
            f"server and kills what it leaves behind"]


# The waits of a service stop, one after the other, as the sources name them:
# (file below the source tree, pattern of the value, unit in milliseconds).
STOP_WAITS = [
    ("src/service/storageservercontroller.h", r"kClientServerStartMs = (\d+);"),
    ("src/service/storageservercontroller.h", r"kClientServerFinishMs = (\d+);"),
    ("src/service/storageservercontroller.h", r"kWorkStopWaitMs = (\d+);"),
    ("src/settingslist.h", r'"backup_stop_wait_ms", "(\d+)"'),
    ("src/settingslist.h", r'"mail_stop_drain_ms", "(\d+)"'),
]


def stop_time_problems(unit, values):
    # A stop that meets every wait at its worst must not be killed in the
    # middle of one.
    sources = unit.resolve().parent.parent
    waits_ms = 0
    for name, pattern in STOP_WAITS:
        found = re.search(pattern, (sources / name).read_text())
        if not found:
            return [f"no stop wait {pattern!r} in {name}"]
        waits_ms += int(found.group(1))
    timeout = microseconds(last(values, "TimeoutStopSec", "90s"))
    if timeout > waits_ms * 1000:
        return []
    return [f"TimeoutStopSec ({timeout} us) does not cover the stop's own waits ({waits_ms} ms)"]


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if not shutil.which("systemd-analyze"):
        print("skipped: systemd-analyze is not installed (Debian package systemd)")
        return SKIPPED
    unit = Path(sys.argv[1])
    executable = sys.argv[2]
    values = unit_values(unit.read_text())
    problems = (verify_problems(unit, executable) + exposure_problems(unit) + start_limit_problems(values)
                + sandbox_problems(unit, values) + stop_problems(values) + stop_time_problems(unit, values))
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
