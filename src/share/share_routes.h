#pragma once
// Every route of the media server: the media files, the UPnP descriptions
// and controls, and the event subscriptions it answers without keeping.

#include "share/http/http_request.h"
#include "share/http/share_socket.h"
#include "share/share_state.h"

namespace lorvey {

// Routes one request of `state`'s share and writes its answer; false when
// the connection must end. HEAD is answered on every GET route as GET is,
// without the body; a route the share does not have gets the fixed 404.
// A RequestAnswerer's body, on connection threads, any number at once.
bool answer_share_request(const ShareServerState& state, const HttpRequest& request, ShareWriter& writer);

}  // namespace lorvey
