"""Every way 740x_ca ends zeroes the outputs and closes the port first, as
the simulated line's trace shows."""

import signal
import unittest

from ca_server import CaServer, ECA_NORMAL, ZERO_OFF, epics, put_status, wait_for


def requests_before_close(trace, close_index):
    start = max(i for i in range(close_index) if trace[i][2] == "open")
    return [(w[3], w[4]) for w in trace[start:close_index] if w[2] == "request"]


class ExitPaths(unittest.TestCase):
    def switched_on(self):
        s = CaServer("sim:7403")
        self.assertEqual(put_status(s.pv("AcceleratorSetpoint"), 5000.0), ECA_NORMAL)
        self.assertEqual(put_status(s.pv("FilamentSetpoint"), 1.0), ECA_NORMAL)
        self.assertEqual(put_status(s.pv("On"), 1), ECA_NORMAL)
        wait_for(lambda: epics.caget(s.pv("State"), as_string=True, use_monitor=False)
                 in ("ON", "MOVING"), 10.0, what="ON")
        self.assertTrue(any(w[2] == "request" and w[4][2:4] == "11" for w in s.trace()))
        return s

    def assertZeroedThenClosed(self, s):
        trace = s.trace()
        self.assertEqual(trace[-1][1:3], ["COM1", "close"])
        self.assertEqual(requests_before_close(trace, len(trace) - 1)[-3:], list(ZERO_OFF.items()))
        self.assertIn("outputs off, ports closed", s.output())

    def test_clean_signals_zero_the_outputs_and_end_with_status_0(self):
        for signo in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]:
            with self.subTest(signal.Signals(signo).name):
                s = self.switched_on()
                self.assertEqual(s.stop(signo), 0, s.output())
                self.assertZeroedThenClosed(s)
                s.close()

    def test_other_ending_signals_zero_first_then_end_the_process_by_them(self):
        for signo in [signal.SIGQUIT, signal.SIGABRT, signal.SIGUSR1, signal.SIGALRM]:
            with self.subTest(signal.Signals(signo).name):
                s = self.switched_on()
                self.assertEqual(s.stop(signo), -signo, s.output())
                self.assertZeroedThenClosed(s)
                s.close(expected_status=-signo)

    def test_reset_zeroes_and_closes_before_it_connects_again(self):
        with self.switched_on() as s:
            self.assertEqual(put_status(s.pv("Reset"), 1), ECA_NORMAL)
            wait_for(lambda: epics.caget(s.pv("State"), as_string=True, use_monitor=False)
                     == "OFF", 30.0, what="OFF after Reset")
            trace = s.trace()
            close = max(i for i, w in enumerate(trace) if w[2] == "close")
            self.assertEqual(requests_before_close(trace, close)[-3:], list(ZERO_OFF.items()))
            self.assertIn("open", [w[2] for w in trace[close:]])
            self.assertEqual(epics.caget(s.pv("AcceleratorEnabled"), use_monitor=False), 0)


if __name__ == "__main__":
    unittest.main()
