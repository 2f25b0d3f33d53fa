// The headless backend: windows are records, the platform's deliveries are
// injected by tests, and the main-thread queue really queues.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/app_state.hpp"
#include "core/message_dialog_request.hpp"
#include "trellis/headless.hpp"

namespace trellis::headless {

class HeadlessBackend final : public Backend {
 public:
  Status initialize(AppState& app) override;
  Result<bool> acquire_primary_instance(AppState& app, const SecondLaunch& launch) override;
  Result<bool> open_display(AppState&) override { return true; }
  int run(AppState& app, std::function<void()> on_ready, std::function<void(RunEvent)> on_event) override;
  void quit(int status) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void post_to_main(std::function<void()> task) override;
  std::vector<std::string> launch_arguments() const override;
  std::string executable_path() const override { return "/proc/self/exe"; }

  Status create_window(WindowState& window, const WebviewWindow& handle) override;
  Status show(WindowState& w) override;
  Status hide(WindowState& w) override;
  Status focus(WindowState& w) override;
  Status unminimize(WindowState& w) override;
  Status set_title(WindowState& w, const std::string& title) override;
  Result<bool> is_visible(WindowState& w) override;
  Result<bool> is_focused(WindowState& w) override;
  Status print(WindowState& w) override;
  Status reload(WindowState& w) override;
  Status navigate(WindowState& w, const std::string& url) override;
  Status eval(WindowState& w, const std::string& script) override;
  Status create_menu_node(MenuNode& node) override;
  Status set_windows_menu(const AppHandle& app, const MenuNode& submenu) override;
  Status set_app_menu(const AppHandle& app, const MenuNode& menu) override;
  Status open_uri(const std::string& uri) override;
  Result<std::string> downloads_folder() override;
  void show_message_dialog(const MessageDialogRequest& request,
                           MessageDialogResponse on_response) override;
  void release_primary_instance() override;
  Status register_url_schemes(AppState& app, const std::vector<std::string>& schemes) override;

  // Test surface.
  std::size_t pump();
  bool failing(const std::string& op, const std::string& label);
  WindowRecord& rec(WindowState& w);
  void log(const std::string& op, const std::string& label);

  std::mutex mutex;  // guards everything below
  std::thread::id main_thread_;
  std::deque<std::function<void()>> queue;
  // Set by shutdown: nothing will take the queue again, so work handed over
  // later is dropped rather than kept (with the handles it holds) forever.
  bool closed = false;
  std::condition_variable queue_cv;
  std::map<const WindowState*, WindowRecord> records;
  std::vector<std::string> ops;
  std::vector<std::string> menu_ops;  // menu operations, apart from the window ones
  std::vector<std::string> uris;
  std::set<std::pair<std::string, std::string>> failures;
  std::optional<std::string> downloads = std::string("/home/user/Downloads");
  std::optional<SecondLaunch> handed_over;
  std::vector<std::string> arguments;
  std::vector<std::string> url_schemes;  // registered with the "desktop"
  std::function<void(RunEvent)> run_events;
  std::optional<int> exit_code;
  bool quitting = false;
  // Dialogs shown, in order, with the answer each one still waits for.
  std::vector<DialogRecord> dialog_records;
  std::vector<MessageDialogResponse> dialog_responses;
};

HeadlessBackend& backend_of(const AppHandle& app);
extern std::atomic<bool> other_instance_running;

}  // namespace trellis::headless
