#pragma once
// The record every thread of one running media share holds a reference to:
// the accept loop, its connection threads, the SSDP thread and the handle
// kept in SharedState. The fixed fields never change after creation, so they
// are read without a lock.

#include <filesystem>
#include <string>

#include "share/didl_listing.h"
#include "share/http/http_server_state.h"

namespace lorvey {

struct ShareServerState : HttpServerState {
  ShareServerState(std::filesystem::path root, std::string base_url, std::string uuid, std::string friendly_name,
                   ShareHttpLimits limits = {})
      : HttpServerState(limits),
        root(std::move(root)),
        base_url(std::move(base_url)),
        uuid(std::move(uuid)),
        friendly_name(std::move(friendly_name)) {}

  const std::filesystem::path root;  // canonical: absolute, links resolved
  const std::string base_url;        // "http://192.168.1.5:8200", no trailing slash
  const std::string uuid;            // 8-4-4-4-12 lower-case hexadecimal
  const std::string friendly_name;   // "Lorvey Remote (name)"
  // Folder listings kept between Browse requests; locks on its own.
  mutable ListingCache listings;
};

}  // namespace lorvey
