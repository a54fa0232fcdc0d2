#!/usr/bin/python3
"""The panel ends in every way it can and leaves the outputs off.

Runs the real 740x_test on a simulated 7405 with the line's trace
(M7401_SIM_TRACE), ends it one way per case (a signal, a fault, the display
connection lost) and reads the trace: after the ending began, every module
got a zero set value with its output off, in panel order, before the port
closed.

Usage: exit_paths.py <740x_test> <work dir>
"""
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import time

PROGRAM, WORK = sys.argv[1], sys.argv[2]
# Zero, output off: Accelerator, Bias and Lens 0x10, the Filament 0x20.
ZERO_OFF = [("0", "061000000016"), ("16", "061000000016"), ("17", "062000000026"),
            ("18", "061000000016")]
START_TIMEOUT = float(os.environ.get("M7401_START_TIMEOUT", "30"))


def environment(folder):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("M7401_", "QT_", "DISPLAY"))}
    for n in range(1, 9):
        env["M7401_COM%d" % n] = os.path.join(folder, "missing-com%d" % n)
    env["M7401_COM1"] = "sim"
    env["M7401_SIM_TRACE"] = os.path.join(folder, "trace")
    env["HOME"] = folder
    env["XDG_DATA_HOME"] = os.path.join(folder, "data")
    env["ASAN_OPTIONS"] = "detect_leaks=0:handle_segv=0:handle_abort=0:handle_sigbus=0"
    return env


def trace_lines(folder):
    try:
        with open(os.path.join(folder, "trace")) as f:
            return [line.split() for line in f]
    except FileNotFoundError:
        return []


def wait_polling(folder, process):
    """Until the panel polls the Lens, the last module of a tick."""
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise AssertionError("the panel ended before it polled: status %d" % process.returncode)
        lens = [l for l in trace_lines(folder) if l[2] == "request" and l[3] == "18"]
        if len(lens) >= 8:
            return
        time.sleep(0.1)
    raise AssertionError("the panel does not poll within %.0f s" % START_TIMEOUT)


def check_trace(folder, ended_at_line):
    """The set-value requests after the ending began, up to the close."""
    lines = trace_lines(folder)[ended_at_line:]
    closes = [i for i, l in enumerate(lines) if l[2] == "close"]
    if not closes:
        return "the port was never closed after the ending began"
    before = lines[:closes[0]]
    set_values = [(l[3], l[4]) for l in before
                  if l[2] == "request" and l[4][:2] == "06" and l[4][2] in "12"]
    last = set_values[-4:]
    if last != ZERO_OFF:
        return "the last set values before the close were %s, not zero with the output off " \
               "for every module" % last
    return None


def run_case(name, end):
    folder = os.path.join(WORK, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    env = environment(folder)
    xvfb = None
    if name == "display lost":
        xvfb, display = start_xvfb(folder)
        env["DISPLAY"] = display
        env["QT_QPA_PLATFORM"] = "xcb"
    else:
        env["QT_QPA_PLATFORM"] = "offscreen"
    with open(os.path.join(folder, "stderr"), "w") as err:
        process = subprocess.Popen([PROGRAM, "7405"], env=env, stdout=err, stderr=err)
    try:
        wait_polling(folder, process)
        mark = len(trace_lines(folder))
        end(process, xvfb)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            return "%s: the panel did not end" % name
        problem = check_trace(folder, mark)
        if problem:
            with open(os.path.join(folder, "stderr")) as f:
                return "%s: %s (status %d; stderr: %s)" % (name, problem, process.returncode,
                                                          f.read()[-500:])
        return None
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        if xvfb and xvfb.poll() is None:
            xvfb.kill()
            xvfb.wait()


def start_xvfb(folder):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=[write],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise AssertionError("Xvfb did not start")
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def send(sig):
    return lambda process, xvfb: process.send_signal(sig)


CASES = [
    ("SIGTERM", send(signal.SIGTERM)),
    ("SIGQUIT", send(signal.SIGQUIT)),
    ("SIGUSR1", send(signal.SIGUSR1)),
    ("SIGRTMIN+4", send(signal.SIGRTMIN + 4)),
    # What std::terminate raises, and a crash.
    ("SIGABRT", send(signal.SIGABRT)),
    ("SIGSEGV", send(signal.SIGSEGV)),
    # An ssh -X session that drops: the display goes away under the panel.
    ("display lost", lambda process, xvfb: xvfb.send_signal(signal.SIGKILL)),
]


def main():
    os.makedirs(WORK, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(lambda case: run_case(*case), CASES))
    failures = [r for r in results if r]
    for r in failures:
        print("exit_paths.py: " + r, file=sys.stderr)
    print("%d passed, %d failed" % (len(CASES) - len(failures), len(failures)))
    if not failures:
        shutil.rmtree(WORK, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
