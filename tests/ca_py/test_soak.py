"""Eight clients, each a process with a circuit of its own, monitor a supply
while faults come and go through the simulated supply's control socket (a
silent module, an over-temperature countdown, an unplugged line and a
Reset): no client is ever disconnected, every one keeps getting the ticks,
and a put above a limit is refused throughout.

M7401_SOAK_SECONDS sets how long the faults go round (default 20; 600 for
the long run)."""

import json
import os
import subprocess
import sys
import time
import unittest

from ca_server import CA_ENV, CaServer, ECA_NORMAL, ECA_PUTFAIL, TIME_SCALE, epics, put_status

SOAK_S = float(os.environ.get("M7401_SOAK_SECONDS", "20"))
CLIENTS = 8

# One client: monitors, then prints what it saw as one JSON line.
CLIENT = r"""
import json, os, sys, time
import epics
prefix, seconds = sys.argv[1], float(sys.argv[2])
seen = {"disconnects": 0, "ticks": [], "max_setpoint": 0.0}
def on_connection(pvname=None, conn=None, **kw):
    if not conn:
        seen["disconnects"] += 1
def on_tick(value=None, **kw):
    seen["ticks"].append(value)
def on_setpoint(value=None, **kw):
    seen["max_setpoint"] = max(seen["max_setpoint"], value)
pvs = [epics.PV(prefix + ":PolledTicks", callback=on_tick, connection_callback=on_connection),
       epics.PV(prefix + ":AcceleratorSetpoint", callback=on_setpoint,
                connection_callback=on_connection),
       epics.PV(prefix + ":AcceleratorVoltage", form="time", connection_callback=on_connection),
       epics.PV(prefix + ":State", connection_callback=on_connection)]
for pv in pvs:
    pv.wait_for_connection(10)
print("ready", flush=True)
time.sleep(seconds)
ticks = seen["ticks"]
print(json.dumps({"disconnects": seen["disconnects"], "count": len(ticks),
                  "every_tick": bool(ticks) and ticks == list(range(ticks[0], ticks[-1] + 1)),
                  "max_setpoint": seen["max_setpoint"]}), flush=True)
"""


class Soak(unittest.TestCase):
    def test_eight_clients_through_faults(self):
        with CaServer("sim") as s:
            environment = dict(os.environ)
            environment.update(CA_ENV)
            clients = [subprocess.Popen([sys.executable, "-c", CLIENT, s.prefix,
                                         str(SOAK_S + 10 * TIME_SCALE)], env=environment,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True) for _ in range(CLIENTS)]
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
            results = [json.loads(c.stdout.readline()) for c in clients]
            for c in clients:
                c.wait(timeout=30)
                c.stdout.close()
            self.assertGreater(rounds, 0)
            for r in results:
                self.assertEqual(r["disconnects"], 0, r)
                # Each tick that reached the modules once, none missed.
                self.assertTrue(r["every_tick"], r)
                self.assertGreater(r["count"], SOAK_S, r)
                self.assertLessEqual(r["max_setpoint"], 30000.0, r)


if __name__ == "__main__":
    unittest.main()
