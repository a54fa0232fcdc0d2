#!/usr/bin/python3
"""A small holder of a 7403 supply for the remote panel's tests: a PyTango
device server that serves the attribute names of 740x_server's device, with
a tick of its own (PolledTicks, 100 ms, pushed as a change event like every
attribute's), and that misbehaves as M7401_HOLDER_MODE says:

  sane          every value as 740x_server would give it
  frozen        answers pings and reads, but PolledTicks stops after 1 s
  long-voltage  AcceleratorVoltage is a DevLong
  nan-set-value  AcceleratorSetpoint reads NaN
  huge          AcceleratorVoltage inf, BiasVoltage 1e308, the Accelerator's
                temperature 1e308, FilamentCurrent -inf
  no-config     Configuration is a DevLong: no configuration is ever taken
  stopped       its line is stopped: the port closed (LineStopped), State FAULT

Every write of an attribute is appended to the file M7401_HOLDER_WRITES as
"<attribute> <value>" (repr), so that a test sees what the panel asked.

Usage: holder.py <instance> -nodb -dlist <device> -ORBendPoint giop:tcp:127.0.0.1:<port>
"""
import math
import os
import threading
import time

import tango
from tango.server import Device

MODE = os.environ.get("M7401_HOLDER_MODE", "sane")
WRITES = os.environ.get("M7401_HOLDER_WRITES", "")
MODULES = ["Accelerator", "Bias", "Filament"]
CONFIGURATION = (
    "MinimumAcceleratorSet 0\nMaximumAcceleratorSet 30000\n"
    "MinimumBiasSet 0\nMaximumBiasSet 1000\n"
    "MinimumFilamentSet 0\nMaximumFilamentSet 2.2\n")


def values():
    """Each attribute: (Tango type, value, writable)."""
    v = {}
    for i, m in enumerate(MODULES):
        v[m + "Voltage"] = (tango.DevDouble, 100.0 * (i + 1), False)
        v[m + "Current"] = (tango.DevDouble, 1e-6 * (i + 1), False)
        v[m + "Temperature"] = (tango.DevDouble, 25.0 + i, False)
        v[m + "Setpoint"] = (tango.DevDouble, 0.0, True)
        v[m + "Enabled"] = (tango.DevBoolean, False, True)
        v[m + "FaultFlags"] = (tango.DevLong, 0, False)
        v[m + "Firmware"] = (tango.DevString, "0103", False)
        v[m + "Answering"] = (tango.DevBoolean, True, False)
    v.update({
        "CoolantAlarm": (tango.DevBoolean, False, False),
        "AlarmCountdown": (tango.DevLong, 0, False),
        "AlarmReason": (tango.DevString, "", False),
        "AlarmText": (tango.DevString, "", False),
        "FilamentLock": (tango.DevBoolean, False, True),
        "LockReference": (tango.DevDouble, 0.0, False),
        "EmitterVoltage": (tango.DevDouble, 100.0, False),
        "FilamentResistance": (tango.DevDouble, 0.0, False),
        "FilamentPower": (tango.DevDouble, 0.0, False),
        "FilamentWireTemperature": (tango.DevDouble, 27.0, False),
        "LastError": (tango.DevString, "", False),
        "DeviceType": (tango.DevLong, 7403, False),
        "Configuration": (tango.DevString, CONFIGURATION, False),
        "MeterStatus": (tango.DevLong, 0, False),
        "LineStopped": (tango.DevBoolean, MODE == "stopped", False),
        "PolledTicks": (tango.DevLong, 0, False),
    })
    if MODE == "long-voltage":
        v["AcceleratorVoltage"] = (tango.DevLong, 12345, False)
    elif MODE == "nan-set-value":
        v["AcceleratorSetpoint"] = (tango.DevDouble, math.nan, True)
    elif MODE == "huge":
        v["AcceleratorVoltage"] = (tango.DevDouble, math.inf, False)
        v["BiasVoltage"] = (tango.DevDouble, 1e308, False)
        v["AcceleratorTemperature"] = (tango.DevDouble, 1e308, False)
        v["FilamentCurrent"] = (tango.DevDouble, -math.inf, False)
    elif MODE == "no-config":
        v["Configuration"] = (tango.DevLong, 0, False)
    return v


class M7401Holder(Device):
    def init_device(self):
        Device.init_device(self)
        self.values = values()
        self.lock = threading.Lock()
        if MODE == "stopped":
            self.set_state(tango.DevState.FAULT)
            self.set_status("The port COM1 (sim) is closed")
        else:
            self.set_state(tango.DevState.ON)
            self.set_status("The holder runs (%s)" % MODE)
        for name, (kind, _, writable) in self.values.items():
            attr = tango.Attr(name, kind,
                              tango.AttrWriteType.READ_WRITE if writable else tango.AttrWriteType.READ)
            self.add_attribute(attr, self.read_value, self.write_value if writable else None)
            self.set_change_event(name, True, False)
        self.started = time.time()
        self.running = True
        self.ticker = threading.Thread(target=self.tick, daemon=True)
        self.ticker.start()

    def tick(self):
        while self.running:
            time.sleep(0.1)
            if MODE == "frozen" and time.time() - self.started > 1.0:
                continue
            with self.lock:
                kind, count, writable = self.values["PolledTicks"]
                self.values["PolledTicks"] = (kind, count + 1, writable)
            try:
                self.push_change_event("PolledTicks", count + 1)
            except tango.DevFailed:
                pass

    def read_value(self, attr):
        with self.lock:
            attr.set_value(self.values[attr.get_name()][1])

    def write_value(self, attr):
        value = attr.get_write_value()
        name = attr.get_name()
        if WRITES:
            with open(WRITES, "a") as f:
                f.write("%s %r\n" % (name, value))
        with self.lock:
            kind, _, writable = self.values[name]
            self.values[name] = (kind, value, writable)


if __name__ == "__main__":
    M7401Holder.run_server()
