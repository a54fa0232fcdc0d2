// The modules' health beyond their meter reads: the line's failure (no
// module gave a reading on kLineFailureTicks polled ticks in a row), a
// module's reading overdue (none for kNoReadingFaultMs by the end of the
// tick) and the fault flags the modules latch (a fired watchdog, a
// restart), for a front that reads them. Whether a single module answers is
// its meter reads' (poll.cpp); a fault-flag read that fails changes nothing.
#include <algorithm>

#include "supply.h"

namespace supply {

void StartFaultWatch(Supply& p) {
  FaultWatch& w = p.faults;
  w.flags = {};
  w.ticksSinceConnect = 0;
  w.lineFailureTicks = 0;
  if (!w.readFlags) return;
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m)
    if (p.state.ModuleConnected[m]) p.link.GetFaultFlags(p.state.PortIndex, kModuleAddress[m]);
}

void WatchFaults(Supply& p) {
  FaultWatch& w = p.faults;
  ++w.ticksSinceConnect;
  const int modules = ModuleCount(p.state.DeviceType);
  bool anyReading = false;
  for (int m = 0; m < modules; ++m) anyReading = anyReading || p.readings.hasReading(m);
  w.lineFailureTicks = anyReading ? 0 : w.lineFailureTicks + 1;
  // Judged at the end of the tick: the time-outs of a module that does not
  // answer make the tick that meets them long.
  const long long now = p.host.clockMs();
  for (int m = 0; m < modules; ++m) {
    ModuleHealth& h = p.health[m];
    h.readingOverdue = !p.readings.hasReading(m) && h.lastReadingMs >= 0 &&
                       now - h.lastReadingMs >= kNoReadingFaultMs;
  }

  if (!w.readFlags) return;
  const int period = std::max(1, w.periodTicks);
  const int slot = static_cast<int>((w.ticksSinceConnect - 1) % period);
  if (slot >= modules || !p.state.ModuleConnected[slot]) return;
  if (!BetweenExchanges(p)) return;
  const int flags = p.link.GetFaultFlags(p.state.PortIndex, kModuleAddress[slot]);
  if (flags < 0) return;
  const int fresh = flags & ~w.flags[slot];
  w.flags[slot] |= flags;
  if (fresh & kFaultWatchdogFired) WatchdogFired(p, slot);
  if (fresh & kFaultRestarted) p.protection.restartedPending |= 1u << slot;
  if (fresh) Notify(p, SupplyEvent::kFaultFlags, slot);
}

}  // namespace supply
