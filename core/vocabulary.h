// The supply's words for a control system: one table, one row an attribute,
// free of any control system's library. Each row names the attribute, its
// type, unit, format, label and display unit, whether a control system may
// write it, how its value reads from a Snapshot and how a value received
// stores into a RemoteView.
//
// Who reads it: the Tango server builds its attributes from the rows
// (server/attribute_table.h) and the Channel Access server its PVs through
// that same table; the panel's Tango source (panel/remote/) looks each
// received attribute up by name here and stores it by its row, and reads
// back after a request the rows that request changes. A new attribute is a
// new row: served by both servers and decoded by the remote panel.
#pragma once

#include <array>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "remote.h"
#include "snapshot.h"

namespace supply {

enum class WordType { kDouble, kBool, kLong, kString };

// What a write of the attribute asks for.
enum class WriteAction {
  kNone, kSetValue, kEnable, kLock, kRampUp, kRampDown,
  kTripCurrent, kTripDelay, kTripAction,  // toward a safer value only (overcurrent.h)
};

// A value and whether it is valid now (a reading taken from a polled tick).
struct WordValue {
  std::variant<double, bool, long, std::string> value;
  bool valid = true;
};

// A value as a source received it. `has`: it came as the row's type (and,
// for a number, as a finite one); otherwise the attribute has no value now.
struct Received {
  bool has = false;
  double number = 0;
  bool flag = false;
  long whole = 0;
  std::string text;
  long long dateUs = 0;  // its time stamp, calendar microseconds
};

// Where a row's unit comes from: written in the row, or the module's set
// value's unit (volts, kilo-ohms for a resistor-set Bias, amperes or volts
// for the Filament), per second for a ramp rate.
enum class UnitOf { kRow, kSetValue, kSetValuePerSecond };

// Where the limits of a written value come from.
enum class WriteLimitsOf { kNone, kModule, kNotBelowZero };

inline constexpr double kNoChange = std::numeric_limits<double>::quiet_NaN();

struct Word {
  // The attribute's name; a module's row is named after the module
  // ("Voltage": AcceleratorVoltage, BiasVoltage, ...).
  std::string name;
  bool perModule = false;
  WordType type = WordType::kDouble;
  WriteAction write = WriteAction::kNone;
  std::string unit;
  UnitOf unitOf = UnitOf::kRow;
  // The printf format of a number, per module for a module's row ([0] for
  // the supply's).
  std::array<std::string, 4> format;
  // In words; a module's row after the module's name ("voltage":
  // "Accelerator voltage").
  std::string label;
  // The unit a value reads best in, per module as `format`, where it is
  // not the row's unit ("uA" for the currents of the high-voltage modules,
  // which are microamperes), and its factor: the value times
  // `displayFactor` is in `displayUnit`.
  std::array<std::string, 4> displayUnit;
  std::array<double, 4> displayFactor{1, 1, 1, 1};
  // The change that is an event (absolute), per module as `format`;
  // kNoChange: every change is.
  std::array<double, 4> change{kNoChange, kNoChange, kNoChange, kNoChange};
  std::string description;
  // The Bias's description with PASSIVE_BIAS, where it differs.
  std::string passiveBiasDescription;
  WriteLimitsOf limits = WriteLimitsOf::kNone;
  bool alarmAtShutdownTemp = false;  // the level of alarm is ShutdownTemp
  bool expert = false;
  // Its value closes a tick: a source that receives it has every value of
  // that tick, and the servers send its event after every other of the tick.
  bool endsTick = false;

  // Its value in a snapshot, for `module` (-1 for the supply's rows).
  WordValue (*read)(const Snapshot& s, int module) = nullptr;
  // Stores a value received into a remote panel's view; nullptr: the panel
  // does not take it, as it computes the value itself from the readings
  // (the calculated values) or does not show it.
  void (*store)(RemoteView& v, int module, const Received& value) = nullptr;
  // The request whose answer changes this value, so that the panel reads
  // it back before the request counts as answered; `everyModule`: a
  // request for one module changes the row of every module (the enables'
  // couplings).
  bool readBack = false;
  RemoteRequest readBackAfter = RemoteRequest::kCommand;
  bool everyModule = false;
};

// A row and the module an attribute name stands for.
struct WordOf {
  const Word* word = nullptr;
  int module = -1;
};

class Vocabulary {
 public:
  explicit Vocabulary(std::vector<Word> rows);
  // Its names point into its rows: it stays where it was made.
  Vocabulary(const Vocabulary&) = delete;
  Vocabulary& operator=(const Vocabulary&) = delete;
  // The supply's own table.
  static const Vocabulary& Supply();

  const std::vector<Word>& rows() const { return rows_; }
  // The row an attribute name stands for, whatever its letters' case;
  // none for a name the table does not have.
  WordOf find(std::string_view name) const;
  // The attribute's name for a row, a module's row for `module`.
  static std::string NameOf(const Word& word, int module);
  static std::string LabelOf(const Word& word, int module);
  // The row's unit for a supply whose snapshot is `s`.
  static std::string UnitFor(const Word& word, const Snapshot& s, int module);
  // The attribute that `write` writes for `module`, "" when none does.
  std::string written(WriteAction write, int module) const;
  // The attributes whose values the answer to a request of `kind` for
  // `module` changes, of the modules `present`.
  std::vector<std::string> readBack(RemoteRequest kind, int module,
                                    const std::array<bool, 4>& present) const;

 private:
  std::vector<Word> rows_;
  std::map<std::string, WordOf> byName_;  // lower-case names, every module's
};

// Lower-case letters of a name, as the vocabulary finds it.
std::string LowerCase(std::string_view text);

}  // namespace supply
