"""What no client may do to a running 740x_server, whatever it sends to the
admin device: have Tango's polling thread carry out a command that acts on
the supply (a polled On switched the high voltage on every second), or end
the server with a malformed event subscription (Tango 9.3 crashed on an
unknown action). Each is refused with a reason; the server, its outputs
and its events carry on."""

import time
import unittest

import tango

from tango_server import Events, ServerTestCase, wait_for

S = tango.DevState


class HostileClients(ServerTestCase):
    DEVICE = "sim:7403"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.admin = tango.DeviceProxy(cls.server.address.replace(
            "test/m7401/1", "dserver/740x_server/test"))

    def test_no_command_that_acts_on_the_supply_is_polled(self):
        self.d.write_attribute("AcceleratorSetpoint", 3000.0)
        for command in ["On", "Off", "Reset", "Init", "AbortShutdown"]:
            with self.subTest(command):
                with self.assertRaises(tango.DevFailed) as refused:
                    self.d.poll_command(command, 200)
                self.assertEqual(refused.exception.args[0].reason, "M7401_NotPollable")
                self.assertFalse(self.d.is_command_polled(command))
        # The admin device's own restarts neither.
        for command in ["Init", "RestartServer"]:
            with self.assertRaises(tango.DevFailed):
                self.admin.command_inout("AddObjPolling", ([200], [
                    "dserver/740x_server/test", "command", command]))
        # Reading commands may be polled.
        self.d.poll_command("State", 200)
        self.assertTrue(self.d.is_command_polled("State"))
        self.d.stop_poll_command("State")
        time.sleep(0.6)
        self.assertEqual(self.d.state(), S.OFF)
        self.assertEqual(self.server.outputs()["accelerator"], (0.0, False))
        self.assertIn("polling of On on test/m7401/1 refused", self.server.output())

    def test_malformed_subscriptions_are_refused_and_the_server_carries_on(self):
        self.d.write_attribute("AcceleratorSetpoint", 2000.0)
        self.d.On()
        device = "test/m7401/1"
        cases = [
            ("EventSubscriptionChange", [device, "AcceleratorVoltage", "bogus", "bogus"]),
            ("EventSubscriptionChange", [device, "AcceleratorVoltage", "bogus", "change"]),
            ("EventSubscriptionChange", [device, "AcceleratorVoltage", "", ""]),
            ("EventSubscriptionChange", [device, "State", "unsubscribe", "change"]),
            ("EventSubscriptionChange", [device, "AcceleratorVoltage", "subscribe", "bogus"]),
            ("EventSubscriptionChange", [device, "AcceleratorVoltage", "subscribe"]),
            ("ZmqEventSubscriptionChange", [device, "AcceleratorVoltage", "bogus", "change", "5"]),
            ("ZmqEventSubscriptionChange", [device, "AcceleratorVoltage", "bogus", "bogus", "5"]),
        ]
        for command, argument in cases:
            with self.subTest(command=command, argument=argument):
                with self.assertRaises(tango.DevFailed):
                    self.admin.command_inout(command, argument)
                self.assertIsNone(self.server.process.poll(), self.server.output())
        # A well-formed subscription still works, and the supply stayed on.
        events = Events()
        self.d.subscribe_event("AcceleratorSetpoint", tango.EventType.CHANGE_EVENT, events)
        self.d.write_attribute("AcceleratorSetpoint", 2500.0)
        wait_for(lambda: 2500.0 in events.values(), what="an event after the refusals")
        self.assertIn(self.d.state(), [S.ON, S.MOVING])
        # The next tick sends the set value.
        wait_for(lambda: abs(self.server.outputs()["accelerator"][0] - 2500.0) < 0.01,
                 what="the set value on the line")
        self.assertTrue(self.server.outputs()["accelerator"][1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
