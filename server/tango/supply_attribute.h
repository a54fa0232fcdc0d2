// One attribute of the device, made from its row of the attribute table:
// its properties (unit, format, limits, alarm level, event thresholds) and
// the read and write that the device carries out.
#pragma once

#include <atomic>
#include <cstddef>

#include "attribute_table.h"
#include "tango_headers.h"

namespace server::tango {

class SupplyAttribute : public Tango::Attr {
 public:
  SupplyAttribute(const AttributeEntry& entry, Tango::CmdArgType type);

  void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override;
  void write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) override;

 private:
  // The device's own row (the table may be rebuilt by Init).
  const AttributeEntry& entry(Tango::DeviceImpl* device) const;
  std::string name_;
  mutable std::atomic<std::size_t> place_{0};
};

}  // namespace server::tango
