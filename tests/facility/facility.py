"""740x_server registered in a real Tango database: the private control
system that scripts/tango-facility.sh brought up for this test run
(M7401_FACILITY_DIR), servers registered with tango_admin and started under
their instance name, clients by plain device names.

Every test module starts with `require_facility()`: it skips only when the
packages are not installed at all; a facility that should be up and is not
is an error.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import tango

from tango_server import (  # noqa: F401 (re-exported)
    Events, free_port, ports_environment, sim_command, sim_outputs, wait_for, wait_state)

SERVER = os.environ.get("M7401_SERVER", "740x_server")
SCRATCH = os.environ.get("M7401_TEST_DIR", tempfile.gettempdir())
FACILITY_DIR = os.environ.get("M7401_FACILITY_DIR", "")
FACILITY_SCRIPT = os.environ.get("M7401_FACILITY_SCRIPT", "")
START_TIMEOUT_S = float(os.environ.get("M7401_START_TIMEOUT", "60"))

# What the facility needs installed (scripts/install-deps.sh).
PROGRAMS = ["/usr/sbin/mariadbd", "/usr/lib/tango/DataBaseds", "/usr/lib/tango/TangoAccessControl",
         "/usr/bin/tango_admin"]


def tango_host():
    with open(os.path.join(FACILITY_DIR, "tango.env")) as f:
        for line in f:
            if line.startswith("TANGO_HOST="):
                return line.strip().split("=", 1)[1]
    raise RuntimeError("no TANGO_HOST in the facility's tango.env")


def require_facility():
    """Sets TANGO_HOST for this process's clients; raises SkipTest only when
    the packages are absent."""
    missing = [p for p in PROGRAMS if not os.path.exists(p)]
    if missing:
        raise unittest.SkipTest("not installed: " + " ".join(missing))
    if not FACILITY_DIR or not os.path.exists(os.path.join(FACILITY_DIR, "tango.env")):
        raise RuntimeError("the packages are installed but no facility is up "
                           "(M7401_FACILITY_DIR=%r): run scripts/tango-facility.sh up DIR"
                           % FACILITY_DIR)
    os.environ["TANGO_HOST"] = tango_host()


def facility(command):
    """stop-database or start-database."""
    subprocess.run([FACILITY_SCRIPT, command, FACILITY_DIR], check=True)


def admin(*args):
    subprocess.run(["tango_admin"] + list(args), check=True, env=dict(os.environ),
                   stdout=subprocess.DEVNULL)


def register_fresh(server, device_class, devices):
    """Registers `server` ("program/instance") with `devices` of `device_class`,
    an older registration, its properties and attribute configuration gone
    first."""
    db = tango.Database()
    if server in db.get_server_list(server):
        # Deleting a device deletes its properties and attribute properties.
        for device in db.get_device_name(server, device_class):
            db.delete_device(device)
        db.delete_server(server)
    admin("--add-server", server, device_class, ",".join(devices))


def register(instance, devices, properties=None):
    """Registers 740x_server/<instance> with `devices` (a fresh registration)
    and their `properties` ({device: {name: value}})."""
    register_fresh("740x_server/" + instance, "M7401Supply", devices)
    for device, values in (properties or {}).items():
        for name, value in values.items():
            admin("--add-property", device, name, str(value))


class FacilityServer:
    """A 740x_server instance registered in the facility's database. `ports`
    maps COMn numbers to devices ("sim", "sim:7403"); the others name a path
    that does not exist."""

    def __init__(self, instance, devices, ports=None, trace=False):
        self.instance = instance
        self.devices = devices
        self.port = free_port()
        self.scratch = tempfile.mkdtemp(prefix="m7401_facility_", dir=SCRATCH)
        self.control = os.path.join(self.scratch, "sim.sock")
        self.log_path = os.path.join(self.scratch, "server.log")
        self.trace_path = os.path.join(self.scratch, "trace.txt")
        self.environment = ports_environment(self.scratch, ports or {1: "sim"})
        self.environment["M7401_SIM_CONTROL"] = self.control
        if trace:
            self.environment["M7401_SIM_TRACE"] = self.trace_path
        self.process = None
        self.start()

    def start(self):
        self.log = open(self.log_path, "a")
        self.process = subprocess.Popen(
            [SERVER, self.instance, "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % self.port],
            env=self.environment, stdout=self.log, stderr=subprocess.STDOUT)
        for device in self.devices:
            self.wait_ready(device)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def stop(self):
        """SIGTERM; the server must end cleanly."""
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=30)
        self.log.close()
        if status != 0:
            raise AssertionError("740x_server ended with status %d:\n%s" % (status, self.output()))

    def restart(self):
        self.stop()
        self.start()

    def close(self):
        if self.process.poll() is None:
            self.stop()
        elif self.process.returncode != 0:
            raise AssertionError("740x_server ended with status %d:\n%s"
                                 % (self.process.returncode, self.output()))
        shutil.rmtree(self.scratch, ignore_errors=True)

    def client(self, device=None, timeout_ms=3000):
        proxy = tango.DeviceProxy(device or self.devices[0])
        proxy.set_timeout_millis(timeout_ms)
        return proxy

    def wait_ready(self, device):
        """Until the device has ended its connect sequence (INIT left)."""
        deadline = time.monotonic() + START_TIMEOUT_S
        last = None
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("740x_server ended (%d):\n%s" % (self.process.returncode,
                                                                     self.output()))
            try:
                if self.client(device).state() != tango.DevState.INIT:
                    return
            except tango.DevFailed as e:
                last = e
            time.sleep(0.2)
        raise RuntimeError("%s not ready: %s\n%s" % (device, last, self.output()))

    def sim(self, command):
        """One command to the simulated supplies' control socket."""
        return sim_command(self.control, command)

    def outputs(self, port):
        """{module: (set value, enable bit)} of the simulated supply on COMn."""
        return sim_outputs(self.control, "COM%d" % port)

    def output(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def trace(self):
        """The simulated lines' trace (trace=True), each line split into words."""
        with open(self.trace_path) as f:
            return [line.split() for line in f if line.strip()]


TANGO_TEST = "/usr/lib/tango/TangoTest"


class TangoTestServer:
    """Debian's TangoTest registered as instance `instance` with `devices`,
    the facility's stand-in for a vacuum gauge or a door switch: its
    boolean_scalar reads back what a client writes (double_scalar reads a
    value of TangoTest's own). Each device's boolean_scalar is polled every
    `poll_ms`, so that it has change events."""

    def __init__(self, instance, devices, poll_ms=20):
        if not os.path.exists(TANGO_TEST):
            raise unittest.SkipTest("not installed: " + TANGO_TEST)
        self.instance = instance
        self.devices = devices
        self.poll_ms = poll_ms
        self.scratch = tempfile.mkdtemp(prefix="m7401_tangotest_", dir=SCRATCH)
        register_fresh("TangoTest/" + instance, "TangoTest", devices)
        self.process = None
        self.start()

    def start(self):
        self.log = open(os.path.join(self.scratch, "tangotest.log"), "a")
        self.process = subprocess.Popen([TANGO_TEST, self.instance], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        for device in self.devices:
            proxy = self.proxy(device)
            wait_for(lambda: self.answers(proxy), timeout=START_TIMEOUT_S,
                     what="TangoTest %s" % device)
            proxy.write_attribute("boolean_scalar", False)
            if proxy.get_attribute_poll_period("boolean_scalar") != self.poll_ms:
                proxy.poll_attribute("boolean_scalar", self.poll_ms)

    @staticmethod
    def answers(proxy):
        try:
            proxy.ping()
            return True
        except tango.DevFailed:
            return False

    def proxy(self, device):
        proxy = tango.DeviceProxy(device)
        proxy.set_timeout_millis(3000)
        return proxy

    def kill(self):
        """SIGKILL: the source stops answering, with no word to anyone."""
        self.process.kill()
        self.process.wait(timeout=10)
        self.log.close()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.log.close()
        shutil.rmtree(self.scratch, ignore_errors=True)


def read_everything(test, proxy):
    """Reads every attribute in one call (what a generic client does) and
    checks that each came back without an error."""
    names = list(proxy.get_attribute_list())
    test.assertIn("Status", names)
    replies = proxy.read_attributes(names)
    test.assertEqual([r.name for r in replies], names)
    for reply in replies:
        test.assertFalse(reply.has_failed, reply.name)
    return {r.name: r for r in replies}
