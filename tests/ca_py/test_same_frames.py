"""One scenario through the Tango server and through 740x_ca, each on a
simulated 7403 of its own: the set-value frames each sends on the line,
in the order they first change, are the same. Both views hand the same
requests to the same model; neither decides a value sent to a module.

Skipped without PyTango (python3-tango) or the Tango server."""

import os
import time
import unittest

from ca_server import CaServer, ECA_NORMAL, epics, put_status, wait_for

try:
    import tango
    from tango_server import Server as TangoServer
except ImportError:
    print("PyTango or the Tango server's test helper is missing: skipped")
    raise SystemExit(77)

if not os.environ.get("M7401_SERVER"):
    print("M7401_SERVER is not set: skipped")
    raise SystemExit(77)

SETTLE_S = 1.0
# (what, value) in the order the scenario takes them.
SCENARIO = [
    ("AcceleratorSetpoint", 5000.0),
    ("FilamentSetpoint", 1.0),
    ("On", None),
    ("AcceleratorSetpoint", 6000.0),
    ("AcceleratorEnabled", False),
    ("Off", None),
]


def set_frames(trace):
    """The set-value requests (0x06 ...) per module, with each run of the
    same frame counted once: what went out, not how many ticks it stayed."""
    frames = []
    last = {}
    for w in trace:
        if len(w) < 5 or w[2] != "request" or not w[4].startswith("06"):
            continue
        if last.get(w[3]) != w[4]:
            last[w[3]] = w[4]
            frames.append((w[3], w[4]))
    return frames


class SameFrames(unittest.TestCase):
    def test_tango_and_channel_access_send_the_same_frames(self):
        with TangoServer("sim:7403") as t:
            d = t.client()
            for name, value in SCENARIO:
                if value is None:
                    d.command_inout(name)
                else:
                    d.write_attribute(name, value)
                time.sleep(SETTLE_S)
            wait_for(lambda: d.state() == tango.DevState.OFF, 10.0, what="Tango OFF")
            time.sleep(SETTLE_S)
            tango_frames = set_frames(t.trace())

        with CaServer("sim:7403") as s:
            for name, value in SCENARIO:
                self.assertEqual(put_status(s.pv(name), 1 if value is None else float(value)),
                                 ECA_NORMAL, name)
                time.sleep(SETTLE_S)
            wait_for(lambda: epics.caget(s.pv("State"), as_string=True, use_monitor=False)
                     == "OFF", 10.0, what="CA OFF")
            time.sleep(SETTLE_S)
            ca_frames = set_frames(s.trace())

        self.assertGreater(len(tango_frames), 6)
        self.assertEqual(ca_frames, tango_frames)


if __name__ == "__main__":
    unittest.main()
