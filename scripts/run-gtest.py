#!/usr/bin/env python3
"""Runs one GoogleTest program and gives the verdict of its run, for every way a test program
is run (scripts/run-test.sh under Wine, app/shell/tests/package_test.sh, the native driver
trees through scripts/run-native-test.sh).

    run-gtest.py --work DIR [--xml-prefix Z:] [--limit SECONDS] [--skips FILE --name NAME]
                 -- PROGRAM [ARGS]

The program runs with --gtest_output naming DIR/results.xml; its output and error go into
DIR/output.log and to this script's output as they come. The same command with
--gtest_list_tests lists the cases it holds under the same filter. The run passes only with
exit code 0, a results file that holds every listed case and no crash mark in its output
(tests/support/crash_marks.inc); a failure names the case that was running. Past --limit
seconds (just inside CTest's own limit; every program's watchdog ends a hung case well
before) the program is ended and fails. The checks it skipped go to FILE, one line each, for
the run's summary (scripts/skip-summary.sh).
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MARKS_FILE = os.path.join(ROOT, "tests", "support", "crash_marks.inc")
LIST_LIMIT = 30
# What the program's output may still take after it ended (a debugger's report of a crash):
# followed until it rests this long, for at most the limit.
QUIET_END = 0.2
DRAIN_LIMIT = 20


def crash_marks():
    with open(MARKS_FILE, encoding="utf-8") as f:
        return re.findall(r'^"(.*)",\s*$', f.read(), re.M)


def case_lines(log):
    """The case running when the output ended (None when every started case ended)."""
    running = None
    for line in log.splitlines():
        m = re.match(r"\[ RUN      \] (\S+)", line)
        if m:
            running = m.group(1)
            continue
        m = re.match(r"\[\s+(OK|FAILED|SKIPPED)\s+\] (\S+)", line)
        if m and m.group(2) == running:
            running = None
    return running


def listed_cases(text):
    cases, suite = [], None
    for line in text.splitlines():
        if not line.strip() or line.startswith(("Running main()", "[")):
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        elif suite:
            cases.append(suite + line.split("#")[0].strip())
    return cases


def end_process(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def exit_text(rc):
    if rc < 0:
        try:
            return f"killed by signal {-rc} ({signal.Signals(-rc).name})"
        except ValueError:
            return f"killed by signal {-rc}"
    if rc >= 128 + 1 and rc <= 128 + 64:
        return f"exit code {rc} (signal {rc - 128})"
    if rc == 3:
        return "exit code 3: abort or std::terminate"
    return f"exit code {rc}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--xml-prefix", default="")
    ap.add_argument("--limit", type=float, default=0)
    ap.add_argument("--skips")
    ap.add_argument("--name", default="")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    command = a.command[1:] if a.command[:1] == ["--"] else a.command
    if not command:
        ap.error("no program")
    name = a.name or os.path.basename(command[0])
    results = os.path.join(a.work, "results.xml")
    log_path = os.path.join(a.work, "output.log")
    for p in (results, log_path, os.path.join(a.work, "listing.txt")):
        if os.path.exists(p):
            os.remove(p)

    # The program writes into files, followed from here: Wine's helper processes (services,
    # devices) inherit what the first program of a prefix writes to and keep it open for as
    # long as they live, so the end of a pipe would come seconds after the program's.
    listing_path = os.path.join(a.work, "listing.txt")
    with open(log_path, "wb") as log_out:
        proc = subprocess.Popen(command + [f"--gtest_output=xml:{a.xml_prefix}{results}"],
                                stdout=log_out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True)
    out = sys.stdout.buffer
    chunks = []
    ended = threading.Event()

    def follow():
        with open(log_path, "rb") as log:
            quiet_since = None
            while True:
                data = log.read()
                if data:
                    chunks.append(data)
                    out.write(data)
                    out.flush()
                    quiet_since = None
                elif ended.is_set():
                    # A debugger's report of a crash may still come: done once the file rests.
                    now = time.monotonic()
                    quiet_since = quiet_since or now
                    if now - quiet_since > QUIET_END:
                        return
                time.sleep(0.05)

    follower = threading.Thread(target=follow, daemon=True)
    follower.start()
    overran = False
    try:
        rc = proc.wait(timeout=a.limit if a.limit > 0 else None)
    except subprocess.TimeoutExpired:
        overran = True
        end_process(proc)
        rc = proc.wait()
    ended.set()
    follower.join(DRAIN_LIMIT)
    # The listing after the run, on the server the run left (a fraction of a second); two
    # first programs of a new prefix at once may fail to start.
    with open(listing_path, "wb") as listing_out:
        lister = subprocess.Popen(command + ["--gtest_list_tests"], stdout=listing_out,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  start_new_session=True)
    try:
        list_rc = lister.wait(timeout=LIST_LIMIT)
    except subprocess.TimeoutExpired:
        end_process(lister)
        lister.wait()
        list_rc = None
    with open(listing_path, "rb") as f:
        listing = f.read()
    log = b"".join(chunks).decode("utf-8", "replace")
    listing = listing.decode("utf-8", "replace")

    faults = []
    if overran:
        faults.append(f"no end after {a.limit:.0f} s: ended")
    if rc != 0:
        faults.append(exit_text(rc))
        if rc == 3:
            said = [l for l in log.splitlines()[-40:]
                    if re.search(r"terminate|abort|Assertion|what\(\)|unusual way", l)]
            faults += ["  " + l for l in said[-6:]] or ["  (no message)"]
    marks = crash_marks()
    crash = [l for l in log.splitlines() if any(m in l for m in marks)]
    if crash:
        faults.append(f"crash marks in the output ({len(crash)} lines):")
        faults += ["  " + l for l in crash[:30]]
    cases = listed_cases(listing)
    if list_rc != 0:
        faults.append(f"--gtest_list_tests ended with {exit_text(list_rc) if list_rc is not None else 'no end'}")
    ran, skipped = [], []
    if not os.path.exists(results):
        faults.append("no results file: the program ended before GoogleTest wrote it")
    else:
        try:
            tree = ET.parse(results)
            for case in tree.iter("testcase"):
                full = f"{case.get('classname')}.{case.get('name')}"
                ran.append(full)
                for s in case.findall("skipped"):
                    lines = [l.strip() for l in (s.text or s.get("message", "")).splitlines()]
                    # The first line is the place, then "Skipped", then the reason.
                    why = " ".join(l for l in lines[1:] if l and l != "Skipped") or "no reason given"
                    skipped.append(f"{name} {full}: {why}")
        except ET.ParseError as e:
            faults.append(f"the results file cannot be read: {e}")
            ran = None
        if ran is not None and list_rc == 0:
            missing = [c for c in cases if c not in set(ran)]
            if missing or len(ran) < len(cases):
                faults.append(f"the results file holds {len(ran)} of the {len(cases)} cases listed; "
                              f"missing: {', '.join(missing[:8])}{' ...' if len(missing) > 8 else ''}")
    if a.skips:
        if skipped:
            with open(a.skips, "w", encoding="utf-8") as f:
                f.write("".join(s + "\n" for s in skipped))
        elif os.path.exists(a.skips):
            os.remove(a.skips)

    # A case that failed in the ordinary way says so itself: nothing to add.
    if faults == [exit_text(1)]:
        return 1
    if faults:
        running = case_lines(log)
        lines = [f"run-gtest: {name} FAILED"]
        lines.append(f"  the case running: {running}" if running else
                     "  no case was running (before the first case or after the last)")
        lines += ["  " + f for f in faults]
        out.write(("\n" + "\n".join(lines) + "\n").encode())
        out.flush()
        return rc if rc not in (0, None) and rc > 0 else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
