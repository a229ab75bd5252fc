#pragma once
// Every UPnP, DLNA and SSDP name the program speaks, written once: the TV
// search, the media server and the firewall advice all take them from here.

#include <cstdint>
#include <string_view>

#include "net/interfaces.h"

namespace lorvey {

// ---- SSDP
inline constexpr std::string_view SSDP_GROUP = "239.255.255.250";
inline constexpr Ipv4 SSDP_GROUP_IPV4{239, 255, 255, 250};
inline constexpr std::uint32_t SSDP_GROUP_HOST_ORDER =  // the same as a number, host order
    std::uint32_t{SSDP_GROUP_IPV4[0]} << 24 | std::uint32_t{SSDP_GROUP_IPV4[1]} << 16 |
    std::uint32_t{SSDP_GROUP_IPV4[2]} << 8 | SSDP_GROUP_IPV4[3];
inline constexpr std::uint16_t SSDP_PORT = 1900;
inline constexpr std::string_view SSDP_HOST = "239.255.255.250:1900";  // the HOST line's value
inline constexpr std::string_view SSDP_DISCOVER = "ssdp:discover";
inline constexpr std::string_view SSDP_ALL = "ssdp:all";
inline constexpr std::string_view SSDP_ALIVE = "ssdp:alive";
inline constexpr std::string_view SSDP_BYEBYE = "ssdp:byebye";
inline constexpr std::string_view UPNP_ROOT_DEVICE = "upnp:rootdevice";
inline constexpr std::string_view ROKU_ECP_TARGET = "roku:ecp";  // what a Roku answers to

// The product token in SERVER lines of SSDP and HTTP answers alike.
inline constexpr std::string_view SERVER_TEXT = "UPnP/1.0 lorvey-remote";

// ---- UPnP device and services of the media server
inline constexpr std::string_view DEVICE_TYPE = "urn:schemas-upnp-org:device:MediaServer:1";
inline constexpr std::string_view CD_SERVICE_TYPE = "urn:schemas-upnp-org:service:ContentDirectory:1";
inline constexpr std::string_view CM_SERVICE_TYPE = "urn:schemas-upnp-org:service:ConnectionManager:1";
inline constexpr std::string_view UPNP_CONTROL_NS = "urn:schemas-upnp-org:control-1-0";
inline constexpr std::string_view SOAP_ENVELOPE_NS = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view SOAP_ENCODING_NS = "http://schemas.xmlsoap.org/soap/encoding/";

// The media server's TCP ports: the first free one of these is taken.
inline constexpr std::uint16_t FIRST_SHARE_PORT = 8200;
inline constexpr std::uint16_t LAST_SHARE_PORT = 8209;

// ---- DLNA
inline constexpr std::string_view DLNA_TRANSFER_MODE_HEADER = "transferMode.dlna.org";
inline constexpr std::string_view DLNA_CONTENT_FEATURES_HEADER = "contentFeatures.dlna.org";

}  // namespace lorvey
