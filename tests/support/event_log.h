// The events the supply tells its observers, in order, for tests of what
// a view hears.
#pragma once

#include <utility>
#include <vector>

#include "core/supply.h"

namespace supply::testing {

struct EventLog : SupplyObserver {
  std::vector<std::pair<SupplyEvent, int>> events;
  void event(const Supply&, SupplyEvent what, int detail) override {
    events.emplace_back(what, detail);
  }
  // The detail of every event of kind `what`, in order.
  std::vector<int> details(SupplyEvent what) const {
    std::vector<int> out;
    for (const auto& e : events)
      if (e.first == what) out.push_back(e.second);
    return out;
  }
  int count(SupplyEvent what) const { return static_cast<int>(details(what).size()); }
};

}  // namespace supply::testing
