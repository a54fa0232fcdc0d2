"""Several supplies in one 740x_server instance, as a facility registers
them: each device has its own port, line thread, control logic and
configuration, and a fault on one leaves the others untouched."""

import os
import shutil
import tempfile
import unittest

import tango

import facility
from facility import FacilityServer, read_everything, register, wait_for, wait_state

S = tango.DevState


class SeveralSupplies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        facility.require_facility()

    def check_independent(self, server, devices, ports):
        """Each device drives its own supply: a set value and an Enable on
        one reach that supply only."""
        clients = [server.client(d) for d in devices]
        for n, (d, port) in enumerate(zip(clients, ports)):
            wait_state(d, S.OFF)
            read_everything(self, d)
            d.write_attribute("AcceleratorSetpoint", 1000.0 * (n + 1))
            d.write_attribute("AcceleratorEnabled", True)
        for n, (d, port) in enumerate(zip(clients, ports)):
            self.assertIn(d.state(), (S.ON, S.MOVING), d.status())
            wait_for(lambda: abs(server.outputs(port)["accelerator"][0] - 1000.0 * (n + 1)) < 0.01,
                     what="the set value on COM%d" % port)
            self.assertTrue(server.outputs(port)["accelerator"][1])
        return clients

    def test_two_devices_of_different_types_and_configurations(self):
        devices = ["several/hv/a", "several/hv/b"]
        # The 7403 sets its Bias as a resistor: another unit for the same attribute.
        folder = tempfile.mkdtemp(prefix="m7401_config_", dir=facility.SCRATCH)
        config = os.path.join(folder, "7403.ini")
        with open(config, "w") as f:
            f.write("RESISTOR_CONTROL 1\nShutdownTemp 60\n")
        register("several2", devices, {devices[0]: {"SerialDevice": "sim"},
                                       devices[1]: {"SerialDevice": "sim:7403",
                                                    "ConfigFile": config}})
        # Each device finds the port that names its kind of supply.
        with FacilityServer("several2", devices, ports={1: "sim", 2: "sim:7403"}) as server:
            a, b = self.check_independent(server, devices, [1, 2])
            self.assertIn("LensVoltage", a.get_attribute_list())
            self.assertNotIn("LensVoltage", b.get_attribute_list())
            self.assertEqual(a.get_attribute_config("BiasSetpoint").unit, "V")
            self.assertEqual(b.get_attribute_config("BiasSetpoint").unit, "kohm")
            self.assertIn("several/hv/a: type 7405 on COM1", server.output())
            self.assertIn("several/hv/b: type 7403 on COM2", server.output())
            b.Off()
            self.assertFalse(server.outputs(2)["accelerator"][1])
            self.assertTrue(server.outputs(1)["accelerator"][1])
            a.Off()
        shutil.rmtree(folder)

    def test_four_devices_and_an_unplugged_line_on_one(self):
        devices = ["several/hv/%d" % n for n in range(1, 5)]
        register("several4", devices,
                 {d: {"SerialDevice": "COM%d" % n} for n, d in enumerate(devices, 1)})
        ports = {n: "sim" for n in range(1, 5)}
        with FacilityServer("several4", devices, ports=ports) as server:
            clients = self.check_independent(server, devices, [1, 2, 3, 4])
            server.sim("COM3 unplug")
            wait_state(clients[2], S.FAULT)
            self.assertIn("Cannot write to port", clients[2].status())
            for n in [0, 1, 3]:
                d = clients[n]
                self.assertEqual(d.state(), S.ON, d.status())
                values = read_everything(self, d)
                self.assertEqual(values["LastError"].value, "")
                self.assertEqual(values["AcceleratorVoltage"].quality,
                                 tango.AttrQuality.ATTR_VALID)
                d.write_attribute("AcceleratorSetpoint", 500.0)
                wait_for(lambda: abs(server.outputs(n + 1)["accelerator"][0] - 500.0) < 0.01,
                         what="the new set value on COM%d" % (n + 1))
                self.assertTrue(server.outputs(n + 1)["accelerator"][1])
                self.assertEqual(server.outputs(n + 1)["bias"][1], False)
            # The unplugged one comes back with Reset once plugged in again.
            server.sim("COM3 plug")
            clients[2].Reset()
            wait_for(lambda: clients[2].state() == S.OFF, what="COM3 back after Reset")
            for d in clients:
                d.Off()

    def test_a_second_device_on_the_same_device_path_is_refused(self):
        devices = ["several/hv/x", "several/hv/y"]
        register("several_same", devices, {d: {"SerialDevice": "COM1"} for d in devices})
        with FacilityServer("several_same", devices, ports={1: "sim"}) as server:
            states = {d: server.client(d).state() for d in devices}
            self.assertEqual(sorted(states.values()), [S.OFF, S.FAULT])
            refused = [d for d in devices if states[d] == S.FAULT][0]
            self.assertIn("already", server.client(refused).status())


if __name__ == "__main__":
    unittest.main(verbosity=2)
