"""The end of the server and Init: every output zeroed and disabled and
the port closed first, as the simulated line's trace shows."""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import tango

from tango_server import (SCRATCH, SERVER, START_TIMEOUT_S, Server, free_port, no_core_dumps,
                          ports_environment, wait_for, wait_state)

S = tango.DevState
SYS_TGKILL = 234  # x86_64
# "Zero, output off" of the Accelerator and Bias (0x10) and the Filament (0x20).
ZERO_OFF = {"0": "061000000016", "16": "061000000016", "17": "062000000026"}


def requests_before_close(trace, close_index):
    """The request lines between the previous open and the close at
    `close_index`: (address, frame)."""
    start = max(i for i in range(close_index) if trace[i][2] == "open")
    return [(w[3], w[4]) for w in trace[start:close_index] if w[2] == "request"]


def closes(trace):
    return [i for i, w in enumerate(trace) if w[1] == "COM1" and w[2] == "close"]


class Shutdown(unittest.TestCase):
    def switched_on_server(self):
        server = Server("sim:7403")
        d = server.client()
        d.write_attribute("AcceleratorSetpoint", 5000.0)
        d.write_attribute("FilamentSetpoint", 1.0)
        d.On()
        wait_state(d, S.ON)
        return server

    def assertZeroedThenClosed(self, trace, close_index):
        last = requests_before_close(trace, close_index)[-3:]
        self.assertEqual(last, list(ZERO_OFF.items()))

    def test_signals_zero_the_outputs_and_close_the_port(self):
        for signo in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]:
            with self.subTest(signal.Signals(signo).name):
                server = self.switched_on_server()
                status = server.stop(signo)
                self.assertEqual(status, 0, server.output())
                trace = server.trace()
                self.assertEqual(trace[-1][1:3], ["COM1", "close"])
                self.assertZeroedThenClosed(trace, len(trace) - 1)
                self.assertIn("outputs off, port closed", server.output())
                server.close()

    def test_sighup_during_the_start_ends_the_server_with_every_port_closed(self):
        # While the server starts, Tango's own signal thread would take a
        # SIGHUP and drop it. Two devices make the start long enough for
        # the signal to come after the first port is open.
        for moment in ["0.02 s after the start", "when the first port is open"]:
            with self.subTest(moment):
                scratch = tempfile.mkdtemp(prefix="m7401_start_", dir=SCRATCH)
                trace = os.path.join(scratch, "trace.txt")
                environment = ports_environment(scratch, {1: "sim", 2: "sim"})
                environment.pop("TANGO_HOST", None)
                environment["M7401_SIM_TRACE"] = trace
                with open(os.path.join(scratch, "server.log"), "w") as log:
                    process = subprocess.Popen(
                        [SERVER, "test", "-nodb", "-dlist", "test/m7401/1,test/m7401/2",
                         "-ORBendPoint", "giop:tcp:127.0.0.1:%d" % free_port()],
                        env=environment, stdout=log, stderr=subprocess.STDOUT,
                        preexec_fn=no_core_dumps)
                try:
                    if moment.startswith("0.02"):
                        time.sleep(0.02)
                    else:
                        wait_for(lambda: os.path.exists(trace) and " open " in open(trace).read(),
                                 timeout=START_TIMEOUT_S, period=0.0002, what="a port open")
                    process.send_signal(signal.SIGHUP)
                    status = process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    status = None
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertIsNotNone(status, "the server ran on after the SIGHUP")
                lines = [line.split() for line in open(trace)] if os.path.exists(trace) else []
                ports = [w[1:3] for w in lines if w[2] in ("open", "close")]
                for port in ["COM1", "COM2"]:
                    events = [event for name, event in ports if name == port]
                    self.assertEqual(events, ["open", "close"] * ((len(events) + 1) // 2), port)
                # Before main runs, the signal's default action ends the
                # process; no port is open then.
                self.assertIn(status, [0, -signal.SIGHUP])
                if status != 0:
                    self.assertEqual(ports, [])
                shutil.rmtree(scratch, ignore_errors=True)

    def test_a_sighup_that_tangos_signal_thread_takes_ends_the_server_too(self):
        # That thread waits in sigwait and would drop it; it takes one only
        # in a moment of the start, so it is sent to that thread here.
        server = self.switched_on_server()
        pid = server.process.pid
        waiting = []
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/wchan" % (pid, tid)) as f:
                if f.read() == "do_sigtimedwait":
                    waiting.append(int(tid))
        if len(waiting) != 1:
            server.close()
            self.skipTest("no single thread of the server is seen in sigwait: %s" % waiting)
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.syscall(SYS_TGKILL, pid, waiting[0], signal.SIGHUP), 0)
        try:
            status = server.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.process.kill()
            server.process.wait()
            status = None
        self.assertEqual(status, 0, "the server ran on after the SIGHUP")
        trace = server.trace()
        self.assertEqual(trace[-1][1:3], ["COM1", "close"])
        self.assertZeroedThenClosed(trace, len(trace) - 1)
        server.close()

    def test_every_other_ending_signal_zeroes_first_then_ends_the_process_by_it(self):
        # SIGABRT is what std::terminate and abort() raise.
        for signo in [signal.SIGQUIT, signal.SIGABRT, signal.SIGUSR1, signal.SIGUSR2,
                      signal.SIGALRM, signal.SIGRTMIN + 3]:
            with self.subTest(signal.Signals(signo).name if signo in signal.Signals._value2member_map_
                              else str(signo)):
                server = self.switched_on_server()
                status = server.stop(signo)
                self.assertEqual(status, -signo, server.output())
                trace = server.trace()
                self.assertEqual(trace[-1][1:3], ["COM1", "close"])
                self.assertZeroedThenClosed(trace, len(trace) - 1)
                self.assertIn("outputs off, port closed", server.output())
                server.close(expected_status=-signo)

    def test_init_zeroes_the_outputs_and_closes_the_port_before_it_reconnects(self):
        with self.switched_on_server() as server:
            d = server.client()
            d.Init()
            wait_state(d, S.OFF)
            trace = server.trace()
            close = closes(trace)[-1]
            self.assertZeroedThenClosed(trace, close)
            self.assertIn(["COM1", "open"], [w[1:3] for w in trace[close:]])
            self.assertFalse(any(on for _, on in server.outputs().values()))
            self.assertFalse(d.read_attribute("AcceleratorEnabled").value)


if __name__ == "__main__":
    unittest.main(verbosity=2)
