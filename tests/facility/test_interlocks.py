"""The facility's interlocks (the Interlocks property) with Debian's TangoTest
as the vacuum gauge and the door switch, in the facility's database: seen
from outside the server, on the simulated supply's trace and its control
socket, and through the device's attributes.

- 100 crossings of the gauge's threshold at random moments of the tick
  cycle: each reaches the modules as the Accelerator's frame with its enable
  bit off within one tick plus the event's delay (200 ms).
- The door's refusing interlock leaves the outputs on and refuses On with
  its reason.
- The gauge's server killed: tripped within a second, not cleared by a
  Reset until the gauge is back, cleared by the Reset after that.

Run directly with -v to print the figures.
"""

import os
import random
import sys
import time
import unittest

import tango

import facility
from facility import FacilityServer, TangoTestServer, register, wait_for, wait_state
from sim_tools import off_frames_after

DEVICE = "ilk/hv/1"
INSTANCE = "interlocks"
GAUGE = "ilk/vac/gauge"
DOOR = "ilk/safety/door"
RULES = [
    "# the gauge's own threshold, and the gauge answering at all",
    "gauge %s/boolean_scalar > 0.5 off nolatch" % GAUGE,
    "vacuum %s/boolean_scalar > 1.5 off latch" % GAUGE,
    "door %s/boolean_scalar > 0.5 refuse nolatch" % DOOR,
]
SCALE = float(os.environ.get("M7401_TIME_SCALE", "1"))
# One tick (100 ms) plus the event's delay; the slower sanitizer build scales
# the event's delay, never the tick.
CROSSING_BOUND_MS = 100 + 100 * SCALE
# A second without a valid value, then the tick that sees it and the frames.
SILENCE_BOUND_MS = 1000 + 100 + 100 * SCALE
VERBOSE = "-v" in sys.argv


def interlock_state(d):
    return d.read_attribute("InterlockState").value


def accelerator_off_frame_after(server, t0):
    return off_frames_after(server.trace(), t0).get("0")


class Interlocks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        facility.require_facility()
        cls.sources = TangoTestServer("m7401ilk", [GAUGE, DOOR])
        register(INSTANCE, [DEVICE], {DEVICE: {"SerialDevice": "COM1"}})
        tango.Database().put_device_property(DEVICE, {"Interlocks": RULES})
        cls.server = FacilityServer(INSTANCE, [DEVICE], ports={1: "sim"}, trace=True)
        cls.gauge = cls.sources.proxy(GAUGE)
        cls.door = cls.sources.proxy(DOOR)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.close()
        finally:
            cls.sources.close()

    def setUp(self):
        self.d = self.server.client()
        wait_for(lambda: "tripped" not in interlock_state(self.d), timeout=10,
                 what="every interlock clear: " + interlock_state(self.d))

    def tearDown(self):
        self.d.Off()

    def assertRefused(self, action, words):
        with self.assertRaises(tango.DevFailed) as refused:
            action()
        error = refused.exception.args[0]
        self.assertEqual(error.reason, "M7401_Interlock", error.desc)
        for word in words:
            self.assertIn(word, error.desc)
        return error.desc

    def test_a_hundred_crossings_each_reach_the_modules_within_a_tick_and_the_event(self):
        d = self.d
        rng = random.Random(28)
        latencies = []
        for crossing in range(100):
            d.write_attribute("AcceleratorEnabled", True)  # answered once its bit went out
            time.sleep(rng.uniform(0, 0.1))
            t0 = time.monotonic() * 1000
            self.gauge.write_attribute("boolean_scalar", True)
            frame = wait_for(lambda: accelerator_off_frame_after(self.server, t0), timeout=5,
                             period=0.005, what="the Accelerator's off frame")
            latencies.append(frame - t0)
            self.gauge.write_attribute("boolean_scalar", False)
            # The frames go out within the tick, its snapshot after it: clear
            # with the value 0 is an evaluation after the trip.
            wait_for(lambda: "gauge off nolatch: clear; %s/boolean_scalar = 0" % GAUGE
                     in interlock_state(d), timeout=5, period=0.01,
                     what="the gauge's interlock clear again")
        latencies.sort()
        if VERBOSE:
            print("crossing to the Accelerator's off frame: min %.1f, median %.1f, p90 %.1f, "
                  "max %.1f ms" % (latencies[0], latencies[50], latencies[90], latencies[-1]))
        self.assertLessEqual(latencies[-1], CROSSING_BOUND_MS, latencies)

    def test_b_the_door_refuses_on_with_its_reason_and_leaves_the_outputs_on(self):
        d = self.d
        d.On()
        wait_for(lambda: all(on for _, on in self.server.outputs(1).values()),
                 what="every output on")
        self.door.write_attribute("boolean_scalar", True)
        wait_for(lambda: "door refuse nolatch: tripped" in interlock_state(d),
                 what="the door's interlock")
        reason = "Interlock door: %s/boolean_scalar = 1 > 0.5 at " % DOOR
        self.assertIn(reason, d.status())
        self.assertEqual(d.state(), tango.DevState.ALARM)
        time.sleep(0.3)
        self.assertTrue(all(on for _, on in self.server.outputs(1).values()))
        d.Off()
        self.assertRefused(d.On, [reason, " UTC"])
        self.assertRefused(lambda: d.write_attribute("AcceleratorEnabled", True), [reason])
        self.door.write_attribute("boolean_scalar", False)
        wait_for(lambda: "door refuse nolatch: clear" in interlock_state(d),
                 what="the door's interlock clear")
        d.On()

    def test_c_a_killed_gauge_trips_within_a_second_and_stays_until_back_and_reset(self):
        d = self.d
        d.On()
        wait_for(lambda: all(on for _, on in self.server.outputs(1).values()),
                 what="every output on")
        t0 = time.monotonic() * 1000
        self.sources.kill()
        try:
            frame = wait_for(lambda: accelerator_off_frame_after(self.server, t0), timeout=5,
                             period=0.005, what="the Accelerator's off frame")
            if VERBOSE:
                print("gauge killed to the Accelerator's off frame: %.1f ms" % (frame - t0))
            self.assertLessEqual(frame - t0, SILENCE_BOUND_MS)
            silent = "%s/boolean_scalar has given no valid value since" % GAUGE
            wait_for(lambda: silent in d.status(), timeout=2, what="Status naming the gauge")
            self.assertRefused(d.Reset, ["Reset done", silent])
            wait_state(d, tango.DevState.ALARM)
            self.assertRefused(d.On, [silent])
        finally:
            self.sources.start()
        # Back, the condition gone: the latched one waits for a Reset.
        # (TangoTest starts with values of its own until the test writes its.)
        wait_for(lambda: "tripped" not in interlock_state(d) and
                 "vacuum off latch: latched" in interlock_state(d) and
                 "%s/boolean_scalar = 0" % GAUGE in interlock_state(d).split("\n")[1],
                 timeout=20, what="the gauge back")
        self.assertRefused(d.On, ["Interlock vacuum"])
        d.Reset()
        wait_state(d, tango.DevState.OFF)
        self.assertNotIn("latched", interlock_state(d))
        d.On()


if __name__ == "__main__":
    unittest.main()
