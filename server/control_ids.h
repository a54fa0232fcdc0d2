// The panel controls that the server front reads or sets, by name.
//
// The control logic addresses its window by control id. The server has no
// window, but it drives the logic through the same controls the operator
// uses on the panel: it checks Enable boxes, presses Stop, reads the "Error"
// field. Every id the server uses is named here, once.
#pragma once

namespace server::ids {

// Enable boxes in module order (Accelerator, Bias, Filament, Lens): a
// module's output is on while its box is checked.
inline constexpr int kEnableBox[4] = {3270, 3170, 3080, 4270};
// The filament lock's box (shown when ACC_FILAMENT_FB is set).
inline constexpr int kLockBox = 3290;
// Commands.
inline constexpr int kStopButton = 1040;
inline constexpr int kStartButton = 1050;
// COM1 .. COM7 radio buttons; none checked means COM8.
inline constexpr int kFirstComButton = 1000;
inline constexpr int kComButtons = 7;
// Device-type buttons, 7401 .. 7405 (there is no 504).
inline constexpr int kTypeButton[5] = {500, 501, 502, 503, 505};
// Texts the logic writes.
inline constexpr int kErrorField = 2900;
inline constexpr int kFirmwareField = 1060;
inline constexpr int kConnectionLamp[4] = {1035, 1036, 1037, 1038};
// The "Log to file" box: the server never writes the panel's data log.
inline constexpr int kLogToFileBox = 1200;

}  // namespace server::ids
