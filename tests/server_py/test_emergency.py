"""The way down does not wait for the tick under way: Off while a module is
silent, seen on the simulated supply's trace from outside the server.

A silent module makes each exchange with it wait out the reply's time-out
of 100 ms, and a tick with one makes four of them. Off is carried out after
the exchange in progress: every module's frame with its enable bit off is on
the line within that time-out and the frames themselves. The bound is
100 ms plus 50 ms for the way there, the 50 ms scaled by M7401_TIME_SCALE
(the sanitizer build runs several times slower).

Run directly with -v to print the figures.
"""

import os
import random
import sys
import time
import unittest

import tango

from sim_tools import off_frames_after
from tango_server import Server, wait_for

SCALE = float(os.environ.get("M7401_TIME_SCALE", "1"))
BOUND_MS = 100 + 50 * SCALE
ADDRESSES = {"0": "Accelerator", "16": "Bias", "17": "Filament", "18": "Lens"}


class OffWithASilentModule(unittest.TestCase):
    RUNS = 8

    def test_off_reaches_every_module_within_the_exchange_in_progress(self):
        latencies = []
        accelerator = []
        with Server("sim") as server:
            d = server.client()
            d.write_attribute("AcceleratorSetpoint", 5000.0)
            rng = random.Random(26)
            for run in range(self.RUNS):
                d.On()
                wait_for(lambda: all(on for _, on in server.outputs().values()),
                         what="every output on")
                server.sim("COM1 silent bias")
                # Off at a random moment of the ticks that wait for the Bias.
                time.sleep(rng.uniform(0.05, 0.9))
                t0 = time.monotonic() * 1000
                d.Off()
                answered = time.monotonic() * 1000
                server.sim("COM1 answer bias")
                # OFF, or FAULT once the Bias has been silent for 0.4 s.
                self.assertIn(d.state(), (tango.DevState.OFF, tango.DevState.FAULT))
                frames = wait_for(lambda: (lambda f: f if len(f) == 4 else None)(
                    off_frames_after(server.trace(), t0)), timeout=5,
                    what="an off frame to every module")
                last = max(frames.values()) - t0
                latencies.append(last)
                accelerator.append(frames["0"] - t0)
                if "-v" in sys.argv:
                    print("run %d: Off answered after %.1f ms, frames %s" % (
                        run, answered - t0, ", ".join("%s %.1f" % (ADDRESSES[a], t - t0)
                                                      for a, t in sorted(frames.items()))))
                # Answering again before the next run, judged by a tick that
                # began after the silence ended (the tick under way when it
                # ended may still find the Bias's reading overdue).
                tick = d.read_attribute("PolledTicks").value
                wait_for(lambda: d.read_attribute("PolledTicks").value >= tick + 2, timeout=5,
                         what="two ticks after the silence")
                wait_for(lambda: d.read_attribute("BiasAnswering").value, timeout=5,
                         what="the Bias answering")
        latencies.sort()
        accelerator.sort()
        if "-v" in sys.argv:
            for what, ms in [("the Accelerator's", accelerator), ("the last module's", latencies)]:
                print("Off to %s off frame: min %.1f, median %.1f, max %.1f ms" % (
                    what, ms[0], ms[len(ms) // 2], ms[-1]))
        self.assertLess(latencies[-1], BOUND_MS, latencies)


if __name__ == "__main__":
    unittest.main()
