// Warning boxes: caption "740x_control", the warning icon and one OK button.
#pragma once

#include <functional>

#include <QString>

namespace panel::qt {

inline constexpr const char* kWarningCaption = "740x_control";

// Shows the box and returns when the operator has closed it.
void ShowWarningBox(const QString& text);
// Shows the box and returns at once; `closed` runs when the operator has
// closed it.
void ShowWarningBoxLater(const QString& text, std::function<void()> closed);

}  // namespace panel::qt
