#include "event_channel.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "tango_headers.h"

namespace server::tango {
namespace {

// The heartbeat's own name: without a database the channel carries the
// modifier (the server's own class is not the database's).
bool HeartbeatCarriesModifier() { return !Tango::Util::_UseDb || Tango::Util::_FileDb; }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Tango's own ZmqEventSubscriptionChange, whose answer to a subscription
// names the channel as the heartbeat is published. Everything else (the
// checks, the subscription, the answers to "info" and to other actions) is
// Tango's.
class AnnouncedChannel : public Tango::Command {
 public:
  explicit AnnouncedChannel(Tango::Command* tangos)
      : Tango::Command(tangos->get_name().c_str(), tangos->get_in_type(), tangos->get_out_type(),
                       tangos->get_in_type_desc().c_str(), tangos->get_out_type_desc().c_str(),
                       tangos->get_disp_level()),
        tangos_(tangos) {}

  bool is_allowed(Tango::DeviceImpl* device, const CORBA::Any& in) override {
    return tangos_->is_allowed(device, in);
  }

  CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override {
    CORBA::Any* answer = tangos_->execute(device, in);
    if (!Subscribes(in)) return answer;
    const Tango::DevVarLongStringArray* given = nullptr;
    if (answer == nullptr || !(*answer >>= given) || given == nullptr) return answer;
    // Tango 9.3 and later end the answer with the event's topic and the
    // channel's name.
    const CORBA::ULong n = given->svalue.length();
    if (given->lvalue.length() == 0 || given->lvalue[0] < 930 || n < 2) return answer;
    const std::string channel = given->svalue[n - 1].in();
    if (channel.find('#') != std::string::npos) return answer;
    auto mended = std::make_unique<Tango::DevVarLongStringArray>(*given);
    mended->svalue[n - 1] = Tango::string_dup((channel + MODIFIER_DBASE_NO).c_str());
    delete answer;
    auto* out = new CORBA::Any();
    *out <<= mended.release();  // the Any owns it
    return out;
  }

 private:
  // A call that subscribes: device, attribute, "subscribe", event (and the
  // client's release).
  static bool Subscribes(const CORBA::Any& in) {
    const Tango::DevVarStringArray* args = nullptr;
    if (!(in >>= args) || args == nullptr || args->length() < 4) return false;
    return Lower((*args)[2].in()) == "subscribe";
  }

  std::unique_ptr<Tango::Command> tangos_;
};

}  // namespace

void AnnounceEventChannelAsPublished() {
  if (!HeartbeatCarriesModifier()) return;
  std::vector<Tango::Command*>& commands =
      Tango::Util::instance()->get_dserver_device()->get_device_class()->get_command_list();
  for (Tango::Command*& command : commands) {
    if (command->get_lower_name() != "zmqeventsubscriptionchange") continue;
    command = new AnnouncedChannel(command);
  }
}

}  // namespace server::tango
