"""Several clients at once, and requests that arrive while the line is
busy: every request is answered, and no exchange on the line fails (the
modules report no bad or refused frame, the server no meter error)."""

import threading
import time
import unittest

import tango

from tango_server import Server, wait_state

S = tango.DevState
READ = ["AcceleratorVoltage", "AcceleratorCurrent", "BiasVoltage", "FilamentCurrent",
        "AcceleratorTemperature", "AcceleratorSetpoint", "AlarmCountdown", "LastError"]


def run_clients(client, count):
    """Runs client(0) .. client(count - 1), each on a thread of its own, and
    waits for all of them."""
    threads = [threading.Thread(target=client, args=(n,)) for n in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


class Concurrency(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server("sim:7403")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def assertLineClean(self, d):
        self.assertEqual(d.read_attribute("LastError").value, "")
        for module in ["Accelerator", "Bias", "Filament"]:
            self.assertEqual(d.read_attribute(module + "FaultFlags").value, 0, module)

    def test_four_clients_at_once(self):
        d = self.server.client()
        d.write_attribute("FilamentSetpoint", 0.5)
        d.On()
        failures = []

        def client(number):
            proxy = self.server.client()
            deadline = time.monotonic() + 6
            i = 0
            while time.monotonic() < deadline:
                try:
                    values = proxy.read_attributes(READ)
                    if any(v.has_failed for v in values):
                        failures.append("client %d: a read failed" % number)
                    proxy.write_attribute("AcceleratorSetpoint", 1000.0 * number + i % 100)
                    proxy.write_attribute("BiasSetpoint", 600.0 + number)
                    if proxy.state() not in (S.ON, S.MOVING):
                        failures.append("client %d: %s" % (number, proxy.status()))
                    proxy.read_attribute("Status")
                except tango.DevFailed as e:
                    failures.append("client %d: %s" % (number, e.args[0].desc))
                i += 1

        run_clients(client, 4)
        self.assertEqual(failures, [])
        self.assertLineClean(d)
        d.Off()

    def test_four_clients_read_every_attribute_with_state_and_status(self):
        # Generic clients (jive, Taurus, archivers) read every attribute in
        # one call: an alarm-limited temperature beside Status among them.
        d = self.server.client()
        d.write_attribute("AcceleratorSetpoint", 2000.0)
        d.On()
        names = list(d.get_attribute_list())
        self.assertIn("Status", names)
        pairs = [["AcceleratorTemperature", "Status"], ["Status", "FilamentTemperature"],
                 ["BiasTemperature", "State", "Status"]]
        failures = []

        def client(number):
            proxy = self.server.client()
            # A minute: the crash this guards against came after 107 to 605
            # calls of every attribute.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                try:
                    for request in [names] + pairs:
                        values = proxy.read_attributes(request)
                        failed = [v.name for v in values if v.has_failed]
                        if failed:
                            failures.append("client %d: %s failed" % (number, failed))
                except tango.DevFailed as e:
                    failures.append("client %d: %s" % (number, e.args[0].desc))
                    return

        run_clients(client, 4)
        self.assertEqual(failures, [])
        self.assertIsNone(self.server.process.poll())
        d.Off()

    def test_a_write_while_the_line_reconnects(self):
        d = self.server.client()
        d.Reset()  # the line is busy with resets and the connect's pause for seconds
        started = time.monotonic()
        d.write_attribute("BiasSetpoint", 1234.5)
        self.assertLess(time.monotonic() - started, 3.0)
        self.assertEqual(d.read_attribute("BiasSetpoint").value, 1234.5)
        self.assertEqual(d.state(), S.INIT)
        wait_state(d, S.OFF)
        self.assertEqual(d.read_attribute("BiasSetpoint").value, 1234.5)
        self.assertLineClean(d)


if __name__ == "__main__":
    unittest.main(verbosity=2)
