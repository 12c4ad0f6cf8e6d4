#include "app/shell/tray.hpp"

#include "app/shell/window.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/util/config_dir.hpp"
#include "core/util/file_io.hpp"

namespace obryn {

namespace {

constexpr const char* kOpenText = "Open Obryn Launcher";
constexpr const char* kQuitText = "Quit";
constexpr const char* kTooltip = "Obryn Launcher";
constexpr const char* kIndicatorId = "obryn-launcher";
constexpr const char* kIconName = "obryn-launcher";  // obryn-launcher.png in the icon folder
constexpr const char* kThemeIconName = "application-x-executable";

// The few entry points of the indicator library, declared here so that no headers of it are
// needed; both libraries share this C interface.
struct IndicatorApi {
  using New = GObject* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(GObject*, int status);
  using SetMenu = void (*)(GObject*, GtkMenu*);
  using SetText = void (*)(GObject*, const char*);

  static constexpr int category_application_status = 0;
  static constexpr int status_active = 1;

  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetText set_icon_theme_path = nullptr;  // optional
  SetText set_title = nullptr;            // optional

  static std::optional<IndicatorApi> load() {
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      // Kept loaded for the life of the process: the indicator lives that long.
      void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (!lib) continue;
      IndicatorApi api;
      api.create = reinterpret_cast<New>(dlsym(lib, "app_indicator_new"));
      api.set_status = reinterpret_cast<SetStatus>(dlsym(lib, "app_indicator_set_status"));
      api.set_menu = reinterpret_cast<SetMenu>(dlsym(lib, "app_indicator_set_menu"));
      api.set_icon_theme_path =
          reinterpret_cast<SetText>(dlsym(lib, "app_indicator_set_icon_theme_path"));
      api.set_title = reinterpret_cast<SetText>(dlsym(lib, "app_indicator_set_title"));
      if (api.create && api.set_status && api.set_menu) return api;
      dlclose(lib);
    }
    return std::nullopt;
  }
};

bool private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  // A link or someone else's folder could make us write where another user reads.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 0077) == 0;
}


// Writes the icon as "obryn-launcher.png" into the icon folder; answers the folder, or empty.
std::string write_icon_file(GdkPixbuf* pixbuf) {
  const std::string folder = tray_icon_folder();
  if (folder.empty()) return {};
  gchar* png = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr)) return {};
  auto written = write_file_atomic(folder, std::string(kIconName) + ".png",
                                   std::string_view(png, size));
  g_free(png);
  return written ? folder : std::string();
}

}  // namespace

std::string tray_icon_folder() {
  // GLib answers the cache folder when the session has no runtime folder; that one is not
  // private to the session, so the configuration folder serves instead.
  const std::string runtime = g_get_user_runtime_dir();
  if (!runtime.empty() && runtime != g_get_user_cache_dir()) {
    const std::filesystem::path folder = std::filesystem::path(runtime) / "obryn-launcher-tray";
    if (private_folder(folder)) return folder.string();
  }
  const std::filesystem::path config = config_dir() / "tray";
  if (private_folder(config)) return config.string();
  return {};
}

std::expected<std::shared_ptr<Tray>, std::string> Tray::build(const WindowIcon& icon,
                                                               std::shared_ptr<MainLoop> loop,
                                                               TrayHandlers handlers) {
  std::shared_ptr<Tray> tray(new Tray());
  tray->loop_ = std::move(loop);
  tray->handlers_ = std::move(handlers);

  tray->open_ = GTK_MENU_ITEM(gtk_menu_item_new_with_label(kOpenText));
  tray->quit_ = GTK_MENU_ITEM(gtk_menu_item_new_with_label(kQuitText));
  if (!tray->open_ || !tray->quit_) return std::unexpected("cannot build the tray menu items");
  tray->menu_ = GTK_MENU(gtk_menu_new());
  if (!tray->menu_) return std::unexpected("cannot build the tray menu");
  g_object_ref_sink(tray->menu_);
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), GTK_WIDGET(tray->open_));
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), GTK_WIDGET(tray->quit_));
  gtk_widget_show_all(GTK_WIDGET(tray->menu_));

  // The signal handlers reach the tray through a raw pointer: it lives to the end of the
  // process, and its destructor disconnects them first.
  Tray* self = tray.get();
  g_signal_connect(tray->open_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     auto* t = static_cast<Tray*>(data);
                     if (t->handlers_.on_menu) t->handlers_.on_menu("open");
                   }),
                   self);
  g_signal_connect(tray->quit_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     auto* t = static_cast<Tray*>(data);
                     if (t->handlers_.on_menu) t->handlers_.on_menu("quit");
                   }),
                   self);

  GdkPixbuf* pixbuf = icon_pixbuf(icon);
  if (auto api = IndicatorApi::load()) {
    const std::string folder = write_icon_file(pixbuf);
    GObject* indicator =
        api->create(kIndicatorId, folder.empty() ? kThemeIconName : kIconName,
                    IndicatorApi::category_application_status);
    if (indicator) {
      if (!folder.empty() && api->set_icon_theme_path)
        api->set_icon_theme_path(indicator, folder.c_str());
      // Hosts show the title where a tooltip would go; the interface has no tooltip of its own.
      if (api->set_title) api->set_title(indicator, kTooltip);
      api->set_menu(indicator, tray->menu_);
      api->set_status(indicator, IndicatorApi::status_active);
      tray->icon_ = indicator;
      tray->backend_ = Backend::Indicator;
    }
  }
  if (!tray->icon_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* status = gtk_status_icon_new_from_pixbuf(pixbuf);
    if (!status) {
      g_object_unref(pixbuf);
      return std::unexpected("cannot build the tray icon");
    }
    gtk_status_icon_set_tooltip_text(status, kTooltip);
    gtk_status_icon_set_visible(status, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    auto on_button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
      auto* t = static_cast<Tray*>(data);
      TrayIconEvent e;
      e.kind = event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE
                   ? TrayIconEvent::Kind::Click
                   : TrayIconEvent::Kind::Other;
      e.button = event->button;
      e.released = event->type == GDK_BUTTON_RELEASE;
      if (t->handlers_.on_icon) t->handlers_.on_icon(e);
      return FALSE;
    };
    g_signal_connect(status, "button-press-event", G_CALLBACK(on_button), self);
    g_signal_connect(status, "button-release-event", G_CALLBACK(on_button), self);
    // The desktop's menu gesture (a right click) opens the menu; a left click does not.
    g_signal_connect(status, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                       gtk_menu_popup_at_pointer(static_cast<Tray*>(data)->menu_, nullptr);
                     }),
                     self);
    tray->icon_ = G_OBJECT(status);
    tray->backend_ = Backend::StatusIcon;
  }
  g_object_unref(pixbuf);
  return tray;
}

Tray::~Tray() {
  for (gpointer object : {static_cast<gpointer>(open_), static_cast<gpointer>(quit_),
                          static_cast<gpointer>(icon_)})
    if (object) g_signal_handlers_disconnect_by_data(object, this);
  if (icon_) g_object_unref(icon_);
  if (menu_) {
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
}

GtkMenuItem* Tray::item(const std::string& id) const {
  if (id == "open") return open_;
  if (id == "quit") return quit_;
  return nullptr;
}

void Tray::apply_labels(const std::string& open, const std::string& quit) {
  if (open_) gtk_menu_item_set_label(open_, open.c_str());
  if (quit_) gtk_menu_item_set_label(quit_, quit.c_str());
}

void Tray::set_labels(const std::string& open, const std::string& quit) {
  if (!loop_ || loop_->is_main_thread()) {
    apply_labels(open, quit);
    return;
  }
  // The tray lives to the end of the process, so the posted job may keep a raw pointer.
  loop_->post([this, open, quit] { apply_labels(open, quit); });
}

}  // namespace obryn
