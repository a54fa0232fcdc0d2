// The export table filled with the link library's functions as linked at
// build time, for a front (or a test) that links libm7401 instead of
// loading it: the Tango server links the shared library, tests the static
// one.
#pragma once

#include "link_api.h"
#include "m7401.h"

namespace supply {

inline LinkApi LinkedLinkApi() {
  LinkApi a;
  a.OpenPort = M7401_OpenPort;
  a.ReadPort = M7401_ReadPort;
  a.WritePort = M7401_WritePort;
  a.ClosePort = M7401_ClosePort;
  a.Reset = M7401_Reset;
  a.GetVersion = M7401_GetVersion;
  a.SetWD = M7401_SetWD;
  a.GetFaultFlags = M7401_GetFaultFlags;
  a.GetStatusFlags = M7401_GetStatusFlags;
  a.GetAlarm = M7401_GetAlarm;
  a.GetErrorString = M7401_GetErrorString;
  a.GetVoltage = M7401_GetVoltage;
  a.GetCurrent = M7401_GetCurrent;
  a.GetTempearture = M7401_GetTempearture;
  a.SetValue = M7401_SetValue;
  a.GetEEPROM = M7401_GetEEPROM;
  a.SetEEPROM = M7401_SetEEPROM;
  return a;
}

}  // namespace supply
