"""Several supplies in one 740x_ca, each under its prefix on a port of its
own, and one that cannot be set up: its PVs say why and show no value."""

import unittest

import os
import socket
import struct

from ca_server import REPEATER_PORT, CaServer, ECA_NORMAL, ECA_PUTFAIL, epics, long_text, put_status, wait_for

INVALID = 3


class Supplies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # GUN on COM1 (a 7405), LAB:LENS a 7403 on COM2, BAD with a device
        # type there is none of.
        cls.server = CaServer("sim", prefix="GUN", ports={2: "sim:7403", 3: "sim"}, args=[
            "GUN=COM1", "LAB:LENS=COM2", "BAD=COM3,type=7409"])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_each_supply_has_its_own_pvs_and_line(self):
        s = self.server
        wait_for(lambda: (epics.caget("LAB:LENS:PolledTicks", use_monitor=False) or 0) > 0, 30.0,
                 what="the second supply's ticks")
        self.assertEqual(epics.caget("GUN:DeviceType"), 7405)
        self.assertEqual(epics.caget("LAB:LENS:DeviceType"), 7403)
        self.assertIsNone(epics.caget("LAB:LENS:LensVoltage", timeout=1.0))  # no Lens on a 7403
        self.assertEqual(put_status("LAB:LENS:AcceleratorSetpoint", 1234.0), ECA_NORMAL)
        self.assertEqual(epics.caget("LAB:LENS:AcceleratorSetpoint", use_monitor=False), 1234.0)
        self.assertEqual(epics.caget("GUN:AcceleratorSetpoint", use_monitor=False), 0.0)
        ports = {w[1] for w in s.trace() if w[2] == "open"}
        self.assertEqual(len(ports), 2, ports)

    def test_a_supply_that_cannot_be_set_up_shows_why_and_no_value(self):
        self.assertEqual(epics.caget("BAD:State", as_string=True), "FAULT")
        self.assertIn("7409", long_text("BAD:LastError"))
        v = epics.PV("BAD:EmitterVoltage").get_with_metadata(form="time", timeout=2.0)
        self.assertEqual(v["severity"], INVALID)
        self.assertNotEqual(v["value"], v["value"])  # NaN
        self.assertEqual(put_status("BAD:On", 1), ECA_PUTFAIL)
        self.assertIn("7409", long_text("BAD:WriteError"))
        # Its port was never opened.
        self.assertNotIn("COM3", {w[1] for w in self.server.trace() if w[2] == "open"})

    def test_beacons_go_to_the_address_list_and_name_the_circuits_port(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
            u.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            u.bind(("127.0.0.1", REPEATER_PORT))
            u.settimeout(20.0)
            beacons = []
            while len(beacons) < 2:
                data, _ = u.recvfrom(1024)
                # The client library's own datagrams to its repeater pass by.
                if len(data) >= 16 and struct.unpack(">H", data[:2])[0] == 13:
                    beacons.append(struct.unpack(">HHHHII", data[:16]))
        command, size, version, port, first, _ = beacons[0]
        self.assertEqual((command, size, version), (13, 0, 13))
        self.assertEqual(beacons[1][4], first + 1)
        # The port a search answers with.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as q:
            q.settimeout(2.0)
            search = struct.pack(">HHHHII", 0, 0, 0, 13, 0, 0) + struct.pack(
                ">HHHHII", 6, 16, 5, 13, 1, 1) + b"GUN:State".ljust(16, b"\0")
            q.sendto(search, ("127.0.0.1", int(os.environ["EPICS_CA_SERVER_PORT"])))
            reply, _ = q.recvfrom(1024)
        self.assertEqual(struct.unpack(">H", reply[20:22])[0], port)


if __name__ == "__main__":
    unittest.main()
