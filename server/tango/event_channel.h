// The name under which the server's event heartbeat is announced.
//
// A client follows a server's events only while that server's heartbeat
// reaches it: the admin device's ZmqEventSubscriptionChange answers a
// subscription with the name of the server's event channel, and the client
// takes "<channel>.heartbeat" as the heartbeat's name (a ZeroMQ topic) and
// the channel as the admin device's address. Without a database (-nodb,
// -file=) Tango 9.3.4 publishes the heartbeat as
// "tango://host:port/dserver/<server>/<instance>#dbase=no.heartbeat" but
// announces the channel without "#dbase=no" (DServer's
// zmq_event_subscription_change against ZmqEventSupplier's heartbeat name).
// Every client then misses every heartbeat: ten seconds after it
// subscribed its keep-alive thread declares the events lost
// (API_EventTimeout), tries to reach the admin device through a database
// that does not exist, and on its next round uses the admin proxy it has
// just deleted (a crash of the client in reconnect_to_zmq_channel).
#pragma once

namespace server::tango {

// Without a database, the admin device's ZmqEventSubscriptionChange
// announces the channel with "#dbase=no", as its heartbeat is published.
// Call after the server is initialised.
void AnnounceEventChannelAsPublished();

}  // namespace server::tango
