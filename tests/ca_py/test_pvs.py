"""740x_ca through Debian's libca: PVs with their metadata and severities,
monitors, writes on the wire, refusals with their reasons, a silent module."""

import threading
import time
import unittest

from ca_server import (CaServer, ECA_NORMAL, ECA_NOWTACCESS, ECA_PUTFAIL, TIME_SCALE, epics,
                       long_text, put_status, wait_for)

MODULES = ["Accelerator", "Bias", "Filament", "Lens"]  # a 7405
# (suffix, units, precision) of every module's numeric PVs.
# The high-voltage modules' currents have eight decimals: microamperes to
# two places, as clients that show a fixed number of decimals can read them.
MODULE_PVS = [("Voltage", "V", 3), ("Current", "A", 8), ("Temperature", "degC", 1)]
SET_VALUE_UNITS = {"Accelerator": "V", "Bias": "V", "Filament": "A", "Lens": "V"}
SUPPLY_PVS = ["CoolantAlarm", "AlarmCountdown", "AlarmReason", "FilamentLock", "LockReference",
              "EmitterVoltage", "FilamentResistance", "FilamentPower", "FilamentWireTemperature",
              "LastError", "DeviceType", "Configuration", "MeterStatus", "AlarmText",
              "PolledTicks", "State", "Status", "On", "Off", "Reset", "AbortShutdown",
              "WriteError"]
NO_ALARM, MAJOR, INVALID = 0, 2, 3
PERIOD_S = 0.1


def configuration(server):
    text = long_text(server.pv("Configuration"))
    return dict(line.split(None, 1) for line in text.splitlines() if " " in line)


class Pvs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = CaServer("sim")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def tearDown(self):
        s = self.server
        epics.caput(s.pv("Off"), 1, wait=True)
        s.sim("COM1 clear")
        for m in MODULES:
            wait_for(lambda: epics.caget(s.pv(m + "Temperature"), use_monitor=False) < 50, 5.0)
        wait_for(lambda: epics.caget(s.pv("State"), as_string=True, use_monitor=False) == "OFF",
                 10.0, what="OFF")

    def test_every_pv_reads_with_units_limits_and_severity(self):
        s = self.server
        settings = configuration(s)
        names = [m + q for m in MODULES for q, _, _ in MODULE_PVS]
        names += [m + x for m in MODULES for x in ["Setpoint", "Enabled", "FaultFlags",
                                                      "Firmware", "Answering"]]
        names += SUPPLY_PVS
        for name in names:
            with self.subTest(name):
                info = epics.PV(s.pv(name)).get_with_metadata(form="ctrl", timeout=2.0)
                self.assertIsNotNone(info, name)
                self.assertIn("severity", info)
        for m in MODULES:
            for q, units, precision in MODULE_PVS:
                with self.subTest(m + q):
                    pv = epics.PV(s.pv(m + q), form="ctrl")
                    v = pv.get_with_metadata(form="ctrl", timeout=2.0)
                    self.assertEqual(v["units"], units)
                    self.assertEqual(v["precision"], precision if m != "Filament" or q == "Temperature"
                                     else 3)
                    self.assertEqual(v["severity"], NO_ALARM)
            with self.subTest(m + "Setpoint"):
                v = epics.PV(s.pv(m + "Setpoint")).get_with_metadata(form="ctrl", timeout=2.0)
                self.assertEqual(v["units"], SET_VALUE_UNITS[m])
                self.assertEqual(v["lower_ctrl_limit"], float(settings["Minimum%sSet" % m]))
                self.assertEqual(v["upper_ctrl_limit"], float(settings["Maximum%sSet" % m]))
                self.assertEqual(v["upper_disp_limit"], v["upper_ctrl_limit"])
            with self.subTest(m + " reading on the set value's scale"):
                reading = "Current" if m == "Filament" else "Voltage"
                v = epics.PV(s.pv(m + reading)).get_with_metadata(form="ctrl", timeout=2.0)
                self.assertEqual(v["upper_disp_limit"], float(settings["Maximum%sSet" % m]))
            with self.subTest(m + "Temperature alarm level"):
                v = epics.PV(s.pv(m + "Temperature")).get_with_metadata(form="ctrl", timeout=2.0)
                self.assertEqual(v["upper_alarm_limit"], float(settings["ShutdownTemp"]))
        state = epics.PV(s.pv("State")).get_with_metadata(form="ctrl", timeout=2.0)
        self.assertEqual(state["enum_strs"][:6], ("INIT", "OFF", "ON", "MOVING", "ALARM", "FAULT"))
        self.assertEqual(epics.caget(s.pv("State"), as_string=True), "OFF")
        self.assertEqual(epics.caget(s.pv("DeviceType")), 7405)
        # The tick's time, on the protocol's epoch (pyepics gives POSIX seconds).
        stamped = epics.PV(s.pv("AcceleratorVoltage")).get_with_metadata(form="time", timeout=2.0)
        self.assertLess(abs(stamped["timestamp"] - time.time()), 2.0)

    def test_a_temperature_at_its_alarm_level_is_major(self):
        s = self.server
        s.sim("COM1 temperature bias 75")
        pv = epics.PV(s.pv("BiasTemperature"), form="time")
        wait_for(lambda: pv.get_with_metadata(form="time", use_monitor=False)["severity"] == MAJOR,
                 5.0, what="BiasTemperature MAJOR")
        self.assertGreaterEqual(pv.get(use_monitor=False), 60.0)

    def test_a_monitor_posts_once_per_changed_value(self):
        s = self.server
        ticks, temperatures = [], []
        lock = threading.Lock()

        def on_tick(value=None, **kw):
            with lock:
                ticks.append(value)

        def on_temperature(value=None, **kw):
            with lock:
                temperatures.append(value)

        a = epics.PV(s.pv("PolledTicks"), callback=on_tick)
        b = epics.PV(s.pv("AcceleratorTemperature"), callback=on_temperature)
        a.wait_for_connection(2.0)
        b.wait_for_connection(2.0)
        time.sleep(2.0 * TIME_SCALE)
        a.clear_callbacks()
        b.clear_callbacks()
        with lock:
            self.assertGreater(len(ticks), 5)
            # Every tick once: no update repeats a value, none is skipped.
            self.assertEqual(ticks, list(range(ticks[0], ticks[0] + len(ticks))))
            # Never an update without a change of at least the deadband (0.1).
            for before, after in zip(temperatures, temperatures[1:]):
                self.assertGreaterEqual(abs(after - before), 0.1 - 1e-9)

    def test_a_put_reaches_the_wire_within_a_tick_and_20_ms(self):
        s = self.server
        self.assertEqual(put_status(s.pv("AcceleratorSetpoint"), 1000.0), ECA_NORMAL)
        latencies = []
        for on in [1, 0, 1, 0, 1]:
            command = "11" if on else "10"
            start_lines = len(s.trace())
            sent = time.monotonic()
            self.assertEqual(put_status(s.pv("AcceleratorEnabled"), on), ECA_NORMAL)

            def frame():
                for w in s.trace()[start_lines:]:
                    if w[2] == "request" and w[3] == "0" and w[4][2:4] == command:
                        return float(w[0]) / 1000.0
            at = wait_for(frame, 2.0, 0.01, "the enable bit on the wire")
            latencies.append(at - sent)
        self.assertLess(max(latencies), (PERIOD_S + 0.020) * TIME_SCALE, latencies)

    def test_a_refused_put_fails_with_its_reason(self):
        s = self.server
        cases = [
            ("AcceleratorSetpoint", 1e9, "limit"),
            ("AcceleratorSetpoint", float("nan"), "number"),
            ("BiasEnabled", 3, "neither 0 nor 1"),
        ]
        for name, value, words in cases:
            with self.subTest(name, value=value):
                self.assertEqual(put_status(s.pv(name), value), ECA_PUTFAIL)
                reason = long_text(s.pv("WriteError"))
                self.assertIn(name, reason)
                self.assertIn(words, reason.lower())
        # Under an interlock: a module over its shutdown temperature refuses
        # an output on.
        s.sim("COM1 temperature bias 75")
        wait_for(lambda: epics.caget(s.pv("BiasTemperature"), use_monitor=False) > 60, 5.0)
        before = len(s.trace())
        self.assertEqual(put_status(s.pv("On"), 1), ECA_PUTFAIL)
        self.assertIn("temperature", long_text(s.pv("WriteError")).lower())
        # Nothing on since the refused On, over a few ticks (the lines before
        # it may hold the last test's frames: Off cuts into a tick, and this
        # test can reach here within that tick).
        time.sleep(3 * PERIOD_S)
        self.assertFalse(any(w[2] == "request" and w[4][2:4] in ("11", "21")
                             for w in s.trace()[before:]))

    def test_standby_ramps_down_at_a_rate_written_over_channel_access(self):
        s = self.server
        self.assertEqual(put_status(s.pv("AcceleratorRampDown"), 4000.0), ECA_NORMAL)
        self.assertEqual(epics.caget(s.pv("AcceleratorRampDown"), use_monitor=False), 4000.0)
        self.assertEqual(put_status(s.pv("AcceleratorSetpoint"), 8000.0), ECA_NORMAL)
        self.assertEqual(put_status(s.pv("AcceleratorEnabled"), 1), ECA_NORMAL)
        wait_for(lambda: epics.caget(s.pv("AcceleratorApplied"), use_monitor=False) == 8000.0,
                 5.0, what="8000 V applied")
        self.assertEqual(put_status(s.pv("Standby"), 1), ECA_NORMAL)
        # 8000 V at 4000 V/s: two seconds on the way down, MOVING meanwhile.
        time.sleep(0.5)
        applied = epics.caget(s.pv("AcceleratorApplied"), use_monitor=False)
        self.assertTrue(0 < applied < 8000.0, applied)
        self.assertEqual(epics.caget(s.pv("State"), as_string=True, use_monitor=False), "MOVING")
        wait_for(lambda: epics.caget(s.pv("AcceleratorEnabled"), use_monitor=False) == 0,
                 5.0 * TIME_SCALE, what="the Accelerator off at the end of Standby")
        self.assertEqual(put_status(s.pv("AcceleratorRampDown"), 0.0), ECA_NORMAL)

    def test_a_silent_module_goes_invalid_within_a_second(self):
        s = self.server
        seen = []
        pv = epics.PV(s.pv("AcceleratorVoltage"), form="time",
                      callback=lambda severity=None, **kw: seen.append(
                          (time.monotonic(), severity)))
        pv.wait_for_connection(2.0)
        time.sleep(0.3)
        silenced = time.monotonic()
        s.sim("COM1 silent accelerator")
        at = wait_for(lambda: next((t for t, sev in seen if sev == INVALID and t > silenced), None),
                      5.0, 0.02, "INVALID")
        pv.clear_callbacks()
        self.assertLess(at - silenced, 1.0 * TIME_SCALE)
        self.assertTrue(pv.get(use_monitor=False) != pv.get(use_monitor=False))  # NaN, no value
        wait_for(lambda: epics.caget(s.pv("AcceleratorAnswering"), use_monitor=False) == 0, 5.0)


class ReadOnly(unittest.TestCase):
    def test_without_rules_nothing_is_written(self):
        with CaServer("sim:7403", access=None) as s:
            pv = epics.PV(s.pv("AcceleratorSetpoint"))
            pv.wait_for_connection(2.0)
            self.assertTrue(pv.read_access)
            self.assertFalse(pv.write_access)
            self.assertEqual(put_status(s.pv("AcceleratorSetpoint"), 10.0), ECA_NOWTACCESS)
            self.assertEqual(put_status(s.pv("On"), 1), ECA_NOWTACCESS)
            self.assertEqual(epics.caget(s.pv("AcceleratorSetpoint")), 0.0)

    def test_a_rule_for_another_user_leaves_it_read_only(self):
        with CaServer("sim:7403", access="write * nobody-here") as s:
            pv = epics.PV(s.pv("AcceleratorSetpoint"))
            pv.wait_for_connection(2.0)
            self.assertFalse(pv.write_access)


if __name__ == "__main__":
    unittest.main()
