"""An over-current injected through the simulated supply's control socket
into a running server configured for a trip: the Bias and the Filament go
off on the line, State is FAULT, Status, BiasTripped and LastTrip say why,
switching on is refused, a looser limit is refused, and Reset clears it."""

import unittest

import tango

from tango_server import Server, wait_for, wait_state
from test_attributes import server_config

S = tango.DevState


class OverCurrentTrip(unittest.TestCase):
    def setUp(self):
        config = server_config("7403.ini", "TripCurrentBias 0.0001\nTripDelayBias 100\n"
                               "TripActionBias 0\nLOGMODE 0\n")
        self.server = Server("sim:7403", env={"M7401_CONFIG_FILE": config})
        self.d = self.server.client()

    def tearDown(self):
        self.server.sim("COM1 clear")
        self.server.close()

    def test_a_trip_shows_everywhere_and_holds_until_reset(self):
        d = self.d
        self.assertEqual(d.read_attribute("BiasTripCurrent").value, 0.0001)
        self.assertEqual(d.read_attribute("BiasTripDelay").value, 100)
        self.assertEqual(d.read_attribute("BiasTripAction").value, 0)
        self.assertFalse(d.read_attribute("BiasTripped").value)
        self.assertEqual(d.read_attribute("LastTrip").value, "")
        d.write_attribute("AcceleratorSetpoint", 5000.0)
        d.write_attribute("BiasSetpoint", 500.0)
        d.write_attribute("FilamentSetpoint", 1.0)
        d.On()
        wait_state(d, S.ON)
        # More than the record's ten ticks before the trip have been polled.
        ticks = d.read_attribute("PolledTicks").value
        wait_for(lambda: d.read_attribute("PolledTicks").value > ticks + 12, timeout=5,
                 what="twelve more ticks")

        self.server.sim("COM1 overcurrent bias 0.0003")
        wait_state(d, S.FAULT)
        self.assertIn("Bias over-current trip: ", d.status())
        self.assertIn("above the limit 0.0001 A", d.status())
        self.assertTrue(d.read_attribute("BiasTripped").value)
        self.assertFalse(d.read_attribute("AcceleratorTripped").value)
        self.server.sim("COM1 overcurrent bias off")  # the Bias stays off
        outputs = self.server.outputs()
        self.assertFalse(outputs["bias"][1])
        self.assertFalse(outputs["filament"][1])
        self.assertTrue(outputs["accelerator"][1])
        # The record is complete once the ten ticks after the trip are in.
        wait_for(lambda: "so far" not in d.read_attribute("LastTrip").value, timeout=5,
                 what="the whole record")
        record = d.read_attribute("LastTrip").value.splitlines()
        self.assertTrue(record[0].startswith("trip over-current Bias"), record[0])
        offsets = [line.split()[0] for line in record[1:]]
        self.assertEqual(offsets, ["%+d" % i if i else "+0" for i in range(-10, 11)])

        with self.assertRaises(tango.DevFailed) as refused:
            d.write_attribute("FilamentEnabled", True)
        self.assertIn("Bias over-current trip", refused.exception.args[0].desc)
        with self.assertRaises(tango.DevFailed):
            d.On()
        # Only toward safer values.
        with self.assertRaises(tango.DevFailed):
            d.write_attribute("BiasTripCurrent", 0.0002)
        with self.assertRaises(tango.DevFailed):
            d.write_attribute("BiasTripDelay", 200)
        with self.assertRaises(tango.DevFailed):
            d.write_attribute("BiasTripAction", 1)
        d.write_attribute("BiasTripCurrent", 0.00005)
        self.assertEqual(d.read_attribute("BiasTripCurrent").value, 0.00005)

        d.Reset()
        wait_for(lambda: d.state() != S.FAULT and d.state() != S.INIT, timeout=10,
                 what="the reconnect")
        self.assertFalse(d.read_attribute("BiasTripped").value)
        self.assertFalse(self.server.outputs()["bias"][1])
        d.write_attribute("BiasSetpoint", 500.0)
        d.write_attribute("FilamentSetpoint", 1.0)
        d.write_attribute("FilamentEnabled", True)
        wait_for(lambda: self.server.outputs()["bias"][1], timeout=5, what="the Bias on")


if __name__ == "__main__":
    unittest.main(verbosity=2)
