"""Whatever a client sends, the line stays under control: garbage, a request
beyond every bound, and a client that subscribes to everything and never
reads do not stall the ticks, a monitor of another client or a put."""

import socket
import struct
import time
import unittest

from ca_server import CA_PORT, CaServer, ECA_NORMAL, TIME_SCALE, epics, put_status, wait_for


def message(command, data_type=0, count=0, p1=0, p2=0, payload=b""):
    payload += b"\0" * ((-len(payload)) % 8)
    return struct.pack(">HHHHII", command, len(payload), data_type, count, p1, p2) + payload


def tcp_port():
    """The circuits' port, from a search on the name service."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
        u.settimeout(2.0)
        u.sendto(message(0, 0, 13) + message(6, 5, 13, 1, 1, b"HV:State\0"), ("127.0.0.1", CA_PORT))
        reply, _ = u.recvfrom(1024)
    return struct.unpack(">H", reply[16 + 4:16 + 6])[0]


class Robustness(unittest.TestCase):
    def test_the_line_goes_on_whatever_clients_send(self):
        with CaServer("sim") as s:
            port = tcp_port()
            clients = []
            # Garbage, then a payload beyond the bound: the circuit is closed.
            bad = socket.create_connection(("127.0.0.1", port))
            bad.sendall(b"\xff" * 4096)
            bad.sendall(struct.pack(">HHHHIIII", 4, 0xffff, 6, 0, 1, 1, 1 << 30, 1))
            bad.settimeout(5.0)
            data = b"x"
            while data:
                data = bad.recv(65536)
            bad.close()
            # A client that subscribes to every PV many times and never reads.
            slow = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            slow.connect(("127.0.0.1", port))
            names = ["AcceleratorVoltage", "PolledTicks", "Configuration$", "State"]
            requests = message(0, 0, 13)
            for cid, name in enumerate(names):
                requests += message(18, 0, 0, cid, 13, ("HV:" + name + "\0").encode())
            slow.sendall(requests)
            time.sleep(0.5)
            # Server ids are given in order from 1 on this circuit: the
            # long text once, the ticks (a change every tick) near the bound
            # of subscriptions.
            mask = struct.pack(">fffHH", 0, 0, 0, 7, 0)
            subscriptions = message(1, 32, 0, 3, 0, mask) + b"".join(
                message(1, 34, 1, 2, k, mask) for k in range(1, 4000))
            slow.sendall(subscriptions)
            clients.append(slow)

            ticks = []
            pv = epics.PV(s.pv("PolledTicks"), callback=lambda value=None, **kw: ticks.append(
                (time.monotonic(), value)))
            pv.wait_for_connection(2.0)
            time.sleep(3.0 * TIME_SCALE)
            pv.clear_callbacks()
            # Every tick reached the other client, none late by more than a tick or two.
            values = [v for _, v in ticks]
            self.assertEqual(values, list(range(values[0], values[0] + len(values))))
            gaps = [b - a for (a, _), (b, _) in zip(ticks, ticks[1:])]
            self.assertLess(max(gaps), 0.35 * TIME_SCALE, gaps)
            self.assertEqual(put_status(s.pv("AcceleratorSetpoint"), 100.0), ECA_NORMAL)
            wait_for(lambda: "closed: send queue full" in s.output(), 10.0,
                     what="the slow client dropped")
            for c in clients:
                c.close()


if __name__ == "__main__":
    unittest.main()
