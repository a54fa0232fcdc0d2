/*
 * Gives Tango an attribute whose default properties come from one table row, and passes its reads
 * and writes on to the device. Only the row's name is kept: each call looks up the current row in
 * the calling device's own table and hands it over with the Tango attribute.
 */
#include "supply_attribute.h"

#include "supply_device.h"

namespace server::tango {

SupplyAttribute::SupplyAttribute(const AttributeEntry& entry, Tango::CmdArgType type)
    : Tango::Attr(entry.name.c_str(), type,
                  entry.write == WriteAction::kNone ? Tango::READ : Tango::READ_WRITE),
      name_(entry.name) {
  Tango::UserDefaultAttrProp props;
  props.set_label((entry.label.empty() ? entry.name : entry.label).c_str());
  props.set_description(entry.description.c_str());
  // An empty field is skipped, which leaves Tango's own default for that property.
  if (!entry.unit.empty()) props.set_unit(entry.unit.c_str());
  if (!entry.format.empty()) props.set_format(entry.format.c_str());
  if (!entry.displayUnit.empty()) props.set_display_unit(entry.displayUnit.c_str());
  if (!entry.minValue.empty()) props.set_min_value(entry.minValue.c_str());
  if (!entry.maxValue.empty()) props.set_max_value(entry.maxValue.c_str());
  if (!entry.maxAlarm.empty()) props.set_max_alarm(entry.maxAlarm.c_str());
  if (!entry.absChange.empty()) {
    props.set_event_abs_change(entry.absChange.c_str());
    props.set_archive_event_abs_change(entry.absChange.c_str());
  }
  if (!entry.archivePeriodMs.empty()) props.set_archive_event_period(entry.archivePeriodMs.c_str());
  set_default_properties(props);
  set_disp_level(entry.expert ? Tango::EXPERT : Tango::OPERATOR);
}

// The reference points into the device's table, so it holds only until that table is rebuilt.
const AttributeEntry& SupplyAttribute::entry(Tango::DeviceImpl* device) const {
  const std::vector<AttributeEntry>& table = static_cast<M7401Supply*>(device)->attributeTable();
  // Its place in the table, found once and again only after a rebuild moved it.
  const std::size_t at = place_;
  // The remembered place is only a hint: if it is 3 and the table now has 2 rows, the bounds test
  // fails before the name is read, and the scan below runs.
  if (at < table.size() && table[at].name == name_) return table[at];
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].name != name_) continue;
    place_ = i;
    return table[i];
  }
  // No row bears this name, so the client's call fails with a DevFailed.
  Tango::Except::throw_exception("M7401_NoAttribute", "No attribute " + name_,
                                 "SupplyAttribute::entry");
}

void SupplyAttribute::read(Tango::DeviceImpl* device, Tango::Attribute& attribute) {
  static_cast<M7401Supply*>(device)->readAttribute(entry(device), attribute);
}

void SupplyAttribute::write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) {
  static_cast<M7401Supply*>(device)->writeAttribute(entry(device), attribute);
}

}  // namespace server::tango
