"""740x_server in a facility's Tango database: registered with tango_admin,
its properties from the database, attribute configuration that clients set
kept across a restart (a narrower limit too, but never a limit wider than
the server's own), events
by plain device names, and clients that go on working while the database
is down."""

import unittest

import tango

import facility
from facility import Events, FacilityServer, read_everything, register, wait_for

DEVICE = "facility/hv/1"
INSTANCE = "facility_db"
CHANGE = tango.EventType.CHANGE_EVENT


class InTheDatabase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        facility.require_facility()
        # The properties name COM2 (a 7403) and a poll period of its own: the
        # 7405 on COM1 is what the server would take without them.
        register(INSTANCE, [DEVICE], {DEVICE: {"SerialDevice": "COM2", "DeviceType": 7403,
                                               "PollPeriodMs": 50}})
        cls.server = FacilityServer(INSTANCE, [DEVICE], ports={1: "sim", 2: "sim:7403"})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.d = self.server.client()

    def tearDown(self):
        self.d.Off()

    def assertOutput(self, module, value, on):
        """What the 7403's module on COM2 was last sent."""
        sent, enabled = self.server.outputs(2)[module]
        self.assertAlmostEqual(sent, value, delta=0.01)
        self.assertEqual(enabled, on)

    def test_registered_device_runs_with_its_properties_from_the_database(self):
        facility.admin("--check-device", DEVICE)
        self.assertEqual(self.d.info().server_id, "740x_server/" + INSTANCE)
        self.assertIn("type 7403 on COM2 (sim:7403)", self.server.output())
        names = set(self.d.get_attribute_list())
        self.assertIn("FilamentSetpoint", names)
        self.assertFalse([n for n in names if n.startswith("Lens")])
        self.assertEqual(self.d.state(), tango.DevState.OFF)

    def test_every_attribute_in_one_read(self):
        values = read_everything(self, self.d)
        self.assertEqual(values["State"].value, tango.DevState.OFF)
        self.assertEqual(values["Status"].value, self.d.status())
        self.assertAlmostEqual(values["AcceleratorTemperature"].value, 25, delta=3)

    def test_client_configuration_is_kept_across_a_restart_but_no_wider_limit(self):
        config = self.d.get_attribute_config("AcceleratorVoltage")
        config.label = "Gun voltage"
        config.format = "%7.1f"
        config.alarms.max_alarm = "28000"
        config.alarms.min_alarm = "-100"
        self.d.set_attribute_config(config)
        set_value = self.d.get_attribute_config("AcceleratorSetpoint")
        self.assertEqual(float(set_value.max_value), 30000)
        set_value.max_value = "60000"
        set_value.min_value = "-1000"
        self.d.set_attribute_config(set_value)
        # Tango lets the wider limit pass; the server's own check does not.
        for value in [40000.0, -500.0]:
            with self.assertRaises(tango.DevFailed):
                self.d.write_attribute("AcceleratorSetpoint", value)
        self.assertEqual(self.d.read_attribute("AcceleratorSetpoint").value, 0.0)

        self.server.restart()
        d = self.server.client()
        config = d.get_attribute_config("AcceleratorVoltage")
        self.assertEqual((config.label, config.format), ("Gun voltage", "%7.1f"))
        self.assertEqual((float(config.alarms.min_alarm), float(config.alarms.max_alarm)),
                         (-100, 28000))
        set_value = d.get_attribute_config("AcceleratorSetpoint")
        self.assertEqual((float(set_value.min_value), float(set_value.max_value)), (0, 30000))
        with self.assertRaises(tango.DevFailed):
            d.write_attribute("AcceleratorSetpoint", 40000.0)
        d.write_attribute("AcceleratorSetpoint", 12000.0)
        d.write_attribute("AcceleratorEnabled", True)
        self.assertOutput("accelerator", 12000.0, True)
        self.d = d

    def test_a_narrower_limit_stored_by_the_facility_is_kept_across_a_restart(self):
        set_value = self.d.get_attribute_config("AcceleratorSetpoint")
        set_value.max_value = "15000"
        set_value.min_value = "100"
        self.d.set_attribute_config(set_value)
        try:
            for restarted in [False, True]:
                if restarted:
                    self.server.restart()
                    self.d = self.server.client()
                with self.subTest(restarted=restarted):
                    config = self.d.get_attribute_config("AcceleratorSetpoint")
                    self.assertEqual((float(config.min_value), float(config.max_value)),
                                     (100, 15000))
                    for value in [16000.0, 50.0]:
                        with self.assertRaises(tango.DevFailed):
                            self.d.write_attribute("AcceleratorSetpoint", value)
                    self.d.write_attribute("AcceleratorSetpoint", 14000.0)
            self.assertIn("AcceleratorSetpoint limited to 100 .. 15000 as stored in the database",
                          self.server.output())
        finally:
            set_value = self.d.get_attribute_config("AcceleratorSetpoint")
            set_value.min_value, set_value.max_value = "0", "30000"
            self.d.set_attribute_config(set_value)

    def test_events_by_plain_names(self):
        state, set_value = Events(), Events()
        self.d.subscribe_event("State", CHANGE, state)
        self.d.subscribe_event("AcceleratorSetpoint", CHANGE, set_value)
        wait_for(lambda: state.values() == [tango.DevState.OFF], what="the first State event")
        self.d.write_attribute("AcceleratorSetpoint", 5000.0)
        self.d.write_attribute("AcceleratorEnabled", True)
        wait_for(lambda: tango.DevState.ON in state.values(), what="ON by event")
        wait_for(lambda: 5000.0 in set_value.values(), what="the set value by event")
        self.assertEqual(state.errors(), [])

    def test_connected_clients_keep_working_while_the_database_is_down(self):
        voltage = Events()
        self.d.subscribe_event("AcceleratorSetpoint", CHANGE, voltage)
        wait_for(lambda: voltage.values(), what="the first event")
        facility.facility("stop-database")
        try:
            with self.assertRaises(tango.DevFailed):
                tango.Database().get_server_list("*")
            read_everything(self, self.d)
            self.d.write_attribute("AcceleratorSetpoint", 7000.0)
            self.d.write_attribute("AcceleratorEnabled", True)
            self.assertTrue(self.d.read_attribute("AcceleratorEnabled").value)
            wait_for(lambda: 7000.0 in voltage.values(), what="an event without the database")
            self.assertOutput("accelerator", 7000.0, True)
            self.d.Off()
        finally:
            facility.facility("start-database")
        # A new client finds the device again, and nothing was restarted.
        fresh = self.server.client()
        read_everything(self, fresh)
        self.d.write_attribute("AcceleratorSetpoint", 8000.0)
        wait_for(lambda: 8000.0 in voltage.values(), what="an event after the database's return")
        self.assertIsNone(self.server.process.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
