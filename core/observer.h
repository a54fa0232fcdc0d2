// What a view of the supply hears of it: SupplyObserver, told of each
// polled tick, event, change and warning. The events and changes are named
// in supply.h.
#pragma once

#include <array>
#include <functional>
#include <string>

namespace supply {

struct Supply;
enum class SupplyEvent;
enum class Change;

// A warning for the one who operates the supply. One that blocks waits
// (a nested loop keeps the poll timer running) until it is closed; one that
// does not is for warnings raised by the tick, which must not stop.
// `closed` runs when it is closed.
struct Warning {
  std::string text;
  bool blocking = false;
  std::function<void()> closed;
};

class SupplyObserver {
 public:
  virtual ~SupplyObserver() = default;
  // After every tick that polled, with the tick's readings in p.readings,
  // the values sent in p.poll.AppliedValues and the Enable boxes sent.
  virtual void tickDone(const Supply& p, const std::array<bool, 4>& asked) {
    (void)p;
    (void)asked;
  }
  virtual void event(const Supply& p, SupplyEvent what, int detail) {
    (void)p;
    (void)what;
    (void)detail;
  }
  // A warning for the one who operates the supply, where no observer shows
  // it in a box.
  virtual void message(const Supply& p, const std::string& text) {
    (void)p;
    (void)text;
  }
  // A warning: shown in a box by a view that has one (returning true: it
  // runs `closed` when the box closes), else handed on as a message.
  virtual bool warning(const Supply& p, const Warning& w) {
    message(p, w.text);
    return false;
  }
  virtual void changed(const Supply& p, Change what, int detail) {
    (void)p;
    (void)what;
    (void)detail;
  }
};

}  // namespace supply
