"""Starts 740x_ca on loopback ports of its own with a simulated supply, and
reads and writes its PVs through Debian's libca (python3-pyepics).

Every port a run might open is named: COM1 is the supply under test, COM2
.. COM8 paths that do not exist. The Channel Access ports are free ones
picked for each test program, so that parallel runs never meet; the client
looks for names on 127.0.0.1 only. The variables must be set before epics
is imported: import this module first.

M7401_CA_SERVER (the program), M7401_CA_REPEATER (the CA repeater) and
M7401_TEST_DIR (a scratch folder) come from ctest.
"""

import ctypes
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

import sim_tools
from sim_tools import sim_command


def free_port():
    """A port free for both TCP and UDP on loopback."""
    for _ in range(100):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t:
            t.bind(("127.0.0.1", 0))
            port = t.getsockname()[1]
            try:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
                    u.bind(("127.0.0.1", port))
                    return port
            except OSError:
                continue
    raise RuntimeError("no free port")


CA_PORT = free_port()
REPEATER_PORT = free_port()
CA_ENV = {
    "EPICS_CA_SERVER_PORT": str(CA_PORT),
    "EPICS_CA_REPEATER_PORT": str(REPEATER_PORT),
    "EPICS_CA_AUTO_ADDR_LIST": "NO",
    "EPICS_CA_ADDR_LIST": "127.0.0.1",
    "EPICS_CAS_INTF_ADDR_LIST": "127.0.0.1",
}
os.environ.update(CA_ENV)

try:
    import epics  # noqa: E402
    from epics import ca, dbr  # noqa: E402
except ImportError:  # python3-pyepics (and libca) not installed
    print("pyepics is not installed: skipped")
    raise SystemExit(77)

PROGRAM = os.environ.get("M7401_CA_SERVER", "740x_ca")
REPEATER = os.environ.get("M7401_CA_REPEATER", "740x-ca-repeater")
SCRATCH = os.environ.get("M7401_TEST_DIR", tempfile.gettempdir())
START_TIMEOUT_S = float(os.environ.get("M7401_START_TIMEOUT", "60"))
# The sanitized build runs several times slower.
TIME_SCALE = float(os.environ.get("M7401_TIME_SCALE", "1"))

ECA_NORMAL = 1
ECA_PUTFAIL = 160
ECA_NOWTACCESS = 376
ZERO_OFF = {"0": "061000000016", "16": "061000000016", "17": "062000000026"}


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class CaServer:
    """One running 740x_ca serving PREFIX on COM1 (`device`). close() ends it
    with SIGTERM and checks that it ended cleanly."""

    def __init__(self, device="sim", prefix="HV", access="write * *", args=None, ports=None):
        self.prefix = prefix
        self.scratch = tempfile.mkdtemp(prefix="m7401_ca_", dir=SCRATCH)
        self.control = os.path.join(self.scratch, "sim.sock")
        self.trace_path = os.path.join(self.scratch, "trace.txt")
        self.log_path = os.path.join(self.scratch, "server.log")
        environment = dict(os.environ)
        for n in range(1, 9):
            environment["M7401_COM%d" % n] = os.path.join(self.scratch, "no-such-port-%d" % n)
        environment["M7401_COM1"] = device
        for n, named in (ports or {}).items():
            environment["M7401_COM%d" % n] = named
        environment["M7401_SIM_CONTROL"] = self.control
        environment["M7401_SIM_TRACE"] = self.trace_path
        environment.pop("M7401_SERIAL_DEVICE", None)
        command = [PROGRAM]
        if access is not None:
            access_path = os.path.join(self.scratch, "access.txt")
            with open(access_path, "w") as f:
                f.write(access + "\n")
            command += ["--access", access_path]
        command += args or ["%s=COM1" % prefix]
        self.log = open(self.log_path, "w")
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(command, env=environment, stdout=self.log,
                                        stderr=subprocess.STDOUT, preexec_fn=no_core_dumps)
        self.wait_ready()

    def pv(self, name):
        return self.prefix + ":" + name

    def wait_ready(self):
        """Until the connect sequence ended and a tick gave readings."""
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("740x_ca ended (%d):\n%s" % (self.process.returncode,
                                                                self.output()))
            state = epics.caget(self.pv("State"), as_string=True, timeout=1.0)
            if state == "FAULT":
                return
            if state not in (None, "INIT"):
                v = epics.caget(self.pv("PolledTicks"), timeout=1.0)
                if v is not None and v > 0:
                    return
            time.sleep(0.1)
        raise RuntimeError("740x_ca not ready:\n" + self.output())

    def stop(self, signo=signal.SIGTERM, timeout=30):
        self.process.send_signal(signo)
        return self.process.wait(timeout=timeout)

    def close(self, expected_status=0):
        status = self.process.poll()
        if status is None:
            status = self.stop()
        output = self.output()
        self.log.close()
        # The next server is found at once, not after the client library's
        # search backs off (it hears no beacons without a repeater).
        ca.clear_cache()
        if status != expected_status:
            raise AssertionError("740x_ca ended with status %d:\n%s" % (status, output))
        shutil.rmtree(self.scratch, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def sim(self, command):
        return sim_command(self.control, command)

    def trace(self):
        with open(self.trace_path) as f:
            return [line.split() for line in f if line.strip()]

    def output(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()


class Repeater:
    """Our CA repeater on this test program's repeater port, so that its
    clients hear the servers' beacons. close() ends it (SIGTERM, status 0)."""

    def __init__(self):
        self.log_path = os.path.join(tempfile.mkdtemp(prefix="m7401_repeater_", dir=SCRATCH),
                                     "repeater.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([REPEATER, "--verbose"], env=dict(os.environ),
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        preexec_fn=no_core_dumps)
        wait_for(lambda: "serving UDP port" in self.output(), 10.0, what="the repeater")

    def output(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def registered_ports(self):
        return {line.split()[2].rsplit(":", 1)[1] for line in self.output().splitlines()
                if line.endswith(")") and " registered " in line}

    def close(self):
        self.process.terminate()
        status = self.process.wait(timeout=10)
        self.log.close()
        if status != 0:
            raise AssertionError("the repeater ended with status %d:\n%s" % (status, self.output()))
        shutil.rmtree(os.path.dirname(self.log_path), ignore_errors=True)


def repeater_listener(timeout=5.0):
    """A UDP socket registered with the repeater, as a client library's is."""
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    u.settimeout(timeout)
    u.sendto(b"", ("127.0.0.1", REPEATER_PORT))
    while True:
        data = u.recv(1024)
        if len(data) >= 16 and struct.unpack(">H", data[:2])[0] == 17:  # REPEATER_CONFIRM
            return u


def wait_for(condition, timeout=20.0, period=0.05, what="condition"):
    return sim_tools.wait_for(condition, timeout, period, what)


_put_status = {}


def _on_put(args):
    _put_status[args.usr] = args.status


_PUT_CALLBACK = dbr.make_callback(_on_put, dbr.event_handler_args)
_put_serial = [0]
_keep = {}


def put_status(name, value, timeout=5.0):
    """Writes `value` (a number as DBR_DOUBLE, a text as DBR_STRING) with
    write-notify and returns the completion's status (ECA_NORMAL,
    ECA_PUTFAIL, ...); pyepics' own put keeps no status."""
    chid = ca.create_channel(name, connect=True, auto_cb=False)
    if not ca.connect_channel(chid, timeout=timeout):
        raise AssertionError("no connection to " + name)
    _put_serial[0] += 1
    key = _put_serial[0]
    if isinstance(value, str):
        kind, data = dbr.STRING, ctypes.create_string_buffer(value.encode(), 40)
    else:
        kind, data = dbr.DOUBLE, (ctypes.c_double * 1)(float(value))
    usr = ctypes.py_object(key)
    _keep[key] = usr
    status = ca.libca.ca_array_put_callback(kind, 1, chid, data, _PUT_CALLBACK, usr)
    if status != ECA_NORMAL:
        return status
    ca.flush_io()
    deadline = time.monotonic() + timeout
    while key not in _put_status and time.monotonic() < deadline:
        ca.poll(0.01)
    return _put_status.pop(key, None)


def long_text(name):
    """A string PV's whole text ("NAME$", a char array)."""
    return epics.caget(name + "$", as_string=True, timeout=2.0)
