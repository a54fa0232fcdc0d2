// remote_probe DEVICE: a panel on the supply of Tango device DEVICE, in
// memory (no display), run as the account a facility test chooses. It
// follows the device until a whole picture has come, asks for an
// Accelerator set value of 3000 V as that account (through the source
// itself, past the controls a read-only panel greys out), waits for the
// answer, and prints what the panel showed as one line of JSON: whether it
// knew the supply, whether its user may only read, whether each operator
// control took input, the Accelerator's lamp and voltage meter, its set
// value, and the warnings the operator got.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/supply.h"
#include "core/remote.h"
#include "support/fake_window.h"
#include "tango_remote.h"

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: remote_probe DEVICE\n");
    return 2;
  }
  supply::testing::FakeWindow window;
  const supply::LinkApi none{};
  supply::Supply p(window, none);
  panel::remote::TangoRemote remote(argv[1]);
  p.remote = &remote;
  remote.start();
  supply::PanelCreate(p);

  using Clock = std::chrono::steady_clock;
  auto follow = [&](double seconds, auto done) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end && !done()) {
      supply::PollCycle(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    supply::PollCycle(p);
  };
  follow(30, [&] { return remote.view().known && p.readings.hasReading(supply::kAccelerator); });
  const bool known = remote.view().known;

  remote.setValue(supply::kAccelerator, 3000);
  follow(10, [&] {
    return !remote.pending(supply::RemoteRequest::kSetValue, supply::kAccelerator) &&
           (!window.warnings.empty() || p.SetValues[supply::kAccelerator] == 3000);
  });

  std::string enabled;
  for (int id : supply::kOperatorControls)
    enabled += std::string(enabled.empty() ? "" : ", ") + (window.isEnabled(id) ? "true" : "false");
  std::string warnings;
  for (const std::string& w : window.warnings)
    warnings += (warnings.empty() ? "" : ", ") + Quoted(w);
  std::printf(
      "{\"known\": %s, \"readOnly\": %s, \"controlsEnabled\": [%s], \"lamp\": %s, "
      "\"voltage\": %s, \"setValue\": %.17g, \"warnings\": [%s]}\n",
      known ? "true" : "false", p.follow.readOnly ? "true" : "false", enabled.c_str(),
      Quoted(window.text(supply::kAcceleratorLamp)).c_str(),
      Quoted(window.text(supply::kAcceleratorVoltageMeter)).c_str(),
      p.SetValues[supply::kAccelerator], warnings.c_str());
  return known ? 0 : 1;
}
