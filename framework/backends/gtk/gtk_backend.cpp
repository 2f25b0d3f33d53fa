// Application lifecycle of the GTK backend: the GtkApplication, uniqueness
// on the session bus, the main loop and main-thread dispatch.
#include "backends/gtk/gtk_backend.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "backends/gtk/gtk_menu.hpp"
#include "core/downloads_folder.hpp"

namespace trellis {
std::unique_ptr<Backend> make_backend() { return std::make_unique<gtk::GtkBackend>(); }
}  // namespace trellis

namespace trellis::gtk {

GtkBackend::~GtkBackend() = default;

NativeWindow* native(WindowState& w) { return static_cast<NativeWindow*>(w.native.get()); }

namespace {

void on_second_launch(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  SecondLaunch launch;
  GVariantIter* iter = nullptr;
  const char* cwd = nullptr;
  g_variant_get(parameter, "(as&s)", &iter, &cwd);
  GlibPtr<GVariantIter, g_variant_iter_free> arguments(iter);
  const char* arg = nullptr;
  while (g_variant_iter_next(arguments.get(), "&s", &arg)) launch.arguments.emplace_back(arg);
  launch.working_directory = cwd ? cwd : "";
  self->state()->notify_second_launch(launch);
}

void on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (!self->ready) {
    self->ready = true;
    // Once, before the first window: what every window and web view shares.
    serve_app_scheme(*self->state());
    install_default_window_icon(*self->state());
    set_window_class(*self->state());
    if (self->on_ready) self->on_ready();
    if (self->on_event) self->on_event(RunEvent{RunEventKind::Ready, false});
    return;
  }
  bool visible = false;
  for (GList* l = gtk_application_get_windows(self->application()); l; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) visible = true;
  }
  // Re-opening a hidden application brings its windows back first, so
  // that what the re-open event then shows ends up in front.
  if (self->menus) show_windows_hidden_by_hide(*self->menus);
  if (self->on_event) self->on_event(RunEvent{RunEventKind::Reopen, visible});
}

// Passes this launch to the running instance that `remote` stands for.
void hand_over(GApplication* remote, const SecondLaunch& launch) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const auto& a : launch.arguments) g_variant_builder_add(&args, "s", a.c_str());
  g_action_group_activate_action(G_ACTION_GROUP(remote), "second-launch",
                                 g_variant_new("(ass)", &args, launch.working_directory.c_str()));
  if (GDBusConnection* bus = g_application_get_dbus_connection(remote)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

}  // namespace

Status GtkBackend::initialize(AppState& app) {
  main_thread_ = std::this_thread::get_id();
  state_ = &app;
  // No display yet: a later launch only hands itself over, and may come
  // from where there is none (a terminal over ssh, a service, a script).
  const std::string& id = app.context.config.identifier;
  if (!g_application_id_is_valid(id.c_str())) return fail("invalid application identifier \"" + id + "\"");
  app_ = GObjectPtr<GtkApplication>::adopt(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("second-launch", G_VARIANT_TYPE("(ass)")));
  g_signal_connect(action.get(), "activate", G_CALLBACK(on_second_launch), this);
  g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action.get()));
  g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
  return {};
}

Result<bool> GtkBackend::acquire_primary_instance(AppState& app, const SecondLaunch& launch) {
  // Registering the GtkApplication as the primary instance starts GTK up,
  // which needs the display. A plain launcher never becomes primary and
  // starts nothing of GTK; it finds the running instance if there is one.
  auto probe = GObjectPtr<GApplication>::adopt(
      g_application_new(app.context.config.identifier.c_str(), G_APPLICATION_IS_LAUNCHER));
  if (g_application_register(probe.get(), nullptr, nullptr) && g_application_get_is_remote(probe.get())) {
    hand_over(probe.get(), launch);
    return false;
  }
  pending_launch_ = launch;
  return true;
}

Result<bool> GtkBackend::open_display(AppState&) {
  if (auto st = open_default_display(); !st) return Unexpected<Error>{st.error()};
  // Without the single-instance extension the loop registers the
  // application itself, as GTK does.
  if (!pending_launch_) return true;
  GErrorHolder err;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, err.out())) {
    return Unexpected<Error>{err.to_error("cannot register the application on the session bus")};
  }
  if (!g_application_get_is_remote(G_APPLICATION(app_.get()))) return true;
  // A launch started alongside this one became the running instance first.
  hand_over(G_APPLICATION(app_.get()), *pending_launch_);
  return false;
}

int GtkBackend::run(AppState&, std::function<void()> ready_cb, std::function<void(RunEvent)> event_cb) {
  on_ready = std::move(ready_cb);
  on_event = std::move(event_cb);
  // Hidden windows must not end the application: only quit does.
  g_application_hold(G_APPLICATION(app_.get()));
  int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
  if (on_event) on_event(RunEvent{RunEventKind::Exit, false});
  return exit_status_ != 0 ? exit_status_ : status;
}

void GtkBackend::quit(int status) {
  exit_status_ = status;
  if (on_event) on_event(RunEvent{RunEventKind::ExitRequested, false});
  g_application_quit(G_APPLICATION(app_.get()));
}

void GtkBackend::post_to_main(std::function<void()> task) {
  // Always a source of the main context, never g_main_context_invoke: that
  // runs the task on the calling thread whenever no loop owns the context
  // (before the loop starts, after it ends), putting GTK calls on a worker.
  auto* boxed = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

std::vector<std::string> GtkBackend::launch_arguments() const {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::string GtkBackend::executable_path() const {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

Status GtkBackend::open_uri(const std::string& uri) {
  GErrorHolder err;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, err.out())) {
    return Unexpected<Error>{err.to_error("cannot open " + uri)};
  }
  return {};
}

Result<std::string> GtkBackend::downloads_folder() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  auto folder = choose_downloads_folder(configured ? std::optional<std::string>(configured) : std::nullopt,
                                        g_get_home_dir(), [](const std::string& path) {
                                          std::error_code ec;
                                          return std::filesystem::is_directory(path, ec);
                                        });
  if (!folder) return fail("the Downloads folder cannot be determined");
  return std::move(*folder);
}

std::shared_ptr<WindowState> GtkBackend::window_for_view(WebKitWebView* view) const {
  std::lock_guard lock(state_->windows_mutex);
  for (auto& w : state_->windows) {
    if (auto* n = native(*w); n && n->view.get() == view && !w->destroyed) return w;
  }
  return nullptr;
}

}  // namespace trellis::gtk
