"""Clients that subscribe to the change events of every attribute and go
away again every few seconds (what remote panels do when they come and
go), while other clients read everything and write set values and Enable
boxes. A push beside a client's write once threw CORBA BAD_PARAM out of
Tango's event code and std::terminate ended the server within seconds.

The server stays up for the whole run, every push goes out (none fails),
writes keep being carried out, a new subscriber gets its events at the end
and the outputs go off. M7401_CHURN_SECONDS sets the run's length (150 s;
longer runs at a desk)."""

import faulthandler
import multiprocessing
import os
import random
import time
import unittest

import tango

from tango_server import Events, Server, wait_for, wait_state

faulthandler.enable()

S = tango.DevState
RUN_S = float(os.environ.get("M7401_CHURN_SECONDS", "150"))
SUBSCRIBERS = 3


def subscriber(address, stay_s):
    """Subscribes to every attribute's change events, stays a while and
    ends without unsubscribing, as a client that goes away does."""
    try:
        proxy = tango.DeviceProxy(address)
        for name in proxy.get_attribute_list():
            proxy.subscribe_event(name, tango.EventType.CHANGE_EVENT, 100)
        time.sleep(stay_s)
    except Exception:  # a client's own trouble; the server is what is tested
        pass
    os._exit(0)


def loader(role, address, until, results):
    """Reads every attribute, or writes set values, or toggles an Enable
    box, until `until`; puts (role, calls carried out) on `results`."""
    done = 0
    rng = random.Random(os.getpid())
    try:
        proxy = tango.DeviceProxy(address)
        proxy.set_timeout_millis(10000)
        names = list(proxy.get_attribute_list())
        i = 0
        while time.time() < until:
            i += 1
            try:
                if role == "reader":
                    proxy.read_attributes(names)
                elif role == "setvalues":
                    proxy.write_attribute("AcceleratorSetpoint", rng.uniform(0, 8000))
                    proxy.write_attribute("BiasSetpoint", rng.uniform(500, 2000))
                else:
                    proxy.write_attribute("AcceleratorEnabled", i % 2 == 1)
                    time.sleep(0.05)
                done += 1
            except tango.DevFailed:
                pass
    except Exception:
        pass
    results.put((role, done))
    results.close()
    results.join_thread()
    os._exit(0)


class SubscriberChurn(unittest.TestCase):
    def test_the_server_stays_up_while_subscribers_come_and_go_under_load(self):
        with Server("sim") as server:
            context = multiprocessing.get_context("spawn")
            results = context.Queue()
            until = time.time() + RUN_S
            loaders = [context.Process(target=loader, args=(role, server.address, until, results))
                       for role in ["reader", "reader", "setvalues", "enables"]]
            for p in loaders:
                p.start()
            subscribers, started = [], 0
            rng = random.Random(1)
            try:
                while time.time() < until:
                    self.assertIsNone(server.process.poll(), server.output())
                    subscribers = [p for p in subscribers if p.is_alive()]
                    while len(subscribers) < SUBSCRIBERS:
                        p = context.Process(target=subscriber,
                                            args=(server.address, rng.uniform(1.0, 5.0)))
                        p.start()
                        subscribers.append(p)
                        started += 1
                    time.sleep(0.3)
                done = dict(results.get(timeout=60) for _ in loaders)
            finally:
                for p in loaders + subscribers:
                    p.join(timeout=30)
                    if p.is_alive():
                        p.kill()
            self.assertIsNone(server.process.poll(), server.output())
            print("\n%d subscribers came and went in %.0f s; calls carried out: %s"
                  % (started, RUN_S, done))
            self.assertGreater(started, RUN_S / 5.0 * SUBSCRIBERS * 0.5)
            for role in ["reader", "setvalues", "enables"]:
                self.assertGreater(done.get(role, 0), 10, role)

            d = server.client()
            events = Events()
            d.subscribe_event("AcceleratorSetpoint", tango.EventType.CHANGE_EVENT, events)
            d.write_attribute("AcceleratorSetpoint", 1234.0)
            wait_for(lambda: 1234.0 in events.values(), what="an event after the churn")
            d.Off()
            wait_state(d, S.OFF)
            self.assertNotIn("Events are not going out", d.status())
            self.assertFalse(server.outputs()["accelerator"][1])
            self.assertNotIn("events not pushed", server.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
