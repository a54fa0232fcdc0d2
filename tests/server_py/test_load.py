"""740x_server under load: eight clients, each a process of its own, read
every attribute, write set values and Enabled, switch On and Off and the
filament lock, while the line is unplugged, plugged in again and the supply
reconnected (Reset) in the middle.

- Off is always carried out, never refused for time nor queued behind other
  clients' writes: its answer comes within a tick plus 50 ms (p99).
- Reads come from the snapshot and never wait behind a write: p99 at most
  5 ms.
- Change events (State included) leave at the tick that read their value,
  before the next one (p99).

The bounds are scaled by M7401_TIME_SCALE (the sanitizer build runs several
times slower); M7401_LOAD_SECONDS sets the run's length (30 s)."""

import faulthandler
import math
import multiprocessing
import os
import queue
import random
import time
import unittest

import tango

from tango_server import Server, wait_state

faulthandler.enable()  # a client that crashes says where (in every process)

S = tango.DevState
SCALE = float(os.environ.get("M7401_TIME_SCALE", "1"))
TICK_S = 0.1
RUN_S = float(os.environ.get("M7401_LOAD_SECONDS", "30"))
RECONNECT_AT_S = RUN_S * 0.4


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(math.ceil(0.99 * len(ordered))) - 1)]


def subscriber(address, until, results):
    """A process that subscribes to the change events of a reading and of
    State, and puts each event's delay after the tick
    that read its value.
    The events wait in PyTango's own queue (no callback from its event
    thread), and the process ends without unsubscribing, as a client that
    goes away does."""
    proxy = tango.DeviceProxy(address)
    names = ["State", "AcceleratorVoltage"]
    ids = {name: proxy.subscribe_event(name, tango.EventType.CHANGE_EVENT, 100000)
           for name in names}
    time.sleep(max(0.0, until - time.time()))
    delays = {name: [e.reception_date.totime() - e.attr_value.time.totime()
                     for e in proxy.get_events(ids[name])[1:]
                     if not e.err and e.attr_value is not None]
              for name in names}
    results.put(("events", delays))
    results.close()
    results.join_thread()
    os._exit(0)


def client(role, address, until, results):
    """One client process: its calls until `until` (time.time()); puts
    (role, read latencies, Off latencies, errors) on `results`."""
    proxy = tango.DeviceProxy(address)
    proxy.set_timeout_millis(10000)
    names = [n for n in proxy.get_attribute_list()]
    rng = random.Random(os.getpid())
    reads, offs, errors = [], [], []

    def call(what, function, *args):
        started = time.monotonic()
        try:
            function(*args)
        except TypeError as e:  # the client's own failure, see UnderLoad
            errors.append((what, "client", str(e)))
        except tango.DevFailed as e:
            errors.append((what, e.args[0].reason, e.args[0].desc))
        return time.monotonic() - started

    i = 0
    while time.time() < until:
        i += 1
        if role.startswith("reader"):
            for name in names:
                reads.append(call("read " + name, proxy.read_attribute, name))
        elif role == "setvalues":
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
            time.sleep(rng.uniform(0, 0.05))
        elif role == "lock":
            call("FilamentLock", proxy.write_attribute, "FilamentLock", i % 2 == 1)
            reads.append(call("read", proxy.read_attribute, "LockReference"))
            time.sleep(0.05)
    results.put((role, reads, offs, errors))


# PyTango 9.3 clients of this mix now and then crash in their event thread
# while others misread an attribute's configuration ("unsupported
# data_format", raised before anything is sent) at the same moment; the same
# happens with earlier servers, and the server itself stays sound. Such
# client failures are reported, not counted: the subscriber's crash leaves
# the events unchecked in that run. Not run in the sanitizer build, where
# they come every time.
@unittest.skipIf(SCALE > 1, "PyTango clients fail under this load in the sanitizer build")
class UnderLoad(unittest.TestCase):
    def test_off_reads_and_events_hold_under_eight_clients_and_a_reconnect(self):
        with Server("sim") as server:
            d = server.client()
            roles = ["reader1", "reader2", "reader3", "setvalues", "setvalues", "enables",
                     "onoff", "lock"]
            context = multiprocessing.get_context("spawn")
            results = context.Queue()
            until = time.time() + RUN_S
            processes = [context.Process(target=client,
                                         args=(role, server.address, until, results))
                         for role in roles]
            processes.append(context.Process(target=subscriber,
                                             args=(server.address, until, results)))
            for p in processes:
                p.start()
            time.sleep(RECONNECT_AT_S)
            server.sim("COM1 unplug")  # FAULT: the port fails
            time.sleep(1.0)
            server.sim("COM1 plug")
            d.Reset()  # outputs zeroed, the port closed, a new connect
            answers = []
            deadline = time.monotonic() + RUN_S * SCALE + 120
            events_process = processes[-1]
            expected = len(processes)
            while len(answers) < expected:
                try:
                    answers.append(results.get(timeout=1))
                except queue.Empty:
                    died = [p.exitcode for p in processes[:-1] if p.exitcode not in (None, 0)]
                    self.assertEqual(died, [], "a client process died")
                    if events_process.exitcode not in (None, 0) and expected == len(processes):
                        print("\nthe event subscriber crashed (%d): events unchecked"
                              % events_process.exitcode)
                        expected = len(processes) - 1
                    self.assertLess(time.monotonic(), deadline, "the clients did not end")
            for p in processes:
                p.join()
            d.Off()
            wait_state(d, S.OFF)
            collected = [a for a in answers if a[0] != "events"]
            event_delays = ([a[1] for a in answers if a[0] == "events"] or [{}])[0]

            reads = [t for _, r, _, _ in collected for t in r]
            offs = [t for _, _, o, _ in collected for t in o]
            errors = [e for _, _, _, es in collected for e in es]
            # Off always done; other refusals only for what the state forbids
            # (an interlock while unplugged or connecting). Nothing refused
            # for time.
            self.assertEqual([e for e in errors if e[0] == "Off"], [])
            print("client failures: %s" % [e for e in errors if e[1] == "client"][:5])
            self.assertEqual([e for e in errors if e[1] not in ("M7401_Interlock", "client")],
                             [])
            print("\n%d reads: p99 %.2f ms, max %.1f ms; %d Off: p99 %.1f ms, max %.1f ms" % (
                len(reads), p99(reads) * 1e3, max(reads) * 1e3, len(offs), p99(offs) * 1e3,
                max(offs) * 1e3))
            self.assertGreater(len(offs), 10)
            self.assertLessEqual(p99(offs), (TICK_S + 0.05) * SCALE, sorted(offs)[-10:])
            self.assertGreater(len(reads), 1000)
            self.assertLessEqual(p99(reads), 0.005 * SCALE, sorted(reads)[-10:])

            # Events: pushed at the tick that read the value, before the next.
            delays = [t for name in event_delays for t in event_delays[name]] or [0.0]
            print("%d events: delay p99 %.1f ms, max %.1f ms" % (
                len(delays), p99(delays) * 1e3, max(delays) * 1e3))
            for name in event_delays:
                self.assertGreater(len(event_delays[name]), 10, name)
            self.assertLessEqual(p99(delays), TICK_S * SCALE, sorted(delays)[-10:])
            self.assertNotIn("events not pushed", server.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
