// The Qt side of a panel on a remote supply: the source's news (a tick
// complete, the server lost or found) runs the panel's poll cycle on the
// panel's own thread at once, one queued call waiting at a time. Header only,
// for the programs that show the panel with Qt (the source itself has no Qt).
#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <memory>

#include "core/supply.h"
#include "tango_remote.h"

namespace panel::remote {

class FollowOnPanelThread {
 public:
  // `context` lives on the panel's thread (its window); `remote` must
  // outlive this object, and `p` and `context` must outlive `remote`'s news:
  // the destructor stops them.
  FollowOnPanelThread(QObject& context, supply::Supply& p, TangoRemote& remote)
      : remote_(remote) {
    // Shared with the queued calls, which may run after this object is gone
    // (they die with `context`).
    auto waiting = waiting_;
    remote.onChange([waiting, &context, &p] {
      if (waiting->exchange(true)) return;
      QMetaObject::invokeMethod(
          &context,
          [waiting, &p] {
            *waiting = false;
            supply::PollCycle(p);
          },
          Qt::QueuedConnection);
    });
  }
  ~FollowOnPanelThread() { remote_.onChange({}); }
  FollowOnPanelThread(const FollowOnPanelThread&) = delete;
  FollowOnPanelThread& operator=(const FollowOnPanelThread&) = delete;

 private:
  TangoRemote& remote_;
  std::shared_ptr<std::atomic<bool>> waiting_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace panel::remote
