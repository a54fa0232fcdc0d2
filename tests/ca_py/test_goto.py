"""PREFIX:GoTo: a put of an operating point's name runs it through the
station's GoTo, as the Tango server's command does; an unknown name, a
number or an interlock fail the put with the reason in WriteError."""

import os
import shutil
import tempfile
import unittest

from ca_server import (CaServer, ECA_NORMAL, ECA_PUTFAIL, PROGRAM, SCRATCH, epics, long_text,
                       put_status, wait_for)

POINTS = """point Warm
  set Accelerator 1500
  set Bias 600
end
"""


class GoTo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The shipped 7405 configuration, with an operating points file
        # beside it.
        cls.folder = tempfile.mkdtemp(prefix="m7401_points_", dir=SCRATCH)
        config = os.path.join(cls.folder, "7405.ini")
        shutil.copy(os.path.join(os.path.dirname(PROGRAM), "7405.ini"), config)
        with open(os.path.join(cls.folder, "7405.points"), "w") as f:
            f.write(POINTS)
        cls.server = CaServer("sim", args=["HV=COM1,config=" + config])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_a_named_point_runs(self):
        s = self.server
        self.assertEqual(long_text(s.pv("OperatingPoints")).split(), ["Warm"])
        self.assertEqual(put_status(s.pv("GoTo"), "Warm"), ECA_NORMAL)
        self.assertEqual(epics.caget(s.pv("OperatingPoint"), use_monitor=False), "Warm")
        wait_for(lambda: epics.caget(s.pv("BiasSetpoint"), use_monitor=False) == 600.0, 5.0,
                 what="the point's last set value")
        self.assertEqual(epics.caget(s.pv("AcceleratorSetpoint"), use_monitor=False), 1500.0)
        self.assertEqual(epics.caget(s.pv("GoTo"), use_monitor=False), "")

    def test_a_refused_goto_fails_with_its_reason(self):
        s = self.server
        cases = [
            ("Cold", "HV:GoTo: No operating point Cold"),
            (3.0, "HV:GoTo: the name of an operating point, not a number"),
        ]
        for value, reason in cases:
            with self.subTest(value=value):
                self.assertEqual(put_status(s.pv("GoTo"), value), ECA_PUTFAIL)
                self.assertEqual(long_text(s.pv("WriteError")), reason)
        # Under an interlock (a module that does not answer), as On is.
        s.sim("COM1 silent accelerator")
        try:
            wait_for(lambda: epics.caget(s.pv("AcceleratorAnswering"), use_monitor=False) == 0,
                     5.0, what="the accelerator silent")
            self.assertEqual(put_status(s.pv("GoTo"), "Warm"), ECA_PUTFAIL)
            reason = long_text(s.pv("WriteError"))
            self.assertTrue(reason.startswith("HV:GoTo: "), reason)
            self.assertIn("accelerator", reason.lower())
        finally:
            s.sim("COM1 answer accelerator")


if __name__ == "__main__":
    unittest.main()
