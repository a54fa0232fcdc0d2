#include "supply_attribute.h"

#include "supply_device.h"

namespace server::tango {

SupplyAttribute::SupplyAttribute(const AttributeSpec& spec, Tango::CmdArgType type)
    : Tango::Attr(spec.name.c_str(), type,
                  spec.write == WriteAction::kNone ? Tango::READ : Tango::READ_WRITE),
      name_(spec.name) {
  Tango::UserDefaultAttrProp props;
  props.set_label(spec.name.c_str());
  props.set_description(spec.description.c_str());
  if (!spec.unit.empty()) props.set_unit(spec.unit.c_str());
  if (!spec.format.empty()) props.set_format(spec.format.c_str());
  if (!spec.minValue.empty()) props.set_min_value(spec.minValue.c_str());
  if (!spec.maxValue.empty()) props.set_max_value(spec.maxValue.c_str());
  if (!spec.maxAlarm.empty()) props.set_max_alarm(spec.maxAlarm.c_str());
  if (!spec.absChange.empty()) {
    props.set_event_abs_change(spec.absChange.c_str());
    props.set_archive_event_abs_change(spec.absChange.c_str());
  }
  if (!spec.archivePeriodMs.empty()) props.set_archive_event_period(spec.archivePeriodMs.c_str());
  set_default_properties(props);
  set_disp_level(spec.expert ? Tango::EXPERT : Tango::OPERATOR);
}

const AttributeSpec& SupplyAttribute::spec(Tango::DeviceImpl* device) const {
  auto* supply = static_cast<M7401Supply*>(device);
  for (const AttributeSpec& s : supply->attributeTable())
    if (s.name == name_) return s;
  Tango::Except::throw_exception("M7401_NoAttribute", "No attribute " + name_,
                                 "SupplyAttribute::spec");
}

void SupplyAttribute::read(Tango::DeviceImpl* device, Tango::Attribute& attribute) {
  static_cast<M7401Supply*>(device)->readAttribute(spec(device), attribute);
}

void SupplyAttribute::write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) {
  static_cast<M7401Supply*>(device)->writeAttribute(spec(device), attribute);
}

}  // namespace server::tango
