"""What a generic client (Taurus, jive, an archiver) sees of a supply:
units that Taurus's unit library knows, write values that are the values in
force (never Tango's initial 0 below a lower limit), and readings whose
validity agrees with State."""

import time
import unittest

import tango

import facility
from facility import FacilityServer, read_everything, register, wait_state

S = tango.DevState
DEVICE = "generic/hv/1"
INSTANCE = "generic"


class GenericClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        facility.require_facility()
        register(INSTANCE, [DEVICE], {DEVICE: {"SerialDevice": "COM1"}})
        cls.server = FacilityServer(INSTANCE, [DEVICE], ports={1: "sim"})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.d = self.server.client()
        wait_state(self.d, S.OFF)

    def tearDown(self):
        self.d.Off()

    def test_every_unit_is_known_to_taurus(self):
        try:
            from taurus.core.units import UR
        except ImportError:
            self.skipTest("python3-taurus is not installed")
        for name in self.d.get_attribute_list():
            unit = self.d.get_attribute_config(name).unit
            if unit in ("", "No unit"):
                continue
            with self.subTest(name, unit=unit):
                UR.parse_units(unit)

    def writable(self):
        return [c.name for c in self.d.get_attribute_config(self.d.get_attribute_list())
                if c.writable == tango.AttrWriteType.READ_WRITE]

    def assertWriteValuesInForce(self):
        names = self.writable()
        self.assertIn("BiasSetpoint", names)
        for reply in self.d.read_attributes(names):
            with self.subTest(reply.name):
                self.assertEqual(reply.w_value, reply.value)

    def test_write_values_are_the_values_in_force(self):
        self.assertWriteValuesInForce()
        bias = self.d.read_attribute("BiasSetpoint")
        self.assertGreaterEqual(bias.w_value,
                                float(self.d.get_attribute_config("BiasSetpoint").min_value))
        self.d.write_attribute("LensSetpoint", 2500.0)
        self.d.write_attribute("AcceleratorEnabled", True)
        self.assertWriteValuesInForce()
        # Off moves the set values to their lower limits and clears the boxes.
        self.d.Off()
        self.assertWriteValuesInForce()

    def test_readings_are_valid_once_state_left_init(self):
        seen = []
        self.d.Reset()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            state, voltage = self.d.read_attributes(["State", "AcceleratorVoltage"])
            seen.append((state.value, voltage.quality))
            if state.value not in (S.INIT, S.FAULT):
                self.assertEqual(voltage.quality, tango.AttrQuality.ATTR_VALID, seen)
                if len([s for s in seen if s[0] == state.value]) > 5:
                    break
        # Reset is answered once its connect shows: the first read sees INIT.
        self.assertEqual(seen[0][0], S.INIT, seen)
        self.assertEqual(seen[-1][0], S.OFF, seen)
        read_everything(self, self.d)


if __name__ == "__main__":
    unittest.main(verbosity=2)
