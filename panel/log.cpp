// Data log and statistics. (Filled in with the data log work.)
#include "panel.h"

namespace panel {

int WriteLog(Panel&, bool, const char*, ...) { return -1; }
void StatisticsStep(Panel&, const PollReadings&) {}
void LogStep(Panel&, const PollReadings&) {}

}  // namespace panel
