// The seventeen exports of the device link library, as the panel binds them
// by name at run time. Tests fill the same table with the static library's
// functions or with recording fakes.
#pragma once

namespace supply {

struct LinkApi {
  int (*OpenPort)(int port, int baud) = nullptr;
  int (*ReadPort)(int port, int module, void* buffer, unsigned* count) = nullptr;
  int (*WritePort)(int port, int module, const void* buffer, int count) = nullptr;
  int (*ClosePort)(int port) = nullptr;
  int (*Reset)(int port, int module, int flag) = nullptr;
  int (*GetVersion)(int port, int module) = nullptr;
  int (*SetWD)(int port, int module, int time) = nullptr;
  int (*GetFaultFlags)(int port, int module) = nullptr;
  int (*GetStatusFlags)(int port) = nullptr;
  int (*GetAlarm)(int port) = nullptr;
  int (*GetErrorString)(char* buffer, unsigned count) = nullptr;
  double (*GetVoltage)(int port, int module, int* status) = nullptr;
  double (*GetCurrent)(int port, int module, int* status) = nullptr;
  double (*GetTempearture)(int port, int module, int* status) = nullptr;
  int (*SetValue)(int port, int module, double value, int on) = nullptr;
  int (*GetEEPROM)(int port, int module, int address) = nullptr;
  int (*SetEEPROM)(int port, int module, int address, int data) = nullptr;
};

// The export names in binding order.
inline constexpr const char* kLinkExportNames[17] = {
    "M7401_OpenPort",     "M7401_ReadPort",       "M7401_WritePort",
    "M7401_ClosePort",    "M7401_Reset",          "M7401_GetVersion",
    "M7401_SetWD",        "M7401_GetFaultFlags",  "M7401_GetStatusFlags",
    "M7401_GetAlarm",     "M7401_GetErrorString", "M7401_GetVoltage",
    "M7401_GetCurrent",   "M7401_GetTempearture", "M7401_SetValue",
    "M7401_GetEEPROM",    "M7401_SetEEPROM"};

}  // namespace supply
