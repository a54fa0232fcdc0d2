// Help tips. (Filled in with the help work.)
#include "panel.h"

namespace panel {

std::string HelpText(const Panel&, int) { return {}; }
void HelpRequest(Panel&, int, int, int) {}
void ShowHelpTip(Panel&, int, int, int) {}

}  // namespace panel
