/*
 * Takes an application's bus name on a connection of its own and, when asked, exports an object
 * there whose calls get no reply. The object is registered before the name is requested, so
 * whoever finds the name owned also finds the object. A step that fails returns early with owned_
 * still false, which ok() reports.
 */
#include "support/hung_instance.h"

#include "platform/bus/session_bus.h"
#include "platform/bus/single_instance.h"

namespace lorvey::test {

namespace {

constexpr const char* APPLICATION_XML =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

void never_answer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                  GDBusMethodInvocation*, gpointer) {}

const GDBusInterfaceVTable VTABLE = {never_answer, nullptr, nullptr, {}};

}  // namespace

HungInstance::HungInstance(const std::string& bus_address, const std::string& name, bool exported) {
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  bus_ = g_dbus_connection_new_for_address_sync(bus_address.c_str(), flags, nullptr, nullptr, nullptr);
  if (!bus_) return;
  if (exported) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(APPLICATION_XML, nullptr);
    context_ = g_main_context_new();
    // GDBus dispatches an object's calls in the context that was thread-default at registration.
    // Nothing iterates this one, so calls queue up instead of reaching never_answer.
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(bus_, app_object_path(name).c_str(), node->interfaces[0], &VTABLE,
                                                      nullptr, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(node);
    if (registration_ == 0) return;
  }
  const auto code = request_bus_name(bus_, name, 2000);
  owned_ = code && *code == BUS_NAME_PRIMARY_OWNER;
}

HungInstance::~HungInstance() {
  if (bus_) {
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    // Closing the connection also makes the bus drop the name.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (context_) g_main_context_unref(context_);
}

}  // namespace lorvey::test
