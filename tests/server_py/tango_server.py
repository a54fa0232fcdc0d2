"""Starts 740x_server on a free loopback port with a simulated supply and
hands out PyTango clients of its device.

Every port a run might open is named: COM1 is the device under test (a
simulated supply unless the test says otherwise), COM2..COM8 a path that
does not exist, so that no run ever opens a default /dev/ttyS* device.

The server and the paths come from the environment that ctest sets:
M7401_SERVER (the program), M7401_TEST_DIR (a scratch folder).
"""

import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import tango

from sim_tools import sim_command, wait_for  # noqa: F401 (re-exported)

DEVICE = "test/m7401/1"
SERVER = os.environ.get("M7401_SERVER", "740x_server")
SCRATCH = os.environ.get("M7401_TEST_DIR", tempfile.gettempdir())
# Generous: the sanitizer build starts and connects several times slower.
START_TIMEOUT_S = float(os.environ.get("M7401_START_TIMEOUT", "60"))


def no_core_dumps():
    """The servers that tests end by SIGQUIT or SIGABRT leave no core file."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ports_environment(scratch, ports):
    """This process's environment with every port COM1 .. COM8 named: the
    ports in `ports` ({n: device}) on their devices, every other one on a
    path in `scratch` that does not exist, so that no run opens a default
    port."""
    environment = dict(os.environ)
    for n in range(1, 9):
        environment["M7401_COM%d" % n] = os.path.join(scratch, "no-such-port-%d" % n)
    for n, device in ports.items():
        environment["M7401_COM%d" % n] = device
    return environment


def sim_outputs(control, port):
    """{module: (set value, enable bit)} of the simulated supply on `port`
    ("COMn")."""
    words = sim_command(control, port + " status").split()
    result = {}
    for i in range(0, len(words), 4):
        fields = dict(w.split("=") for w in words[i + 1:i + 4])
        result[words[i]] = (float(fields["set"]), fields["on"] == "1")
    return result


class Server:
    """One running 740x_server. Use as a context manager; stop() ends it
    with SIGTERM and returns its exit status."""

    def __init__(self, device="sim", env=None, args=None, file_db=None, wait_ready=True):
        self.port = free_port()
        self.address = "tango://127.0.0.1:%d/%s#dbase=no" % (self.port, DEVICE)
        self.scratch = tempfile.mkdtemp(prefix="m7401_server_", dir=SCRATCH)
        self.control = os.path.join(self.scratch, "sim.sock")
        self.trace_path = os.path.join(self.scratch, "trace.txt")
        self.log_path = os.path.join(self.scratch, "server.log")
        environment = ports_environment(self.scratch, {1: device})
        environment.pop("TANGO_HOST", None)
        environment["M7401_SIM_CONTROL"] = self.control
        environment["M7401_SIM_TRACE"] = self.trace_path
        environment.update(env or {})
        command = [SERVER, "test"]
        if file_db:
            command.append("-file=" + file_db)
        else:
            command += ["-nodb", "-dlist", DEVICE]
        command += ["-ORBendPoint", "giop:tcp:127.0.0.1:%d" % self.port]
        command += args or []
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(command, env=environment, stdout=self.log,
                                        stderr=subprocess.STDOUT, preexec_fn=no_core_dumps)
        if wait_ready:
            self.wait_ready()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self, expected_status=0):
        """Ends the server with SIGTERM; it must end cleanly (status 0, which
        also means no sanitizer report), or as `expected_status` says."""
        status = self.process.poll()
        if status is None:
            status = self.stop()
        output = self.output()
        self.log.close()
        if status != expected_status:
            raise AssertionError("740x_server ended with status %d:\n%s" % (status, output))
        shutil.rmtree(self.scratch, ignore_errors=True)  # kept when something failed

    def client(self, timeout_ms=3000):
        proxy = tango.DeviceProxy(self.address)
        proxy.set_timeout_millis(timeout_ms)
        return proxy

    def wait_ready(self):
        """Waits until the device answers, its connect sequence ended and,
        unless it is in FAULT, a tick has polled the modules."""
        deadline = time.monotonic() + START_TIMEOUT_S
        last = None
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("740x_server ended (%d):\n%s" % (self.process.returncode,
                                                                     self.output()))
            try:
                proxy = self.client()
                state = proxy.state()
                if state == tango.DevState.FAULT:
                    return
                if state != tango.DevState.INIT and proxy.read_attribute(
                        "AcceleratorVoltage").quality != tango.AttrQuality.ATTR_INVALID:
                    return
            except tango.DevFailed as e:
                last = e
            time.sleep(0.2)
        raise RuntimeError("740x_server not ready: %s\n%s" % (last, self.output()))

    def stop(self, signo=signal.SIGTERM, timeout=30):
        self.process.send_signal(signo)
        return self.process.wait(timeout=timeout)

    def sim(self, command):
        """One command to the simulated supply's control socket; returns the
        answer, raises on an error."""
        return sim_command(self.control, command)

    def outputs(self, port="COM1"):
        """{module: (set value, enable bit)} from the simulated supply."""
        return sim_outputs(self.control, port)

    def trace(self):
        """The trace's lines, split into words."""
        with open(self.trace_path) as f:
            return [line.split() for line in f if line.strip()]

    def output(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()


def wait_state(proxy, state, timeout=20.0):
    wait_for(lambda: proxy.state() == state, timeout, what="state %s (now %s: %s)" % (
        state, proxy.state(), proxy.status()))


class Events:
    """Collects the events of one subscription."""

    def __init__(self):
        self.received = []

    def push_event(self, event):
        self.received.append(event)

    def values(self):
        return [e.attr_value.value for e in self.received
                if not e.err and e.attr_value is not None]

    def errors(self):
        return [e for e in self.received if e.err]


class ServerTestCase(unittest.TestCase):
    """One server per test class on `DEVICE` (a simulated supply), a client
    in `self.d`, and every output off after each test."""

    DEVICE = "sim"

    @classmethod
    def setUpClass(cls):
        cls.server = Server(cls.DEVICE)
        cls.d = cls.server.client()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def tearDown(self):
        self.d.Off()
