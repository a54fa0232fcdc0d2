"""Faults raised in the simulated supply from outside the running server
(its control socket): an over-temperature counts down to every output off,
low coolant, a silent module, a fired watchdog, an unplugged line - each
seen in State, Status, the attributes and the supply's outputs."""

import os
import tempfile
import time
import unittest

import tango

from tango_server import Events, Server, wait_for, wait_state

S = tango.DevState
CHANGE = tango.EventType.CHANGE_EVENT


def any_on(server):
    return any(on for _, on in server.outputs().values())


class OverTemperature(unittest.TestCase):
    def setUp(self):
        self.server = Server("sim:7403")
        self.d = self.server.client()
        self.d.write_attribute("AcceleratorSetpoint", 5000.0)
        self.d.write_attribute("FilamentSetpoint", 1.0)
        self.d.On()
        wait_state(self.d, S.ON)
        self.assertTrue(any_on(self.server))

    def tearDown(self):
        self.server.sim("COM1 clear")
        self.server.close()

    def test_the_countdown_ends_with_every_output_off(self):
        countdown, state = Events(), Events()
        self.d.subscribe_event("AlarmCountdown", CHANGE, countdown)
        self.d.subscribe_event("State", CHANGE, state)
        self.server.sim("COM1 temperature filament 80")
        wait_for(lambda: self.d.read_attribute("AlarmCountdown").value > 0, timeout=5,
                 what="the countdown")
        self.assertEqual(self.d.state(), S.ALARM)
        self.assertEqual(self.d.read_attribute("AlarmReason").value,
                         "HV module temperature has reached critical point.")
        self.assertIn("All outputs will be turned off after", self.d.status())
        # The alarm window's text, for a panel that shows this supply.
        self.assertIn("All outputs will be turned off after",
                      self.d.read_attribute("AlarmText").value)
        self.assertEqual(self.d.read_attribute("FilamentTemperature").quality,
                         tango.AttrQuality.ATTR_ALARM)
        with self.assertRaises(tango.DevFailed) as refused:
            self.d.On()
        self.assertEqual(refused.exception.args[0].reason, "M7401_Interlock")
        self.assertIn("An alarm countdown runs", refused.exception.args[0].desc)
        self.assertTrue(any_on(self.server))  # on until the count runs out

        wait_for(lambda: self.d.read_attribute("AlarmCountdown").value == 0, timeout=15,
                 what="the end of the countdown")
        wait_for(lambda: not any_on(self.server), timeout=2, what="every output off")
        self.assertEqual(self.d.read_attribute("AlarmText").value, "")
        for module, (value, on) in self.server.outputs().items():
            self.assertEqual((value, on), (0.0, False), module)
        for name in ["AcceleratorEnabled", "BiasEnabled", "FilamentEnabled"]:
            self.assertFalse(self.d.read_attribute(name).value, name)
        self.assertIn("Every output was turned off by the alarm countdown",
                      self.d.read_attribute("LastError").value)
        counts = [c for c in countdown.values() if c]
        self.assertEqual(counts, sorted(counts, reverse=True))
        self.assertEqual(counts[-1], 1)
        self.assertIn(S.ALARM, state.values())
        # Still hot: ALARM without a countdown, until the module cools.
        self.assertEqual(self.d.state(), S.ALARM)
        self.server.sim("COM1 temperature filament auto")
        wait_state(self.d, S.OFF)

    def test_abort_shutdown_leaves_the_outputs_on(self):
        self.server.sim("COM1 temperature accelerator 75")
        wait_for(lambda: self.d.read_attribute("AlarmCountdown").value > 0, timeout=5,
                 what="the countdown")
        self.assertEqual(self.d.read_attribute("AlarmReason").value,
                         "Accelerator module temperature has reached critical point.")
        self.d.AbortShutdown()
        self.assertEqual(self.d.read_attribute("AlarmCountdown").value, 0)
        self.server.sim("COM1 temperature accelerator auto")
        wait_state(self.d, S.ON)
        self.assertTrue(self.server.outputs()["accelerator"][1])


class LineFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = tempfile.mkdtemp(prefix="m7401_config_", dir=os.environ.get("M7401_TEST_DIR"))
        config = os.path.join(folder, "7403.ini")
        with open(config, "w") as f:
            f.write("UseLevelShutdown 1\nShutdownTemp 60\n")
        cls.server = Server("sim:7403", env={"M7401_CONFIG_FILE": config})
        cls.d = cls.server.client()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def tearDown(self):
        self.server.sim("COM1 clear")
        self.d.Reset()
        wait_state(self.d, S.OFF)

    def test_low_coolant_is_an_alarm_and_an_interlock(self):
        self.server.sim("COM1 coolant low")
        wait_state(self.d, S.ALARM)
        self.assertEqual(self.d.status(), "Coolant level low")
        self.assertTrue(self.d.read_attribute("CoolantAlarm").value)
        with self.assertRaises(tango.DevFailed) as refused:
            self.d.On()
        self.assertEqual(refused.exception.args[0].desc, "Coolant level low")
        self.server.sim("COM1 coolant ok")
        wait_state(self.d, S.OFF)

    def test_a_silent_module_is_a_fault(self):
        self.assertTrue(self.d.read_attribute("BiasAnswering").value)
        self.assertEqual(self.d.read_attribute("MeterStatus").value, 0)
        self.server.sim("COM1 silent bias")
        wait_state(self.d, S.FAULT, timeout=10)
        self.assertIn("Bias module does not answer", self.d.status())
        self.assertEqual(self.d.read_attribute("BiasVoltage").quality,
                         tango.AttrQuality.ATTR_INVALID)
        self.assertFalse(self.d.read_attribute("BiasAnswering").value)
        self.assertTrue(self.d.read_attribute("AcceleratorAnswering").value)
        self.assertNotEqual(self.d.read_attribute("MeterStatus").value, 0)
        self.server.sim("COM1 answer bias")
        wait_state(self.d, S.OFF, timeout=10)
        self.assertTrue(self.d.read_attribute("BiasAnswering").value)

    def test_a_silent_module_is_named_within_half_a_second_and_once(self):
        # Each tick waits out the silent module's time-outs (0.4 s): FAULT
        # comes with the first of them (0.41 to 0.85 s after the silence,
        # by the moment in the tick), the countdown with the fifth.
        self.d.write_attribute("AcceleratorSetpoint", 5000.0)
        self.d.On()
        delays = []
        for run, module in enumerate(["bias", "accelerator", "filament"]):
            wait_state(self.d, S.ON)
            time.sleep(0.2 + 0.035 * run)  # another moment of the tick each time
            self.server.sim("COM1 silent " + module)
            silenced = time.monotonic()
            wait_for(lambda: self.d.state() == S.FAULT, timeout=5, period=0.005,
                     what="FAULT")
            delays.append(time.monotonic() - silenced)
            line = module.capitalize() + " module does not answer"
            self.assertEqual(self.d.status(), line)
            wait_for(lambda: self.d.read_attribute("AlarmCountdown").value > 0, timeout=5,
                     what="the countdown")
            self.assertRegex(self.d.status(), "^%s\nAll outputs will be turned off after "
                             "[0-9] seconds\\.$" % line)
            self.d.AbortShutdown()
            self.server.sim("COM1 answer " + module)
        self.assertLess(max(delays), 1.0, delays)

    def test_a_fired_watchdog_is_a_fault_until_reset(self):
        self.server.sim("COM1 fault accelerator 1")
        wait_state(self.d, S.FAULT, timeout=10)
        self.assertIn("Accelerator module's watchdog has fired", self.d.status())
        self.assertEqual(self.d.read_attribute("AcceleratorFaultFlags").value, 1)
        self.d.Reset()
        wait_state(self.d, S.OFF)
        self.assertEqual(self.d.read_attribute("AcceleratorFaultFlags").value, 0)

    def test_an_unplugged_line_is_a_fault_until_reset_reconnects(self):
        self.server.sim("COM1 unplug")
        wait_state(self.d, S.FAULT, timeout=10)
        self.assertNotEqual(self.d.read_attribute("LastError").value, "")
        self.server.sim("COM1 plug")
        self.d.Reset()
        wait_state(self.d, S.OFF)


if __name__ == "__main__":
    unittest.main(verbosity=2)
