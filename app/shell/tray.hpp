#pragma once
// The tray icon with its two-item menu ("open", "quit"). The icon goes through the desktop's
// StatusNotifier service (libayatana-appindicator3, else libappindicator3, opened at run time);
// without either library a GtkStatusIcon stands in. Every method runs on the loop thread,
// except set_labels, which hands its work to the loop when called elsewhere.
#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/runtime/main_loop.hpp"
#include "app/runtime/tray_labels.hpp"
#include "app/shell/page/app_context.hpp"

namespace obryn {

// What the icon itself reports: its kind, the mouse button and whether it went up or down.
struct TrayIconEvent {
  enum class Kind { Click, Other } kind = Kind::Other;
  guint button = 0;
  bool released = false;
};

struct TrayHandlers {
  std::function<void(const std::string& id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class Tray final : public TrayLabels {
 public:
  enum class Backend { Indicator, StatusIcon };

  static std::expected<std::shared_ptr<Tray>, std::string> build(const WindowIcon& icon,
                                                                 std::shared_ptr<MainLoop> loop,
                                                                 TrayHandlers handlers);
  ~Tray() override;

  void set_labels(const std::string& open, const std::string& quit) override;

  Backend backend() const { return backend_; }
  // The menu item with id "open" or "quit"; nullptr for any other id.
  GtkMenuItem* item(const std::string& id) const;

 private:
  Tray() = default;
  void apply_labels(const std::string& open, const std::string& quit);

  std::shared_ptr<MainLoop> loop_;
  TrayHandlers handlers_;
  Backend backend_ = Backend::StatusIcon;
  GtkMenu* menu_ = nullptr;
  GtkMenuItem* open_ = nullptr;
  GtkMenuItem* quit_ = nullptr;
  GObject* icon_ = nullptr;  // the indicator or the status icon
};

// Where the tray icon's picture is written for the indicator, which takes a file, not pixels:
// a folder of the user's runtime folder only the user can reach. Empty when none can be made.
std::string tray_icon_folder();

}  // namespace obryn
