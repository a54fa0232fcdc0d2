"""Commands and the state machine of a running 740x_server: On, Off,
Reset, AbortShutdown and Init from PyTango, with State and Status."""

import os
import shutil
import subprocess
import tempfile
import unittest

import tango

from tango_server import (SERVER, Server, ServerTestCase, free_port, ports_environment,
                          wait_for, wait_state)

S = tango.DevState


class Commands(ServerTestCase):
    DEVICE = "sim:7403"

    def test_status_alone_is_never_unknown(self):
        # A fresh client reads Status without State first.
        fresh = self.server.client()
        self.assertEqual(fresh.status(), "Every output is off")
        self.assertEqual(fresh.read_attribute("Status").value, "Every output is off")

    def test_on_ramps_through_moving_to_on_and_off_ends_at_off(self):
        self.d.write_attribute("AcceleratorSetpoint", 8000.0)
        self.d.write_attribute("FilamentSetpoint", 1.0)
        self.d.On()
        self.assertEqual(self.d.state(), S.MOVING)  # On answers once the enable bits went out
        for name in ["AcceleratorEnabled", "BiasEnabled", "FilamentEnabled"]:
            self.assertTrue(self.d.read_attribute(name).value, name)
        wait_state(self.d, S.ON)
        self.assertEqual(self.d.status(), "Outputs on: Accelerator, Bias, Filament")
        self.d.Off()
        self.assertEqual(self.d.state(), S.OFF)
        self.assertEqual(self.d.read_attribute("AcceleratorSetpoint").value, 0.0)
        self.assertEqual(self.d.read_attribute("BiasSetpoint").value, 500.0)
        wait_for(lambda: self.d.read_attribute("AcceleratorVoltage").value < 100,
                 what="the Accelerator down")

    def test_off_is_allowed_in_every_state(self):
        self.d.Off()
        self.d.Off()
        self.assertEqual(self.d.state(), S.OFF)

    def test_abort_without_a_countdown_is_refused_and_expert(self):
        with self.assertRaises(tango.DevFailed) as refused:
            self.d.AbortShutdown()
        self.assertEqual(refused.exception.args[0].desc, "No alarm countdown runs")
        self.assertEqual(self.d.get_command_config("AbortShutdown").disp_level,
                         tango.DispLevel.EXPERT)

    def test_reset_reconnects_with_outputs_off(self):
        self.d.write_attribute("AcceleratorSetpoint", 3000.0)
        self.d.On()
        self.d.Reset()  # answered once the outputs are zeroed and the port closed
        self.assertIn(self.d.state(), [S.INIT, S.FAULT])
        wait_state(self.d, S.OFF)
        self.assertFalse(self.d.read_attribute("AcceleratorEnabled").value)
        self.assertEqual(self.d.read_attribute("AcceleratorFaultFlags").value, 0)

    def test_init_zeroes_the_outputs_and_connects_again(self):
        self.d.write_attribute("AcceleratorSetpoint", 3000.0)
        self.d.On()
        self.d.Init()
        wait_state(self.d, S.OFF)
        self.assertFalse(self.d.read_attribute("AcceleratorEnabled").value)
        self.assertIn("AcceleratorVoltage", self.d.get_attribute_list())


class NoDevice(unittest.TestCase):
    def test_a_port_that_cannot_open_is_a_fault_and_an_interlock(self):
        with Server("/nonexistent/ttyUSB9") as server:
            d = server.client()
            self.assertEqual(d.state(), S.FAULT)
            self.assertEqual(d.status(), "Cannot open COM1 (/nonexistent/ttyUSB9): "
                                         "No such file or directory")
            with self.assertRaises(tango.DevFailed) as refused:
                d.On()
            error = refused.exception.args[0]
            self.assertEqual(error.reason, "M7401_Interlock")
            self.assertIn("No such file or directory", error.desc)
            self.assertEqual(d.read_attribute("AcceleratorVoltage").quality,
                             tango.AttrQuality.ATTR_INVALID)
            d.Off()  # allowed in every state

    def test_a_device_that_is_not_set_up_says_why(self):
        with Server("sim", env={"M7401_POLL_PERIOD_MS": "5000"}) as server:
            d = server.client()
            self.assertEqual(d.state(), S.FAULT)
            self.assertIn("PollPeriodMs \"5000\" is outside", d.status())
            self.assertIn("PollPeriodMs", d.read_attribute("LastError").value)
            with self.assertRaises(tango.DevFailed):
                d.On()
            d.Off()  # nothing was set up, so nothing is on: nothing to do
            # The supply's attributes are there, without values; a write
            # is the device's own refusal, saying why.
            for name, value in [("AcceleratorSetpoint", 100.0), ("LensSetpoint", 100.0),
                                ("BiasEnabled", True), ("FilamentLock", True)]:
                with self.subTest(name):
                    if name.endswith("Setpoint"):
                        self.assertEqual(d.read_attribute(name).quality,
                                         tango.AttrQuality.ATTR_INVALID)
                    with self.assertRaises(tango.DevFailed) as refused:
                        d.write_attribute(name, value)
                    self.assertEqual(refused.exception.args[0].reason, "M7401_NotSetUp")
                    self.assertIn("PollPeriodMs \"5000\" is outside",
                                  refused.exception.args[0].desc)

    def test_configuration_files_that_cannot_be_used_leave_the_device_in_fault(self):
        folder = tempfile.mkdtemp(prefix="m7401_bad_config_")
        fifo = os.path.join(folder, "7403.fifo")
        os.mkfifo(fifo)
        empty = os.path.join(folder, "7403_empty.ini")
        open(empty, "w").close()
        cases = [(fifo, "is a FIFO"), (folder, "is a directory"),
                 ("/dev/zero", "is a character device"), (empty, "is empty")]
        for path, reason in cases:
            with self.subTest(path):
                env = {"M7401_CONFIG_FILE": path, "M7401_DEVICE_TYPE": "7403"}
                with Server("sim:7403", env=env) as server:
                    d = server.client()
                    self.assertEqual(d.state(), S.FAULT)
                    self.assertEqual(d.status(), 'ConfigFile "%s" %s, not a configuration file'
                                     % (path, reason) if "is a" in reason else
                                     'ConfigFile "%s" %s' % (path, reason))

    def test_a_baud_the_line_does_not_take_says_which_it_takes(self):
        with Server("sim", env={"M7401_BAUD": "300"}) as server:
            d = server.client()
            self.assertEqual(d.state(), S.FAULT)
            self.assertIn('Baud "300" is not a baud the line takes: 4800, 9600', d.status())


class WithoutDatabase(ServerTestCase):
    """-nodb: attribute configuration is refused with a reason; the admin
    device's Init and RestartServer rebuild the device, outputs zeroed
    first, and the server carries on (they crashed it)."""
    DEVICE = "sim:7403"

    def test_attribute_configuration_is_refused_not_crashed(self):
        self.d.write_attribute("AcceleratorSetpoint", 3000.0)
        self.d.On()
        config = self.d.get_attribute_config("AcceleratorVoltage")
        label = config.label
        config.label = "HV"
        with self.assertRaises(tango.DevFailed) as refused:
            self.d.set_attribute_config(config)
        self.assertEqual(refused.exception.args[0].reason, "M7401_NoDatabase")
        self.assertIn("without a database (-nodb)", refused.exception.args[0].desc)
        self.assertEqual(self.d.get_attribute_config("AcceleratorVoltage").label, label)
        self.assertIn(self.d.state(), [S.ON, S.MOVING])
        self.assertTrue(self.server.outputs()["accelerator"][1])

    def test_admin_init_and_restart_rebuild_the_device_with_outputs_off(self):
        admin = tango.DeviceProxy(self.server.address.replace(
            "test/m7401/1", "dserver/740x_server/test"))
        admin.set_timeout_millis(10000)
        for command in ["Init", "RestartServer"]:
            with self.subTest(command):
                d = self.server.client()
                wait_state(d, S.OFF)
                d.write_attribute("AcceleratorSetpoint", 3000.0)
                d.On()
                self.assertTrue(self.server.outputs()["accelerator"][1])
                connects = self.server.output().count("connect sequence ended")
                admin.command_inout(command)
                wait_for(lambda: self.server.output().count("connect sequence ended") > connects,
                         what="a new connect after " + command)
                self.assertIsNone(self.server.process.poll(), self.server.output())
                self.assertEqual(self.server.outputs()["accelerator"], (0.0, False))
                d = self.server.client()
                wait_state(d, S.OFF)
                self.assertEqual(d.read_attribute("AcceleratorSetpoint").value, 0.0)
        self.d = self.server.client()


class DatabaseDown(unittest.TestCase):
    """A server whose Tango database does not answer ends, and says which
    TANGO_HOST it tried (Tango's own message names none)."""

    def test_the_server_names_the_tango_host_it_tried(self):
        host = "127.0.0.1:%d" % free_port()  # nothing listens there
        scratch = tempfile.mkdtemp(prefix="m7401_nodb_", dir=os.environ.get("M7401_TEST_DIR"))
        environment = ports_environment(scratch, {1: "sim"})
        environment["TANGO_HOST"] = host
        try:
            done = subprocess.run([SERVER, "test"], env=environment, capture_output=True,
                                  text=True, timeout=120)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("TANGO_HOST=" + host, done.stdout + done.stderr)


class FileDatabase(unittest.TestCase):
    """Properties from a -file= database, which also takes attribute
    configuration from clients (thresholds, alarm limits)."""

    def test_properties_and_attribute_configuration(self):
        folder = os.environ.get("M7401_TEST_DIR", "/tmp")
        db = os.path.join(folder, "m7401_file_db_%d.db" % os.getpid())
        with open(db, "w") as f:
            f.write('740x_server/test/DEVICE/M7401Supply: "test/m7401/1"\n'
                    "test/m7401/1->SerialDevice: sim\n"
                    "test/m7401/1->DeviceType: 7402\n")
        try:
            with Server(env={"M7401_COM1": ""}, file_db=db) as server:
                d = server.client()
                self.assertEqual(d.state(), S.OFF)
                names = d.get_attribute_list()
                self.assertNotIn("LensVoltage", names)  # a 7402 on a 7405's line
                config = d.get_attribute_config("AcceleratorCurrent")
                config.alarms.max_alarm = "-1"
                d.set_attribute_config(config)
                # Any current is above -1 A: the attribute is in alarm, and so
                # is the device.
                wait_state(d, S.ALARM)
                self.assertIn("AcceleratorCurrent", d.status())
        finally:
            os.remove(db)


if __name__ == "__main__":
    unittest.main(verbosity=2)
