#!/usr/bin/python3
"""740x_test --tango DEVICE opens no port, also when the device's server
is not there: every port is wired to a simulated supply with a trace, the
panel runs on a device nobody serves, shows it as not answering, and ends
on SIGTERM with status 0 having written nothing to the trace.

Usage: remote_opens_no_port.py <740x_test> <work dir>
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

PROGRAM, WORK = sys.argv[1], sys.argv[2]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    trace = os.path.join(WORK, "trace")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("M7401_", "DISPLAY"))}
    for n in range(1, 9):
        env["M7401_COM%d" % n] = "sim"
    env["M7401_SIM_TRACE"] = trace
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["HOME"] = WORK
    env["XDG_DATA_HOME"] = os.path.join(WORK, "data")
    env.pop("TANGO_HOST", None)
    device = "tango://127.0.0.1:%d/test/m7401/1#dbase=no" % free_port()
    process = subprocess.Popen([PROGRAM, "--tango", device], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    time.sleep(3)
    if process.poll() is not None:
        raise SystemExit("the panel ended by itself (%d):\n%s" % (process.returncode,
                                                                 process.stdout.read()))
    process.send_signal(signal.SIGTERM)
    output, _ = process.communicate(timeout=30)
    if process.returncode != 0:
        raise SystemExit("the panel ended with status %d:\n%s" % (process.returncode, output))
    if os.path.exists(trace) and os.path.getsize(trace) > 0:
        with open(trace) as f:
            raise SystemExit("a port was used:\n" + f.read())
    print("ok: no port opened; the panel said:\n" + output)


main()
