"""The end of the server and Init: every output zeroed and disabled and
the port closed first, as the simulated line's trace shows."""

import signal
import unittest

import tango

from tango_server import Server, wait_for, wait_state

S = tango.DevState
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
