// What the operator does at the panel, for tests of the logic on an
// in-memory window: a click on a check box of the panel (an Enable box, the
// Lock box) shows its new state and reaches the panel as that control's
// command, as the Qt window forwards it.
#pragma once

#include "core/dialog/view.h"

namespace supply::testing {

inline void ClickBox(Supply& p, int id, bool checked) {
  DialogOf(p)->window.setChecked(id, checked);
  PanelCommand(p, id, false);
}

}  // namespace supply::testing
