// A recording stand-in for the link library: the panel's export table filled
// with functions that write every call, with its arguments, into one
// process-wide recorder and answer from results the test scripts.
//
//   auto& rec = RecordingLink::Get();
//   rec.Reset();                       // fresh script: everything answers
//   rec.version[kModuleAddress[kBias]] = 0;   // the Bias does not answer
//   Supply p{win, rec.Api()};
//   ...
//   EXPECT_THAT(rec.Texts(), ElementsAre("OpenPort(1,57600)", ...));
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/link_api.h"

namespace supply::testing {

struct RecordedCall {
  std::string fn;      // export name without its prefix: "SetValue"
  int port = 0;
  int module = -1;     // -1 for exports without a module
  int arg = 0;         // baud, reset flag, watchdog time, enable bit
  double value = 0;    // SetValue's value
  std::string text;    // "SetValue(1,17,0.25,1)"
};

class RecordingLink {
 public:
  // A meter's scripted answer: the value returned and the status stored.
  struct Meter {
    double value = 0;
    int status = 0;
  };

  static RecordingLink& Get() {
    static RecordingLink link;
    return link;
  }

  // Forgets the calls and restores the default script: the port opens, the
  // four modules answer with versions 0x0101..0x0104, the alarm input is
  // off, every meter reads 0 with status 0.
  void Reset() { *this = RecordingLink(); }

  std::vector<RecordedCall> calls;
  int openResult = 0;
  int alarm = 0;
  std::map<int, int> version{{0, 0x0101}, {16, 0x0102}, {17, 0x0103}, {18, 0x0104}};
  std::map<int, Meter> voltage, current, temperature;  // by module address
  std::map<int, int> faultFlags;                       // by module address; 0 when absent
  // Runs after each call is recorded (a test may change the script there).
  std::function<void(const RecordedCall&)> onCall;

  // Puts a marker among the calls, e.g. the connect sequence's pause.
  void Note(const std::string& text) { calls.push_back({"note", 0, -1, 0, 0, text}); }
  void Clear() { calls.clear(); }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.text);
    return out;
  }
  // The calls of one export, in order.
  std::vector<RecordedCall> Calls(const std::string& fn) const {
    std::vector<RecordedCall> out;
    for (const auto& c : calls)
      if (c.fn == fn) out.push_back(c);
    return out;
  }
  // The texts of the calls of the given exports, in order.
  std::vector<std::string> Texts(const std::vector<std::string>& fns) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      for (const auto& f : fns)
        if (c.fn == f) out.push_back(c.text);
    return out;
  }

  static LinkApi Api() {
    LinkApi a;
    a.OpenPort = [](int port, int baud) {
      Get().Record("OpenPort", port, -1, baud, 0, Text("OpenPort(%d,%d)", port, baud));
      return Get().openResult;
    };
    a.ReadPort = [](int port, int module, void*, unsigned* count) {
      Get().Record("ReadPort", port, module, count ? static_cast<int>(*count) : 0, 0,
                   Text("ReadPort(%d,%d)", port, module));
      return 0;
    };
    a.WritePort = [](int port, int module, const void*, int count) {
      Get().Record("WritePort", port, module, count, 0,
                   Text("WritePort(%d,%d,%d)", port, module, count));
      return 0;
    };
    a.ClosePort = [](int port) {
      Get().Record("ClosePort", port, -1, 0, 0, Text("ClosePort(%d)", port));
      return 0;
    };
    a.Reset = [](int port, int module, int flag) {
      Get().Record("Reset", port, module, flag, 0, Text("Reset(%d,%d,%d)", port, module, flag));
      return 0;
    };
    a.GetVersion = [](int port, int module) {
      Get().Record("GetVersion", port, module, 0, 0, Text("GetVersion(%d,%d)", port, module));
      auto it = Get().version.find(module);
      return it == Get().version.end() ? 0 : it->second;
    };
    a.SetWD = [](int port, int module, int time) {
      Get().Record("SetWD", port, module, time, 0, Text("SetWD(%d,%d,%d)", port, module, time));
      return 0;
    };
    a.GetFaultFlags = [](int port, int module) {
      Get().Record("GetFaultFlags", port, module, 0, 0,
                   Text("GetFaultFlags(%d,%d)", port, module));
      auto it = Get().faultFlags.find(module);
      return it == Get().faultFlags.end() ? 0 : it->second;
    };
    a.GetStatusFlags = [](int port) {
      Get().Record("GetStatusFlags", port, -1, 0, 0, Text("GetStatusFlags(%d)", port));
      return 0;
    };
    a.GetAlarm = [](int port) {
      Get().Record("GetAlarm", port, -1, 0, 0, Text("GetAlarm(%d)", port));
      return Get().alarm;
    };
    a.GetErrorString = [](char* buffer, unsigned count) {
      Get().Record("GetErrorString", 0, -1, static_cast<int>(count), 0, "GetErrorString");
      if (buffer && count) buffer[0] = '\0';
      return 0;
    };
    a.GetVoltage = [](int port, int module, int* status) {
      return Get().ReadMeter("GetVoltage", Get().voltage, port, module, status);
    };
    a.GetCurrent = [](int port, int module, int* status) {
      return Get().ReadMeter("GetCurrent", Get().current, port, module, status);
    };
    a.GetTempearture = [](int port, int module, int* status) {
      return Get().ReadMeter("GetTempearture", Get().temperature, port, module, status);
    };
    a.SetValue = [](int port, int module, double value, int on) {
      Get().Record("SetValue", port, module, on, value,
                   Text("SetValue(%d,%d,%.17g,%d)", port, module, value, on));
      return 0;
    };
    a.GetEEPROM = [](int port, int module, int address) {
      Get().Record("GetEEPROM", port, module, address, 0,
                   Text("GetEEPROM(%d,%d,%d)", port, module, address));
      return 0;
    };
    a.SetEEPROM = [](int port, int module, int address, int data) {
      Get().Record("SetEEPROM", port, module, address, data,
                   Text("SetEEPROM(%d,%d,%d,%d)", port, module, address, data));
      return 0;
    };
    return a;
  }

 private:
  template <typename... Args>
  static std::string Text(const char* format, Args... args) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
  }

  void Record(const char* fn, int port, int module, int arg, double value, std::string text) {
    calls.push_back({fn, port, module, arg, value, std::move(text)});
    if (onCall) {
      auto hook = onCall;         // the hook may replace itself
      RecordedCall call = calls.back();  // and may record more calls
      hook(call);
    }
  }

  double ReadMeter(const char* fn, const std::map<int, Meter>& meters, int port, int module,
                   int* status) {
    Record(fn, port, module, 0, 0, Text("%s(%d,%d)", fn, port, module));
    Meter m;
    auto it = meters.find(module);
    if (it != meters.end()) m = it->second;
    if (status) *status = m.status;
    return m.value;
  }
};

}  // namespace supply::testing
