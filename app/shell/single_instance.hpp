#pragma once
// One launcher per session: the first process owns a well-known name on the session bus; a
// later start hands its argument list and working folder to the owner and ends.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace obryn {

inline constexpr const char* kSingleInstanceName = "mod.obryn.launcher.SingleInstance";
inline constexpr const char* kSingleInstancePath = "/mod/obryn/launcher/SingleInstance";
inline constexpr const char* kSingleInstanceInterface = "org.SingleInstance.DBus";

class SingleInstance {
 public:
  enum class Role {
    Primary,    // this process owns the name and serves second starts
    Secondary,  // another process owns it and has been handed our start
    Lone,       // no session bus: run without the guard
  };
  using Callback = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

  // Claims the name, or hands `args` and `cwd` to its owner. Calls of a second start arrive on
  // the default main context, so they wait until the loop runs.
  static std::unique_ptr<SingleInstance> claim(const std::vector<std::string>& args,
                                               const std::string& cwd);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  // What runs for each second start; until it is set, second starts are acknowledged only.
  void set_callback(Callback callback) { callback_ = std::move(callback); }

 private:
  SingleInstance() = default;
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);

  Role role_ = Role::Lone;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  Callback callback_;
};

// This process's own argument list (from /proc/self/cmdline) and working folder.
std::vector<std::string> own_arguments();
std::string own_working_folder();

}  // namespace obryn
