"""740x_server under load: eight clients, each a process of its own, read
every attribute, write set values and Enabled, switch On and Off and the
filament lock, while an Init reconnects the supply in the middle.

- Off is always carried out, never refused for time nor queued behind other
  clients' writes: its answer comes within a tick plus 50 ms (p99).
- Reads come from the snapshot and never wait behind a write: p99 at most
  5 ms.
- Change events (State included) leave at the tick that read their value.

Times are scaled by M7401_TIME_SCALE (the sanitizer build runs several times
slower)."""

import math
import multiprocessing
import os
import random
import time
import unittest

import tango

from tango_server import Events, Server, wait_state

S = tango.DevState
SCALE = float(os.environ.get("M7401_TIME_SCALE", "1"))
TICK_S = 0.1
RUN_S = 30.0
INIT_AT_S = 12.0


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(math.ceil(0.99 * len(ordered))) - 1)]


def client(role, address, until, results):
    """One client process: its calls until `until` (time.time()); puts
    (role, read latencies, Off latencies, errors) on `results`."""
    proxy = tango.DeviceProxy(address)
    proxy.set_timeout_millis(10000)
    names = [n for n in proxy.get_attribute_list()]
    rng = random.Random(role)
    reads, offs, errors = [], [], []

    def call(what, function, *args):
        started = time.monotonic()
        try:
            function(*args)
        except tango.DevFailed as e:
            errors.append((what, e.args[0].reason, e.args[0].desc))
        return time.monotonic() - started

    i = 0
    while time.time() < until:
        i += 1
        if role.startswith("reader"):
            for name in names:
                reads.append(call("read " + name, proxy.read_attribute, name))
        elif role == "setpoints":
            call("AcceleratorSetpoint", proxy.write_attribute, "AcceleratorSetpoint",
                 rng.uniform(0, 8000))
            call("BiasSetpoint", proxy.write_attribute, "BiasSetpoint", rng.uniform(500, 2000))
            reads.append(call("read", proxy.read_attribute, "AcceleratorVoltage"))
        elif role == "enables":
            module = rng.choice(["Accelerator", "Filament", "Lens"])
            call(module + "Enabled", proxy.write_attribute, module + "Enabled", i % 2 == 1)
        elif role == "onoff":
            if i % 2:
                call("On", proxy.command_inout, "On")
            else:
                offs.append(call("Off", proxy.command_inout, "Off"))
            time.sleep(rng.uniform(0, 0.2))
        elif role == "lock":
            call("FilamentLock", proxy.write_attribute, "FilamentLock", i % 2 == 1)
            reads.append(call("read", proxy.read_attribute, "LockReference"))
            time.sleep(0.05)
    results.put((role, reads, offs, errors))


class UnderLoad(unittest.TestCase):
    def test_off_reads_and_events_hold_under_eight_clients_and_a_reconnect(self):
        with Server("sim") as server:
            d = server.client()
            voltage, state = Events(), Events()
            d.subscribe_event("AcceleratorVoltage", tango.EventType.CHANGE_EVENT, voltage)
            d.subscribe_event("State", tango.EventType.CHANGE_EVENT, state)
            roles = ["reader1", "reader2", "reader3", "setpoints", "setpoints2", "enables",
                     "onoff", "lock"]
            roles[4] = "setpoints"  # two clients write set values
            context = multiprocessing.get_context("spawn")
            results = context.Queue()
            until = time.time() + RUN_S * SCALE
            processes = [context.Process(target=client, args=(r if i != 4 else "setpoints",
                                                              server.address, until, results))
                         for i, r in enumerate(roles)]
            for p in processes:
                p.start()
            time.sleep(INIT_AT_S * SCALE)
            d.Init()  # every output zeroed, the port closed, a new connect
            collected = [results.get(timeout=RUN_S * SCALE + 120) for _ in processes]
            for p in processes:
                p.join()
            d.Off()
            wait_state(d, S.OFF)

            reads = [t for _, r, _, _ in collected for t in r]
            offs = [t for _, _, o, _ in collected for t in o]
            errors = [e for _, _, _, es in collected for e in es]
            # Off always done; other refusals only for what the state forbids
            # (an interlock while connecting).
            self.assertEqual([e for e in errors if e[0] == "Off"], [])
            self.assertEqual([e for e in errors if e[1] not in ("M7401_Interlock",)], [])
            self.assertGreater(len(offs), 20)
            self.assertLessEqual(p99(offs), (TICK_S + 0.05) * SCALE, sorted(offs)[-10:])
            self.assertGreater(len(reads), 1000)
            self.assertLessEqual(p99(reads), 0.005 * SCALE, sorted(reads)[-10:])

            # Events: pushed at the tick that read the value.
            for name, events in [("AcceleratorVoltage", voltage), ("State", state)]:
                delays = [e.reception_date.totime() - e.attr_value.time.totime()
                          for e in events.received[1:] if not e.err]
                self.assertGreater(len(delays), 10, name)
                self.assertLessEqual(p99(delays), 0.05 * SCALE, (name, sorted(delays)[-10:]))
            self.assertNotIn("events not pushed", server.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
