"""Several supplies in one 740x_ca, each under its prefix on a port of its
own, and one that cannot be set up: its PVs say why and show no value."""

import unittest

from ca_server import CaServer, ECA_NORMAL, ECA_PUTFAIL, epics, long_text, put_status, wait_for

INVALID = 3


class Supplies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # GUN on COM1 (a 7405), LAB:LENS a 7403 on COM2, BAD with a device
        # type there is none of.
        cls.server = CaServer("sim", prefix="GUN", ports={2: "sim:7403", 3: "sim"}, args=[
            "GUN=COM1", "LAB:LENS=COM2", "BAD=COM3,type=7409"])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_each_supply_has_its_own_pvs_and_line(self):
        s = self.server
        wait_for(lambda: (epics.caget("LAB:LENS:PolledTicks", use_monitor=False) or 0) > 0, 30.0,
                 what="the second supply's ticks")
        self.assertEqual(epics.caget("GUN:DeviceType"), 7405)
        self.assertEqual(epics.caget("LAB:LENS:DeviceType"), 7403)
        self.assertIsNone(epics.caget("LAB:LENS:LensVoltage", timeout=1.0))  # no Lens on a 7403
        self.assertEqual(put_status("LAB:LENS:AcceleratorSetpoint", 1234.0), ECA_NORMAL)
        self.assertEqual(epics.caget("LAB:LENS:AcceleratorSetpoint", use_monitor=False), 1234.0)
        self.assertEqual(epics.caget("GUN:AcceleratorSetpoint", use_monitor=False), 0.0)
        ports = {w[1] for w in s.trace() if w[2] == "open"}
        self.assertEqual(len(ports), 2, ports)

    def test_a_supply_that_cannot_be_set_up_shows_why_and_no_value(self):
        self.assertEqual(epics.caget("BAD:State", as_string=True), "FAULT")
        self.assertIn("7409", long_text("BAD:LastError"))
        v = epics.PV("BAD:EmitterVoltage").get_with_metadata(form="time", timeout=2.0)
        self.assertEqual(v["severity"], INVALID)
        self.assertNotEqual(v["value"], v["value"])  # NaN
        self.assertEqual(put_status("BAD:On", 1), ECA_PUTFAIL)
        self.assertIn("7409", long_text("BAD:WriteError"))
        # Its port was never opened.
        self.assertNotIn("COM3", {w[1] for w in self.server.trace() if w[2] == "open"})


if __name__ == "__main__":
    unittest.main()
