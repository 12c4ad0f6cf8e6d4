#include "app/shell/single_instance.hpp"

#include <unistd.h>

#include <climits>

#include "core/fs/read_file.hpp"

namespace obryn {

namespace {

constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg type='as' name='argv' direction='in'/>"
    "      <arg type='s' name='cwd' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// RequestName flag and answers of the bus daemon.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// A dying owner can hold the name a little longer than it answers calls; each round tries to
// take the name again.
constexpr int kClaimRounds = 5;
constexpr int kCallTimeoutMs = 5000;

GVariant* start_message(const std::vector<std::string>& args, const std::string& cwd) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& a : args) {
    // The bus carries only UTF-8 texts.
    gchar* valid = g_utf8_make_valid(a.c_str(), static_cast<gssize>(a.size()));
    g_variant_builder_add(&list, "s", valid);
    g_free(valid);
  }
  gchar* folder = g_utf8_make_valid(cwd.c_str(), static_cast<gssize>(cwd.size()));
  GVariant* message = g_variant_new("(ass)", &list, folder);
  g_free(folder);
  return message;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::vector<std::string>& args,
                                                      const std::string& cwd) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!self->bus_) return self;  // Lone

  // Serve the method before owning the name, so that no second start finds an owner without it.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {&SingleInstance::on_method_call, nullptr, nullptr, {}};
  self->registration_ = g_dbus_connection_register_object(
      self->bus_, kSingleInstancePath, node->interfaces[0], &vtable, self.get(), nullptr, nullptr);
  if (self->registration_ == 0) return self;  // Lone

  for (int round = 0; round < kClaimRounds; ++round) {
    GVariant* reply = g_dbus_connection_call_sync(
        self->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kSingleInstanceName, kDoNotQueue),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return self;  // Lone: the bus refuses names
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
      self->role_ = Role::Primary;
      return self;
    }
    GVariant* handed = g_dbus_connection_call_sync(
        self->bus_, kSingleInstanceName, kSingleInstancePath, kSingleInstanceInterface,
        "ExecuteCallback", start_message(args, cwd), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kCallTimeoutMs, nullptr, nullptr);
    if (handed) {
      g_variant_unref(handed);
      self->role_ = Role::Secondary;
      return self;
    }
    // The owner went away or does not answer: try to take its place.
    g_usleep(200 * 1000);
  }
  return self;  // Lone: neither owner nor handed over
}

SingleInstance::~SingleInstance() {
  if (bus_ && registration_) g_dbus_connection_unregister_object(bus_, registration_);
  if (bus_) g_object_unref(bus_);
}

void SingleInstance::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  if (g_strcmp0(method, "ExecuteCallback") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "unknown method");
    return;
  }
  std::vector<std::string> args;
  GVariantIter* iter = nullptr;
  const gchar* cwd = nullptr;
  g_variant_get(parameters, "(as&s)", &iter, &cwd);
  const gchar* arg = nullptr;
  while (g_variant_iter_loop(iter, "&s", &arg)) args.emplace_back(arg);
  g_variant_iter_free(iter);
  const std::string folder = cwd ? cwd : "";
  // Answer first: the second process is waiting to end.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (self->callback_) self->callback_(args, folder);
}

std::vector<std::string> own_arguments() {
  // The kernel keeps a command line well below this; /proc/self is a link, so links are followed.
  constexpr std::size_t kMaxCommandLine = 64u << 20;
  const std::string all = read_regular_file("/proc/self/cmdline", Links::follow, kMaxCommandLine).value_or("");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string own_working_folder() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

}  // namespace obryn
