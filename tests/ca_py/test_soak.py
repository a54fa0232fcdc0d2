"""Eight clients, each a process with a circuit of its own, monitor a supply
while faults come and go through the simulated supply's control socket (a
silent module, an over-temperature countdown, an unplugged line and a
Reset): no client is ever disconnected, every one keeps getting the ticks,
and a put above a limit is refused throughout. Then the server is killed
and started again: each client is disconnected once and connected again
within the bound its library allows, with our CA repeater handing the new
server's beacons to every client.

M7401_SOAK_SECONDS sets how long the faults go round (default 20; 600 for
the long run)."""

import json
import os
import select
import signal
import struct
import subprocess
import sys
import time
import unittest

from ca_server import (CA_ENV, CaServer, ECA_NORMAL, ECA_PUTFAIL, TIME_SCALE, Repeater, epics,
                       put_status, repeater_listener)

SOAK_S = float(os.environ.get("M7401_SOAK_SECONDS", "20"))
CLIENTS = 8
# Debian's libca (7.0) holds the channels of a lost circuit until the next
# tick of its disconnect governor, a 10 s timer of its own that no beacon
# shortens, then searches at once: a client connects again at most 10 s
# after the new server is up, whatever the server does (docs/epics.md,
# "Robustness").
RECONNECT_BOUND_S = 10.0 + 1.0 * TIME_SCALE

# One client: monitors until told "end", then prints what it saw as one
# JSON line; each connection of PolledTicks after the first is printed at
# once.
CLIENT = r"""
import json, sys, time
import epics
prefix = sys.argv[1]
seen = {"disconnects": 0, "runs": [[]], "max_set_value": 0.0}
def on_connection(pvname=None, conn=None, **kw):
    if not conn:
        seen["disconnects"] += 1
        if pvname.endswith(":PolledTicks"):
            seen["runs"].append([])
    elif pvname.endswith(":PolledTicks") and len(seen["runs"]) > 1:
        print("connected %.6f" % time.monotonic(), flush=True)
def on_tick(value=None, **kw):
    seen["runs"][-1].append(value)
def on_set_value(value=None, **kw):
    seen["max_set_value"] = max(seen["max_set_value"], value)
pvs = [epics.PV(prefix + ":PolledTicks", callback=on_tick, connection_callback=on_connection),
       epics.PV(prefix + ":AcceleratorSetpoint", callback=on_set_value,
                connection_callback=on_connection),
       epics.PV(prefix + ":AcceleratorVoltage", form="time", connection_callback=on_connection),
       epics.PV(prefix + ":State", connection_callback=on_connection)]
for pv in pvs:
    pv.wait_for_connection(10)
print("ready", flush=True)
sys.stdin.readline()
runs = seen["runs"]
print(json.dumps({"disconnects": seen["disconnects"], "count": len(runs[0]),
                  "every_tick": all(r == list(range(r[0], r[-1] + 1)) for r in runs if r)
                  and bool(runs[0]),
                  "runs": len(runs), "max_set_value": seen["max_set_value"]}), flush=True)
"""


def read_line(stream, deadline):
    """The next line of `stream` before `deadline` (monotonic), or None."""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], deadline - time.monotonic())
        if ready:
            return stream.readline()
    return None


class Soak(unittest.TestCase):
    def test_eight_clients_through_faults_and_a_restart(self):
        repeater = Repeater()
        self.addCleanup(repeater.close)
        s = CaServer("sim")
        self.addCleanup(lambda: s.close())
        environment = dict(os.environ)
        environment.update(CA_ENV)
        clients = [subprocess.Popen([sys.executable, "-c", CLIENT, s.prefix], env=environment,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
                   for _ in range(CLIENTS)]
        for c in clients:
            self.assertEqual(c.stdout.readline().strip(), "ready")
        self.assertEqual(put_status(s.pv("AcceleratorSetpoint"), 2000.0), ECA_NORMAL)
        faults = [
            ("COM1 silent accelerator", "COM1 answer accelerator"),
            ("COM1 temperature bias 75", "COM1 temperature bias auto"),
            ("COM1 unplug", "COM1 plug"),
        ]
        end = time.monotonic() + SOAK_S
        rounds = 0
        while time.monotonic() < end:
            for on, off in faults:
                self.assertEqual(put_status(s.pv("On"), 1) in (ECA_NORMAL, ECA_PUTFAIL), True)
                s.sim(on)
                time.sleep(1.0)
                self.assertEqual(put_status(s.pv("AcceleratorSetpoint"), 1e6), ECA_PUTFAIL)
                s.sim(off)
                time.sleep(0.5)
                # After the line was pulled the supply connects again by Reset.
                put_status(s.pv("Reset"), 1, timeout=30.0)
                put_status(s.pv("Off"), 1)
            rounds += 1
        self.assertGreater(rounds, 0)

        # Every client library registered with the repeater (libca does so
        # 10 s after its start, so the faults' rounds outlast it).
        self.assertGreaterEqual(len(repeater.registered_ports()), CLIENTS, repeater.output())
        listener = repeater_listener()
        self.addCleanup(listener.close)

        # Killed: nothing of it runs any more, the next one starts at once.
        s.stop(signal.SIGKILL)
        s.close(expected_status=-signal.SIGKILL)
        s = CaServer("sim")
        # Its beacons came through the repeater from its start on: numbers
        # from 0, one after the other (a last one of the killed server may
        # come before them).
        beacons = []
        while len(beacons) < 3:
            data = listener.recv(1024)
            if len(data) >= 16 and struct.unpack(">H", data[:2])[0] == 13:
                beacon = struct.unpack(">HHHHII", data[:16])
                beacons = [] if beacon[4] == 0 else beacons
                beacons.append(beacon)
        self.assertEqual([b[4] for b in beacons], [0, 1, 2], beacons)
        self.assertEqual(beacons[0][5], 0x7f000001)  # the address the repeater saw
        deadline = s.started_at + RECONNECT_BOUND_S
        delays = []
        for c in clients:
            line = read_line(c.stdout, deadline)
            self.assertIsNotNone(line, "a client not connected again within %.1f s" %
                                 RECONNECT_BOUND_S)
            delays.append(float(line.split()[1]) - s.started_at)
        print("connected again after the restart: %s s" % ", ".join("%.2f" % d for d in delays))

        for c in clients:
            c.stdin.write("end\n")
            c.stdin.flush()
        results = [json.loads(c.stdout.readline()) for c in clients]
        for c in clients:
            c.wait(timeout=30)
            c.stdout.close()
            c.stdin.close()
        for r in results:
            # Only the kill disconnected them: once each of the four PVs.
            self.assertEqual(r["disconnects"], 4, r)
            self.assertEqual(r["runs"], 2, r)
            # Each tick that reached the modules once, none missed, before
            # the kill and after the restart.
            self.assertTrue(r["every_tick"], r)
            self.assertGreater(r["count"], SOAK_S, r)
            self.assertLessEqual(r["max_set_value"], 30000.0, r)


if __name__ == "__main__":
    unittest.main()
