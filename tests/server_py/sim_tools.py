"""What the tests of the servers share without Tango or Channel Access: a
command to the simulated supplies' control socket, and waiting for a
condition."""

import socket
import time


def sim_command(control, command):
    """One command to the simulated supplies' control socket at path
    `control`; returns the answer, raises on an error."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(control)
        f = s.makefile("rw")
        f.write(command + "\n")
        f.flush()
        answer = f.readline().rstrip("\n")
    if answer.startswith("error"):
        raise AssertionError("%s: %s" % (command, answer))
    return answer


def wait_for(condition, timeout=20.0, period=0.1, what="condition"):
    """Polls `condition` until it returns a true value; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(period)
