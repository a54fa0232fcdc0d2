#!/usr/bin/python3
"""A plain PyTango subscriber: follows the change events of PolledTicks and
AcceleratorVoltage of DEVICE for SECONDS, then prints one line,
"ticks <n> errors <n> gap <longest seconds between two ticks>", and the
first error's reason if any came.

Usage: subscriber.py DEVICE SECONDS
"""
import sys
import threading
import time

import tango

device, seconds = sys.argv[1], float(sys.argv[2])
proxy = tango.DeviceProxy(device)
lock = threading.Lock()
ticks, errors, reasons = [], [], []


def tick(event):
    with lock:
        if event.err:
            errors.append(time.monotonic())
            reasons.append(event.errors[0].reason)
        else:
            ticks.append(time.monotonic())


def voltage(event):
    if event.err:
        with lock:
            errors.append(time.monotonic())
            reasons.append(event.errors[0].reason)


ids = [proxy.subscribe_event("PolledTicks", tango.EventType.CHANGE_EVENT, tick),
       proxy.subscribe_event("AcceleratorVoltage", tango.EventType.CHANGE_EVENT, voltage)]
start = time.monotonic()
time.sleep(seconds)
end = time.monotonic()
with lock:
    moments = [start] + ticks + [end]
    gap = max(b - a for a, b in zip(moments, moments[1:]))
    print("ticks %d errors %d gap %.2f %s" % (len(ticks), len(errors), gap,
                                              reasons[0] if reasons else ""), flush=True)
for i in ids:
    proxy.unsubscribe_event(i)
