// The panel's controls by name.
//
// The core addresses a front's window by control id (dialog/window.h), and a front
// reports the operator's input by the same ids (PanelCommand, WheelSetValue,
// HelpRequest). Every id the core or a front uses is named here, once, grouped
// by the panel area that holds the control; a name's value is the control's
// id in the panel template and never changes. A front without widgets keeps
// the same controls in memory. The Enable boxes show the enables the core
// holds; a click on one is its command (PanelCommand), the operator's request.
#pragma once

namespace supply {

// --- Header row --------------------------------------------------------------
inline constexpr int kLogo = 100;  // the logo; its help names the program
// Device-type buttons; only the current type's is shown, and a click
// loads that type's configuration and connects again. There is no 504.
inline constexpr int kType7401Button = 500;
inline constexpr int kType7402Button = 501;
inline constexpr int kType7403Button = 502;
inline constexpr int kType7404Button = 503;
inline constexpr int kType7405Button = 505;
inline constexpr int kTypeButton[5] = {kType7401Button, kType7402Button, kType7403Button,
                                       kType7404Button, kType7405Button};

// --- Connection group --------------------------------------------------------
// COM1 .. COM7 radio buttons, kFirstComButton + n for COM(n+1); none
// checked means COM8.
inline constexpr int kFirstComButton = 1000;
inline constexpr int kComButtons = 7;
// Connection lamps, one text per module: "connecting", "Connected",
// "no comm", "no answer" (no valid reading on kSilentTicks ticks), "stop".
inline constexpr int kAcceleratorLamp = 1035;
inline constexpr int kBiasLamp = 1036;
inline constexpr int kFilamentLamp = 1037;
inline constexpr int kLensLamp = 1038;
inline constexpr int kStopButton = 1040;   // outputs to zero, port closed
inline constexpr int kStartButton = 1050;  // loads the configuration, connects again

// --- Internal Data and Status groups -----------------------------------------
inline constexpr int kFirmwareField = 1060;     // firmware revisions, "%04x:..."
inline constexpr int kTemperatureField = 1090;  // module temperatures, degC
inline constexpr int kErrorField = 2900;        // the tick's first failed meter status in words

// --- Corona detector and Calculated groups -----------------------------------
// The corona level, 0..1000; it takes no input, so the focus is parked on it.
inline constexpr int kCoronaBar = 3400;
// The calculated values, shown with a passive Bias (PASSIVE_BIAS); the
// emitter voltage not with SEPARATED_FEEDBACK.
inline constexpr int kCalculatedGroup = 3320;
inline constexpr int kEmitterVoltageLabel = 3330;
inline constexpr int kEmitterVoltageField = 3310;  // Accelerator minus Bias, V
inline constexpr int kWehneltCurrentLabel = 3340;
inline constexpr int kWehneltCurrentField = 3300;  // Accelerator minus Bias, uA

// --- Module groups -----------------------------------------------------------
// Each module's group box, over which the mouse wheel steps its set value.
inline constexpr int kAcceleratorGroup = 10000;
inline constexpr int kBiasGroup = 10010;
inline constexpr int kFilamentGroup = 10020;
inline constexpr int kLensGroup = 10030;

// In each group: the Enable box (the output is on while it is checked), the
// set value's edit, its up-down arrows and trackbar, the value last applied
// as text and as a bar (0..1000 of the full scale), the always hidden Use
// box, and the voltage and current meters.
inline constexpr int kAcceleratorEnableBox = 3270;
inline constexpr int kAcceleratorSetEdit = 3250;
inline constexpr int kAcceleratorUpDown = 3240;
inline constexpr int kAcceleratorTrackbar = 3220;
inline constexpr int kAcceleratorAppliedField = 3260;
inline constexpr int kAcceleratorOutputBar = 3230;
inline constexpr int kAcceleratorUseBox = 3280;
inline constexpr int kAcceleratorVoltageMeter = 3210;  // V
inline constexpr int kAcceleratorCurrentMeter = 3200;  // uA; "current/reference" while locked
// The filament lock (shown when ACC_FILAMENT_FB is set).
inline constexpr int kLockBox = 3290;

inline constexpr int kBiasEnableBox = 3170;  // hidden with a passive Bias
inline constexpr int kBiasSetEdit = 3150;
inline constexpr int kBiasUpDown = 3140;
inline constexpr int kBiasTrackbar = 3120;
inline constexpr int kBiasAppliedField = 3160;
inline constexpr int kBiasOutputBar = 3130;
inline constexpr int kBiasUseBox = 3180;
inline constexpr int kBiasVoltageMeter = 3110;  // V
inline constexpr int kBiasCurrentMeter = 3100;  // uA
// "Voltage to set", or "Resistor, kOhm" with RESISTOR_CONTROL.
inline constexpr int kBiasSetCaption = 3065;

inline constexpr int kFilamentEnableBox = 3080;
inline constexpr int kFilamentSetEdit = 3050;
inline constexpr int kFilamentUpDown = 3040;
inline constexpr int kFilamentTrackbar = 3020;
inline constexpr int kFilamentAppliedField = 3070;
inline constexpr int kFilamentOutputBar = 3030;
inline constexpr int kFilamentUseBox = 3090;
inline constexpr int kFilamentVoltageMeter = 3010;  // V
inline constexpr int kFilamentCurrentMeter = 3000;  // A
// "Current to set", or "Voltage to set" with VOLTAGE_CONTROL_F.
inline constexpr int kFilamentSetCaption = 3060;
// Filament resistance, power and temperature (shown with EXTRA_PARAMS), each
// a value and its one-letter label.
inline constexpr int kFilamentResistanceField = 3510;   // Ohm
inline constexpr int kFilamentPowerField = 3500;        // W
inline constexpr int kFilamentTemperatureField = 3520;  // degC
inline constexpr int kFilamentResistanceLabel = 3540;   // "R"
inline constexpr int kFilamentPowerLabel = 3530;        // "P"
inline constexpr int kFilamentTemperatureLabel = 3550;  // "T"

inline constexpr int kLensEnableBox = 4270;
inline constexpr int kLensSetEdit = 4250;
inline constexpr int kLensUpDown = 4240;
inline constexpr int kLensTrackbar = 4220;
inline constexpr int kLensAppliedField = 4260;
inline constexpr int kLensOutputBar = 4230;
inline constexpr int kLensUseBox = 4280;
inline constexpr int kLensVoltageMeter = 4210;  // V
inline constexpr int kLensCurrentMeter = 4200;  // uA

// The same controls in module order (Accelerator, Bias, Filament, Lens);
// kModuleControls (supply.h) holds each module's group, trackbar, up-down and
// edit.
inline constexpr int kEnableBox[4] = {kAcceleratorEnableBox, kBiasEnableBox,
                                      kFilamentEnableBox, kLensEnableBox};
inline constexpr int kTrackbar[4] = {kAcceleratorTrackbar, kBiasTrackbar, kFilamentTrackbar,
                                     kLensTrackbar};
inline constexpr int kOutputBar[4] = {kAcceleratorOutputBar, kBiasOutputBar,
                                      kFilamentOutputBar, kLensOutputBar};
inline constexpr int kUseBox[4] = {kAcceleratorUseBox, kBiasUseBox, kFilamentUseBox,
                                   kLensUseBox};
inline constexpr int kConnectionLamp[4] = {kAcceleratorLamp, kBiasLamp, kFilamentLamp,
                                           kLensLamp};

// The controls that ask something of the supply: a panel on a remote
// supply whose user may only read greys them out.
inline constexpr int kOperatorControls[] = {
    kStopButton,          kStartButton,         kLockBox,
    kAcceleratorEnableBox, kBiasEnableBox,      kFilamentEnableBox,   kLensEnableBox,
    kAcceleratorTrackbar, kBiasTrackbar,        kFilamentTrackbar,    kLensTrackbar,
    kAcceleratorUpDown,   kBiasUpDown,          kFilamentUpDown,      kLensUpDown};

// --- Bottom row --------------------------------------------------------------
// The coolant lamp: green, red on a low coolant level; the template hides it.
inline constexpr int kCoolantLamp = 6000;
inline constexpr int kLogNameEdit = 1210;    // the log's base name; COM number and .log follow
inline constexpr int kLogPeriodEdit = 1220;  // ms between log records
inline constexpr int kLogToFileBox = 1200;   // "Log to file" (shown with LOGMODE)
// CLOSE: outputs off and the program ends; with Ctrl, the configuration is
// loaded again and the panel connects again.
inline constexpr int kCloseButton = 8000;
// Opens the Trends window (Ctrl+T); added to the panel by its Qt front, in
// the free space below the calculated values.
inline constexpr int kTrendsButton = 8100;
// Standby (Ctrl+B): every output ramps down, then switches off; added by the
// Qt front beside the Trends button, shown while a ramp is configured.
inline constexpr int kStandbyButton = 8110;
// Go to (Ctrl+G): a menu of the operating points; added by the Qt front
// beside Standby, shown while a points file gave points. During a run it
// reads the step under way.
inline constexpr int kGoToButton = 8120;

// --- Ids without a control ---------------------------------------------------
// Stands for the panel as a whole in a help request: F1's general text, with
// the configuration file in use.
inline constexpr int kGeneralHelp = 110;
// What a help request reports for a label or frame without an id of its own:
// all ones in the low 16 bits. It has no help text.
inline constexpr int kUnnamedControl = 0xFFFF;

// --- The alarm window --------------------------------------------------------
inline constexpr int kAlarmWindowText = 7000;  // the alarm and the seconds left
// CLOSE (and Enter): the window closes before the count runs out, and the
// outputs stay as they are.
inline constexpr int kAlarmCloseButton = 1;

}  // namespace supply
