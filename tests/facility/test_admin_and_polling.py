"""The admin device and Tango's polling in a facility's database. The admin
device's Init and RestartServer and its DevRestart of the supply rebuild the
device: outputs off, the port closed, a new connect, the server alive (they
crashed it). No command that acts on the supply is polled: a client's
poll_command("On") is refused, and a polling of On stored in the database
(an earlier server accepted it, and Tango starts every stored polling with
the server) is dropped at the start with a log line, so that an operator's
Off stays off."""

import time
import unittest

import tango

import facility
from facility import FacilityServer, register, wait_for, wait_state

DEVICE = "admin/hv/1"
INSTANCE = "facility_admin"
S = tango.DevState


class AdminAndPolling(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        facility.require_facility()
        register(INSTANCE, [DEVICE], {DEVICE: {"SerialDevice": "COM1", "DeviceType": 7403}})
        cls.server = FacilityServer(INSTANCE, [DEVICE], ports={1: "sim:7403"})
        cls.admin = tango.DeviceProxy("dserver/740x_server/" + INSTANCE)
        cls.admin.set_timeout_millis(10000)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.d = self.server.client()

    def tearDown(self):
        self.server.client().Off()

    def switch_on(self):
        d = self.server.client()
        wait_state(d, S.OFF)
        d.write_attribute("AcceleratorSetpoint", 4000.0)
        d.On()
        wait_for(lambda: self.server.outputs(1)["accelerator"][1], what="the Accelerator on")

    def connects(self):
        return self.server.output().count("connect sequence ended on COM1")

    def test_admin_commands_rebuild_the_device_with_outputs_off(self):
        for command, argument in [("Init", None), ("RestartServer", None),
                                  ("DevRestart", DEVICE)]:
            with self.subTest(command):
                self.switch_on()
                before = self.connects()
                if argument is None:
                    self.admin.command_inout(command)
                else:
                    self.admin.command_inout(command, argument)
                # RestartServer works in a thread of its own: its answer
                # comes before the device is rebuilt.
                wait_for(lambda: self.connects() > before, timeout=30,
                         what="a new connect after " + command)
                self.assertIsNone(self.server.process.poll(), self.server.output())
                d = self.server.client()
                wait_for(lambda: d.state() == S.OFF, timeout=30, what="OFF after " + command)
                self.assertEqual(self.server.outputs(1)["accelerator"], (0.0, False))
                self.assertEqual(d.read_attribute("AcceleratorSetpoint").value, 0.0)
                # The rebuilt device works: it switches on again.
                d.write_attribute("AcceleratorSetpoint", 3000.0)
                d.On()
                wait_for(lambda: self.server.outputs(1)["accelerator"][1], what="on again")
                d.Off()
        self.assertNotIn("Segmentation fault", self.server.output())

    def test_a_polled_on_is_refused_and_a_stored_one_dropped_at_the_start(self):
        with self.assertRaises(tango.DevFailed) as refused:
            self.d.poll_command("On", 1000)
        self.assertEqual(refused.exception.args[0].reason, "M7401_NotPollable")
        # As an earlier server left it in the database.
        db = tango.Database()
        db.put_device_property(DEVICE, {"polled_cmd": ["On", "1000", "State", "3000"]})
        self.server.restart()
        d = self.server.client()
        wait_state(d, S.OFF)
        self.assertIn("polling of On dropped", self.server.output())
        self.assertFalse(d.is_command_polled("On"))
        self.assertTrue(d.is_command_polled("State"))
        self.assertEqual(list(db.get_device_property(DEVICE, "polled_cmd")["polled_cmd"]),
                         ["State", "3000"])
        # The operator switches on and off: off it stays.
        d.write_attribute("AcceleratorSetpoint", 2000.0)
        d.On()
        d.Off()
        time.sleep(2.5)
        self.assertEqual(d.state(), S.OFF)
        self.assertFalse(self.server.outputs(1)["accelerator"][1])
        d.stop_poll_command("State")


if __name__ == "__main__":
    unittest.main(verbosity=2)
