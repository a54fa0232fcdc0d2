"""What the tests of the servers share without Tango or Channel Access: a
command to the simulated supplies' control socket, waiting for a condition,
and the frames with an enable bit off on the simulated lines' trace."""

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


def enable_bit(frame):
    """The enable bit of a set value frame (06, command, count, checksum),
    or None for any other frame."""
    if len(frame) != 12 or not frame.startswith("06"):
        return None
    return int(frame[2:4], 16) & 1


def off_frames_after(trace, t0):
    """{address: time in ms} of the first set value frame with the enable
    bit off that reached each module after `t0` (ms), for the modules whose
    last set value frame before it had the bit on."""
    on_before = {}
    found = {}
    for words in trace:
        if len(words) < 5 or words[2] != "request":
            continue
        ms, address, bit = float(words[0]), words[3], enable_bit(words[4])
        if bit is None:
            continue
        if ms < t0:
            on_before[address] = bit == 1
        elif bit == 0 and on_before.get(address) and address not in found:
            found[address] = ms
    return found
