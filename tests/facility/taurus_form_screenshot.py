"""Draws docs/taurus-form.png: `taurus form` on a simulated 7405 registered in
a facility's database, outputs on, under Xvfb.

  scripts/tango-facility.sh up /tmp/facility
  M7401_FACILITY_DIR=/tmp/facility M7401_SERVER=build/bin/740x_server \\
  PYTHONPATH=tests/facility:tests/server_py \\
      /usr/bin/python3 tests/facility/taurus_form_screenshot.py docs/taurus-form.png
"""

import os
import subprocess
import sys
import time

import facility

DEVICE = "gun/hv/1"
ATTRIBUTES = ["State", "AcceleratorVoltage", "AcceleratorCurrent", "AcceleratorSetpoint",
              "AcceleratorEnabled", "BiasVoltage", "BiasSetpoint", "FilamentCurrent",
              "FilamentSetpoint", "FilamentResistance", "AcceleratorTemperature",
              "AlarmCountdown"]


def draw(path, models):
    """In the X display's own process: the form, grabbed once its values came."""
    from taurus.external.qt import Qt
    from taurus.qt.qtgui.application import TaurusApplication
    from taurus.qt.qtgui.panel import TaurusForm
    app = TaurusApplication(sys.argv[:1], cmd_line_parser=None)
    form = TaurusForm()
    form.setModel(models)
    form.resize(760, 470)
    form.show()

    def grab():
        form.grab().save(path)
        app.quit()
    Qt.QTimer.singleShot(10000, grab)
    app.exec_()


def main(path):
    facility.require_facility()
    facility.register("gun1", [DEVICE], {DEVICE: {"SerialDevice": "COM1"}})
    with facility.FacilityServer("gun1", [DEVICE], ports={1: "sim"}) as server:
        d = server.client()
        d.write_attribute("AcceleratorSetpoint", 12000.0)
        d.write_attribute("BiasSetpoint", 800.0)
        d.write_attribute("FilamentSetpoint", 1.6)
        d.On()
        time.sleep(8)  # the outputs at their set values
        display = ":%d" % (90 + os.getpid() % 100)
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"])
        try:
            time.sleep(2)
            subprocess.run([sys.executable, __file__, "--draw", path]
                           + ["%s/%s" % (DEVICE, a) for a in ATTRIBUTES],
                           env=dict(os.environ, DISPLAY=display), check=True, timeout=120)
        finally:
            xvfb.terminate()
            xvfb.wait()
            d.Off()


if __name__ == "__main__":
    if sys.argv[1] == "--draw":
        draw(sys.argv[2], sys.argv[3:])
    else:
        main(os.path.abspath(sys.argv[1]))
