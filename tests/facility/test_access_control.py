"""Who may switch high voltage on: the control system's access control
(TangoAccessControl) gives write access to the listed accounts and read
access to every other, on the supply and on its server's admin device
(docs/tango.md's rules). A client of an allowed account switches outputs on
and writes set points; a client of another account reads everything and
switches nothing on by any route: its commands, writes, pollings and the
admin device's Init and restarts are refused with API_ReadOnlyMode (the
server itself refuses a polled On to every account). A read-only client's
attribute configuration never widens a limit that the server enforces.

The clients run as two accounts of their own (runuser), made for the test;
that needs root, so the test skips as any other user."""

import json
import os
import pwd
import shutil
import subprocess
import tempfile
import time
import unittest

import tango

import facility
from facility import FacilityServer, TangoTestServer, register, wait_for, wait_state

DEVICE = "access/hv/1"
# A supply with a latched interlock on a TangoTest standing in for a gauge.
LATCHED = "access/hv/2"
GAUGE = "access/vac/gauge"
INSTANCE = "access"
# docs/tango.md's rules: the supply and its server's admin device.
PATTERNS = ["access/hv/*", "dserver/740x_server/*"]
ALLOWED = "m7401op"
OTHER = "m7401ro"

# Run as another account: tries each operation, prints {operation: "ok" or
# the reason of the refusal} as JSON.
CLIENT = r"""
import json, sys, time
import tango
d = tango.DeviceProxy(sys.argv[1])
admin = tango.DeviceProxy(d.adm_name())
result = {}
def attempt(name, action):
    try:
        action()
        result[name] = "ok"
    except tango.DevFailed as e:
        result[name] = e.args[0].reason
def widen():
    config = d.get_attribute_config("AcceleratorSetpoint")
    config.max_value = "60000"
    d.set_attribute_config(config)
routes = {
    "read": lambda: d.read_attributes(list(d.get_attribute_list())),
    "state": d.state,
    "AcceleratorSetpoint": lambda: d.write_attribute("AcceleratorSetpoint", 3000.0),
    "AcceleratorEnabled": lambda: d.write_attribute("AcceleratorEnabled", True),
    "write_read": lambda: d.write_read_attribute("AcceleratorEnabled", True),
    "FilamentLock": lambda: d.write_attribute("FilamentLock", True),
    "On": d.On,
    "Off": d.Off,
    "Reset": d.Reset,
    "Init": d.Init,
    "poll On": lambda: d.poll_command("On", 500),
    "AddObjPolling": lambda: admin.command_inout(
        "AddObjPolling", ([500], [sys.argv[1], "command", "On"])),
    "admin Init": lambda: admin.command_inout("Init"),
    "RestartServer": lambda: admin.command_inout("RestartServer"),
    "DevRestart": lambda: admin.command_inout("DevRestart", sys.argv[1]),
    "widen": widen,
}
for name in sys.argv[2:]:
    attempt(name, routes[name])
print(json.dumps(result))
"""


def account_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


class AccessControl(unittest.TestCase):
    made = []

    @classmethod
    def setUpClass(cls):
        facility.require_facility()
        if os.geteuid() != 0 or not shutil.which("runuser"):
            raise unittest.SkipTest("needs root and runuser to act as two other accounts")
        for account in [ALLOWED, OTHER]:
            if not account_exists(account):
                subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                                "/usr/sbin/nologin", account], check=True)
                cls.made.append(account)
        cls.script = tempfile.NamedTemporaryFile("w", suffix=".py", delete=False)
        cls.script.write(CLIENT)
        cls.script.close()
        os.chmod(cls.script.name, 0o644)
        try:
            cls.gauge = TangoTestServer("m7401access", [GAUGE])
        except unittest.SkipTest:
            cls.gauge = None  # only the interlock's test needs it
        register(INSTANCE, [DEVICE, LATCHED], {DEVICE: {"SerialDevice": "COM1"},
                                               LATCHED: {"SerialDevice": "COM2"}})
        if cls.gauge:
            tango.Database().put_device_property(
                LATCHED, {"Interlocks": ["gauge %s/boolean_scalar > 0.5 off latch" % GAUGE]})
        cls.server = FacilityServer(INSTANCE, [DEVICE, LATCHED], ports={1: "sim", 2: "sim"})
        # The administrator (this account) gets write first, then the allowed
        # account; every other account only reads, the supply and its
        # server's admin device (through which a polling, Init or restart
        # would reach the supply).
        cls.ac = tango.DeviceProxy("sys/access_control/1")
        for account in ["root", ALLOWED]:
            cls.ac.AddAddressForUser([account, "*.*.*.*"])
            for pattern in PATTERNS:
                cls.ac.AddDeviceForUser([account, pattern, "write"])
        for pattern in PATTERNS:
            cls.ac.RemoveDeviceForUser(["*", pattern, "write"])
            cls.ac.AddDeviceForUser(["*", pattern, "read"])
        cls.ac.RegisterService()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.ac.UnregisterService()
            for pattern in PATTERNS:
                cls.ac.RemoveDeviceForUser(["*", pattern, "read"])
            for account in ["root", ALLOWED]:
                cls.ac.RemoveUser(account)
        finally:
            cls.server.close()
            if cls.gauge:
                cls.gauge.close()
            os.unlink(cls.script.name)
            for account in cls.made:
                subprocess.run(["userdel", account], check=False)

    def run_as(self, account, routes, device=DEVICE):
        done = subprocess.run(["runuser", "-u", account, "--", "/usr/bin/python3",
                               self.script.name, device] + routes,
                              capture_output=True, text=True, timeout=120, env=dict(os.environ))
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout.strip().splitlines()[-1])

    def probe_as(self, account):
        """A remote panel of `account` on the device (remote_probe): what it
        showed, as a dict."""
        probe = os.environ.get("M7401_REMOTE_PROBE")
        if not probe:
            self.skipTest("the panel was built without its Tango client")
        environment = dict(os.environ)
        for n in range(1, 9):  # the panel opens no port; none could be a default one
            environment["M7401_COM%d" % n] = "/nonexistent/m7401-com%d" % n
        done = subprocess.run(["runuser", "-u", account, "--", probe, DEVICE],
                              capture_output=True, text=True, timeout=120, env=environment)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return json.loads(done.stdout.strip().splitlines()[-1])

    def tearDown(self):
        self.server.client().Off()

    def test_a_remote_panel_of_another_account_shows_everything_greyed_and_is_refused(self):
        d = self.server.client()
        wait_state(d, tango.DevState.OFF)
        other = self.probe_as(OTHER)
        self.assertTrue(other["readOnly"], other)
        self.assertNotIn(True, other["controlsEnabled"], other)
        self.assertEqual(other["lamp"], "Connected")
        self.assertNotEqual(other["voltage"], "")
        self.assertEqual(len(other["warnings"]), 1, other)
        self.assertIn("API_ReadOnlyMode", other["warnings"][0])
        self.assertEqual(d.read_attribute("AcceleratorSetpoint").value, 0.0)

        allowed = self.probe_as(ALLOWED)
        self.assertFalse(allowed["readOnly"], allowed)
        self.assertNotIn(False, allowed["controlsEnabled"], allowed)
        self.assertEqual(allowed["warnings"], [])
        self.assertEqual(d.read_attribute("AcceleratorSetpoint").value, 3000.0)

    def test_the_allowed_account_switches_on_and_the_other_only_reads(self):
        d = self.server.client()
        wait_state(d, tango.DevState.OFF)
        other = self.run_as(OTHER, ["read", "state", "AcceleratorSetpoint",
                                    "AcceleratorEnabled", "On", "Off"])
        for operation in ["read", "state"]:
            self.assertEqual(other[operation], "ok", operation)
        for operation in ["AcceleratorSetpoint", "AcceleratorEnabled", "On", "Off"]:
            self.assertEqual(other[operation], "API_ReadOnlyMode", operation)
        self.assertEqual(self.server.outputs(1)["accelerator"], (0.0, False))
        self.assertEqual(d.read_attribute("AcceleratorSetpoint").value, 0.0)

        allowed = self.run_as(ALLOWED, ["read", "state", "AcceleratorSetpoint",
                                        "AcceleratorEnabled", "On", "Off", "widen"])
        self.assertEqual(allowed, {k: "ok" for k in allowed})
        # Its Off was the last word.
        self.assertFalse(self.server.outputs(1)["accelerator"][1])

    def test_a_read_only_account_switches_nothing_on_by_any_route(self):
        d = self.server.client()
        wait_state(d, tango.DevState.OFF)
        d.write_attribute("AcceleratorSetpoint", 2000.0)  # an On would switch on
        routes = ["AcceleratorEnabled", "write_read", "FilamentLock", "On", "Reset", "Init",
                  "poll On", "AddObjPolling", "admin Init", "RestartServer", "DevRestart"]
        other = self.run_as(OTHER, routes)
        self.assertEqual(other, {route: "API_ReadOnlyMode" for route in routes})
        time.sleep(2.0)  # a polled On would have run by now
        self.assertEqual(d.state(), tango.DevState.OFF)
        self.assertFalse(any(on for _, on in self.server.outputs(1).values()),
                         self.server.outputs(1))
        self.assertFalse(d.is_command_polled("On"))
        # An allowed account's polling of On is refused by the server itself.
        allowed = self.run_as(ALLOWED, ["poll On", "AddObjPolling"])
        self.assertEqual(allowed, {"poll On": "M7401_NotPollable",
                                   "AddObjPolling": "M7401_NotPollable"})
        self.assertIsNone(self.server.process.poll())

    def test_a_read_only_account_cannot_clear_a_latched_interlock(self):
        if not self.gauge:
            self.skipTest("not installed: " + facility.TANGO_TEST)
        d = self.server.client(LATCHED)
        state = lambda: d.read_attribute("InterlockState").value
        gauge = self.gauge.proxy(GAUGE)
        wait_for(lambda: "gauge off latch: clear" in state(), what="the gauge's value")
        gauge.write_attribute("boolean_scalar", True)
        wait_for(lambda: "latched" in state(), what="the interlock tripped")
        gauge.write_attribute("boolean_scalar", False)
        wait_for(lambda: "latched" in state() and "boolean_scalar = 0" in state(),
                 what="the interlock latched, its condition gone: " + state())
        self.assertEqual(self.run_as(OTHER, ["Reset", "On"], LATCHED),
                         {"Reset": "API_ReadOnlyMode", "On": "API_ReadOnlyMode"})
        self.assertIn("gauge off latch: latched", state())
        with self.assertRaises(tango.DevFailed) as refused:
            d.On()
        self.assertEqual(refused.exception.args[0].reason, "M7401_Interlock")
        d.Reset()  # this account may
        wait_state(d, tango.DevState.OFF)
        self.assertIn("gauge off latch: clear", state())

    def test_a_read_only_configuration_never_widens_an_enforced_limit(self):
        # Tango 9.3 lets a read-only client's set_attribute_config through (or
        # refuses it); either way the server's own check holds the limit.
        self.run_as(OTHER, ["widen"])
        d = self.server.client()
        for value in [40000.0, 30000.5]:
            with self.assertRaises(tango.DevFailed):
                d.write_attribute("AcceleratorSetpoint", value)
        self.assertLessEqual(d.read_attribute("AcceleratorSetpoint").value, 30000.0)
        self.assertLessEqual(self.server.outputs(1)["accelerator"][0], 30000.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
