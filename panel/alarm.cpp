// Alarm detection and the alarm window's countdown. (Filled in with the
// alarm work.)
#include "panel.h"

namespace panel {

void DetectAlarm(Panel&, const PollReadings&, const std::array<bool, 4>&) {}
bool ShowAlarm(Panel&, int) { return false; }
void AlarmTimerTick(Panel&) {}
void AlarmCloseCommand(Panel&) {}
void ClearOutputEnables(Panel&) {}

}  // namespace panel
