"""Change and archive events pushed by 740x_server from its poll tick: a
client sees the ramp and the state change without polling, and the
per-attribute thresholds decide what is worth an event."""

import os
import tempfile
import time
import unittest

import tango

from tango_server import Events, Server, wait_for

CHANGE = tango.EventType.CHANGE_EVENT
ARCHIVE = tango.EventType.ARCHIVE_EVENT
S = tango.DevState


class PushedEvents(unittest.TestCase):
    def test_a_ramp_and_its_states_arrive_as_events(self):
        with Server("sim:7403") as server:
            d = server.client()
            self.assertFalse(d.is_attribute_polled("AcceleratorVoltage"))
            voltage, state, set_value, archive = Events(), Events(), Events(), Events()
            ids = [d.subscribe_event("AcceleratorVoltage", CHANGE, voltage),
                   d.subscribe_event("State", CHANGE, state),
                   d.subscribe_event("AcceleratorSetpoint", CHANGE, set_value),
                   d.subscribe_event("AcceleratorVoltage", ARCHIVE, archive)]
            # Each subscription delivers the present value first.
            wait_for(lambda: state.values() == [S.OFF], what="the first State event")
            d.write_attribute("AcceleratorSetpoint", 6000.0)
            d.write_attribute("AcceleratorEnabled", True)
            wait_for(lambda: state.values()[-1:] == [S.ON], what="State ON by event")
            self.assertIn(S.MOVING, state.values())
            # ON comes at the tick that read the voltage within 1 % of full
            # scale; the ramp's last steps follow at their own ticks.
            wait_for(lambda: abs(voltage.values()[-1] - 6000) < 60, what="the ramp's end")
            values = voltage.values()
            self.assertGreater(len(values), 4)
            self.assertLess(values[0], 100)
            # Steps at least as large as the threshold, up the ramp (after the
            # subscription's own first read, which is no pushed event).
            pushed = values[1:]
            rising = [b - a for a, b in zip(pushed, pushed[1:]) if b > a]
            self.assertTrue(all(step >= 10 for step in rising), rising)
            wait_for(lambda: 6000.0 in set_value.values(), what="the set value's event")
            self.assertGreater(len(archive.values()), 1)
            self.assertFalse(voltage.errors() + state.errors())
            for i in ids:
                d.unsubscribe_event(i)
            d.Off()

    def test_an_operating_points_progress_arrives_by_event(self):
        # A run's step and time left, then its end, as change events of
        # OperatingProgress, each a new text; OperatingPoint with them.
        folder = tempfile.mkdtemp(prefix="m7401_points_", dir=os.environ.get("M7401_TEST_DIR"))
        config = os.path.join(folder, "7403.ini")
        with open(config, "w") as f:
            f.write("RampUpFilament 0.5\nRampDownFilament 1\n")
        with open(os.path.join(folder, "7403.points"), "w") as f:
            f.write("point Warm-up\n  set Filament 1.5\n  enable Filament on\n"
                    "  settle 0.02 30\n  hold 2\nend\n")
        with Server("sim:7403", env={"M7401_CONFIG_FILE": config}) as server:
            d = server.client()
            self.assertEqual(d.read_attribute("OperatingPoints").value, "Warm-up")
            progress, point = Events(), Events()
            ids = [d.subscribe_event("OperatingProgress", CHANGE, progress),
                   d.subscribe_event("OperatingPoint", CHANGE, point)]
            wait_for(lambda: progress.values() == [""], what="the first progress event")
            d.command_inout("GoTo", "Warm-up")
            wait_for(lambda: "Warm-up reached" in progress.values(), timeout=20,
                     what="the run's end by event")
            texts = progress.values()[1:]
            self.assertTrue(all(a != b for a, b in zip(texts, texts[1:])), texts)
            settle = [t for t in texts if t.startswith("Warm-up: step 3 of 4, settle, ")]
            hold = [t for t in texts if t.startswith("Warm-up: step 4 of 4, hold, ")]
            self.assertGreater(len(settle), 1, texts)  # its seconds left counting
            self.assertEqual(hold, ["Warm-up: step 4 of 4, hold, 2 s left",
                                    "Warm-up: step 4 of 4, hold, 1 s left"], texts)
            self.assertEqual(texts[-1], "Warm-up reached")
            self.assertEqual(point.values()[-1], "Warm-up")
            self.assertFalse(progress.errors() + point.errors())
            with self.assertRaises(tango.DevFailed):
                d.command_inout("GoTo", "Nowhere")
            for i in ids:
                d.unsubscribe_event(i)
            d.Off()

    def test_init_and_reset_show_init_by_event_as_they_end(self):
        # Not with the next snapshot, at the end of the connect seconds later.
        with Server("sim:7403") as server:
            d = server.client()
            for command in ["Init", "Reset", "Init", "Reset"]:
                with self.subTest(command):
                    state = Events()
                    watcher = server.client()
                    subscription = watcher.subscribe_event("State", CHANGE, state)
                    wait_for(lambda: state.values() == [S.OFF], what="the first State event")
                    issued = time.monotonic()
                    d.command_inout(command)
                    wait_for(lambda: S.INIT in state.values(), timeout=10, period=0.005,
                             what="State INIT by event")
                    delay = time.monotonic() - issued
                    wait_for(lambda: state.values()[-1:] == [S.OFF], what="State OFF by event")
                    watcher.unsubscribe_event(subscription)
                    self.assertLess(delay, 1.0)

    def test_each_tick_ends_with_its_tick_count_after_its_readings(self):
        with Server("sim:7403") as server:
            d = server.client()
            log = Events()  # both subscriptions, in the order they arrive
            ids = [d.subscribe_event("AcceleratorVoltage", CHANGE, log),
                   d.subscribe_event("PolledTicks", CHANGE, log)]
            d.write_attribute("AcceleratorSetpoint", 6000.0)
            d.write_attribute("AcceleratorEnabled", True)
            time.sleep(2.0)  # the ramp: a voltage event on most ticks
            for i in ids:
                d.unsubscribe_event(i)
            d.Off()
            events = [e for e in log.received if not e.err]
            self.assertFalse(log.errors())

            def pushed(name):
                # After each subscription's own first read, which is no pushed
                # event, and the first push after it, which Tango sends
                # whatever its value.
                return [(i, e) for i, e in enumerate(events)
                        if e.attr_value.name.lower() == name.lower()][2:]

            ticks, voltages = pushed("PolledTicks"), pushed("AcceleratorVoltage")
            counts = [e.attr_value.value for _, e in ticks]
            self.assertGreater(len(counts), 10)
            # One event each tick, every tick.
            self.assertEqual([b - a for a, b in zip(counts, counts[1:])], [1] * (len(counts) - 1))
            times = [e.attr_value.time.totime() for _, e in ticks]
            period = (times[-1] - times[0]) / (len(times) - 1)
            self.assertAlmostEqual(period, 0.1, delta=0.03)
            # Each reading's event comes before its tick's count.
            tick_at = {e.attr_value.time.totime(): i for i, e in ticks}
            self.assertGreater(len(voltages), 4)
            for i, e in voltages:
                when = e.attr_value.time.totime()
                if not times[0] <= when <= times[-1]:
                    continue  # its tick's count came before the first or after the last pushed
                self.assertIn(when, tick_at, "a reading without its tick's count")
                self.assertLess(i, tick_at[when])

    def test_a_threshold_set_on_one_attribute_holds_its_events_back(self):
        folder = os.environ.get("M7401_TEST_DIR", "/tmp")
        db = os.path.join(folder, "m7401_events_db_%d.db" % os.getpid())
        with open(db, "w") as f:
            f.write('740x_server/test/DEVICE/M7401Supply: "test/m7401/1"\n'
                    "test/m7401/1->SerialDevice: sim:7403\n")
        try:
            with Server(env={"M7401_COM1": ""}, file_db=db) as server:
                d = server.client()
                config = d.get_attribute_config_ex("AcceleratorVoltage")[0]
                config.events.ch_event.abs_change = "100000"
                d.set_attribute_config(config)
                quiet, busy = Events(), Events()
                d.subscribe_event("AcceleratorVoltage", CHANGE, quiet)
                d.subscribe_event("EmitterVoltage", CHANGE, busy)
                wait_for(lambda: busy.values(), what="the first events")
                time.sleep(0.5)
                before = len(quiet.received)
                d.write_attribute("AcceleratorSetpoint", 6000.0)
                d.On()
                wait_for(lambda: d.state() == S.ON, what="ON")
                wait_for(lambda: busy.values() and busy.values()[-1] > 5900,
                         what="the emitter voltage's events")
                self.assertEqual(len(quiet.received), before)  # the ramp is below 100 kV
                self.assertGreater(len(busy.values()), 4)
                d.Off()
        finally:
            os.remove(db)


if __name__ == "__main__":
    unittest.main(verbosity=2)
