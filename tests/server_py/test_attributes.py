"""Attributes of a running 740x_server, read and written from PyTango:
the set per device type, units and formats, limits that Tango enforces,
and values that go through the control logic to the modules."""

import math
import unittest

import tango

from tango_server import Server, ServerTestCase, wait_for

MODULE_ATTRIBUTES = ["Voltage", "Current", "Temperature", "Setpoint", "Enabled", "FaultFlags",
                     "Firmware"]
SUPPLY_ATTRIBUTES = ["CoolantAlarm", "AlarmCountdown", "AlarmReason", "FilamentLock",
                     "LockReference", "EmitterVoltage", "FilamentResistance", "FilamentPower",
                     "FilamentWireTemperature", "LastError", "DeviceType", "Configuration",
                     "MeterStatus", "AlarmText", "LockSuspension", "PolledTicks"]


class On7405(ServerTestCase):
    DEVICE = "sim"

    def test_every_module_and_supply_attribute_exists(self):
        names = set(self.d.get_attribute_list())
        for module in ["Accelerator", "Bias", "Filament", "Lens"]:
            for what in MODULE_ATTRIBUTES + ["Answering"]:
                self.assertIn(module + what, names)
        for name in SUPPLY_ATTRIBUTES:
            self.assertIn(name, names)

    def test_units_formats_limits_and_alarm_level(self):
        cases = [
            ("AcceleratorVoltage", "V", None, None),
            ("AcceleratorCurrent", "A", None, None),
            ("FilamentCurrent", "A", None, None),
            ("AcceleratorSetpoint", "V", 0, 30000),
            ("BiasSetpoint", "V", 500, 5000),
            ("FilamentSetpoint", "A", 0, 2.2),
            ("LensSetpoint", "V", 500, 5000),
            ("LensTemperature", "degC", None, None),
            ("AlarmCountdown", "s", None, None),
        ]
        for name, unit, low, high in cases:
            with self.subTest(name):
                config = self.d.get_attribute_config(name)
                self.assertEqual(config.unit, unit)
                self.assertNotEqual(config.format, "")
                if low is not None:
                    self.assertEqual(float(config.min_value), low)
                    self.assertEqual(float(config.max_value), high)
        alarm = self.d.get_attribute_config("AcceleratorTemperature").alarms
        self.assertEqual(float(alarm.max_alarm), 60.0)

    def test_labels_in_words_and_microamperes_as_display_unit(self):
        current = self.d.get_attribute_config("AcceleratorCurrent")
        self.assertEqual(current.label, "Accelerator current")
        self.assertEqual(current.unit, "A")
        self.assertEqual(float(current.display_unit), 1e6)  # the value times 1e6 is in uA
        filament = self.d.get_attribute_config("FilamentCurrent")
        self.assertEqual(filament.label, "Filament current")
        self.assertEqual(filament.display_unit, "No display unit")
        self.assertEqual(self.d.get_attribute_config("LineStopped").label, "Line stopped")
        self.assertFalse(self.d.read_attribute("LineStopped").value)

    def test_readings_are_valid_and_plausible(self):
        temperature = self.d.read_attribute("AcceleratorTemperature")
        self.assertEqual(temperature.quality, tango.AttrQuality.ATTR_VALID)
        self.assertAlmostEqual(temperature.value, 25, delta=3)
        self.assertEqual(self.d.read_attribute("LensFirmware").value, "0103")
        self.assertEqual(self.d.read_attribute("AlarmCountdown").value, 0)
        self.assertEqual(self.d.read_attribute("LastError").value, "")
        self.assertFalse(self.d.read_attribute("CoolantAlarm").value)

    def test_writes_outside_the_limits_are_refused_and_change_nothing(self):
        self.d.write_attribute("BiasSetpoint", 1200.0)
        for value in [499.0, 5000.5, -1.0, math.nan, math.inf]:
            with self.subTest(value):
                with self.assertRaises(tango.DevFailed):
                    self.d.write_attribute("BiasSetpoint", value)
                self.assertEqual(self.d.read_attribute("BiasSetpoint").value, 1200.0)

    def test_a_set_value_reaches_the_module_through_the_logic(self):
        self.d.write_attribute("AcceleratorSetpoint", 10000.0)
        self.assertEqual(self.d.read_attribute("AcceleratorSetpoint").value, 10000.0)
        self.d.write_attribute("AcceleratorEnabled", True)
        self.assertTrue(self.d.read_attribute("AcceleratorEnabled").value)
        wait_for(lambda: abs(self.d.read_attribute("AcceleratorVoltage").value - 10000) < 100,
                 what="10 kV on the Accelerator")
        wait_for(lambda: self.d.state() == tango.DevState.ON, what="ON")
        self.assertAlmostEqual(self.d.read_attribute("EmitterVoltage").value, 10000, delta=100)

    def test_filament_lock_holds_a_reference(self):
        self.d.write_attribute("FilamentLock", True)
        self.assertTrue(self.d.read_attribute("FilamentLock").value)
        reference = self.d.read_attribute("LockReference")
        self.assertEqual(reference.quality, tango.AttrQuality.ATTR_VALID)
        # Every output off: nothing to regulate, and the server says so.
        why = "the Accelerator output is off"
        wait_for(lambda: self.d.read_attribute("LockSuspension").value == why,
                 what="the lock suspended")
        self.assertIn("\nFilament lock suspended: " + why, self.d.status())
        self.d.write_attribute("FilamentLock", False)
        wait_for(lambda: self.d.read_attribute("LockSuspension").value == "",
                 what="the suspension ended")
        self.assertNotIn("Filament lock", self.d.status())
        self.assertEqual(self.d.read_attribute("LockReference").quality,
                         tango.AttrQuality.ATTR_INVALID)


class On7403(unittest.TestCase):
    def test_a_supply_without_lens_has_no_lens_attributes(self):
        with Server("sim:7403") as server:
            names = set(server.client().get_attribute_list())
            self.assertIn("FilamentSetpoint", names)
            self.assertFalse([n for n in names if n.startswith("Lens")])

    def test_device_type_and_the_configuration_in_force(self):
        config = server_config("7403.ini", "MaximumAcceleratorSet 12345.678\nLOGMODE 0\n")
        with Server("sim:7403", env={"M7401_CONFIG_FILE": config}) as server:
            d = server.client()
            self.assertEqual(d.read_attribute("DeviceType").value, 7403)
            lines = d.read_attribute("Configuration").value.splitlines()
            values = dict(line.split(" ", 1) for line in lines)
            self.assertEqual(len(values), len(lines))  # one key a line
            self.assertEqual(float(values["MaximumAcceleratorSet"]), 12345.678)
            self.assertEqual(values["LOGMODE"], "0")
            self.assertEqual(float(values["ShutdownTemp"]), 60)
            self.assertEqual(float(values["VscaleAcceleratorAbs"]), 30000)  # a default
            self.assertIn("MaximumLensSet", values)
            self.assertEqual(d.get_attribute_config("Configuration").disp_level,
                             tango.DispLevel.EXPERT)

    def test_options_change_units_and_refuse_a_missing_enable(self):
        config = server_config("7403.ini", "PASSIVE_BIAS 1\nRESISTOR_CONTROL 1\n"
                               "VOLTAGE_CONTROL_F 1\nACC_FILAMENT_FB 0\n")
        with Server("sim:7403", env={"M7401_CONFIG_FILE": config}) as server:
            d = server.client()
            self.assertEqual(d.get_attribute_config("BiasSetpoint").unit, "kohm")
            self.assertEqual(d.get_attribute_config("FilamentSetpoint").unit, "V")
            with self.assertRaises(tango.DevFailed) as refused:
                d.write_attribute("BiasEnabled", True)
            self.assertIn("PASSIVE_BIAS", refused.exception.args[0].desc)
            with self.assertRaises(tango.DevFailed) as refused:
                d.write_attribute("FilamentLock", True)
            self.assertIn("ACC_FILAMENT_FB", refused.exception.args[0].desc)
            # The passive Bias follows the Filament.
            d.write_attribute("FilamentEnabled", True)
            self.assertTrue(d.read_attribute("BiasEnabled").value)


def server_config(name, text):
    import os
    import tempfile
    folder = tempfile.mkdtemp(prefix="m7401_config_")
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text + "ShutdownTemp 60\n")
    return path


if __name__ == "__main__":
    unittest.main(verbosity=2)
