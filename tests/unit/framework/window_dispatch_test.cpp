// Main-thread dispatch and window operations, called from the main thread
// and from a worker: on the main thread they act at once; from a worker
// they are queued, carried out on the main thread in call order, and
// dropped when the window has gone in between.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/app_state.hpp"
#include "core/main_thread_release.hpp"
#include "trellis/headless.hpp"
#include "trellis/window.hpp"

#include "headless_app_test.hpp"

namespace {

namespace hl = trellis::headless;

enum class Caller { MainThread, Worker };

std::string caller_name(const ::testing::TestParamInfo<Caller>& info) {
  return info.param == Caller::MainThread ? "FromTheMainThread" : "FromAWorker";
}

class WindowDispatch : public trellis_test::HeadlessAppTest<::testing::TestWithParam<Caller>> {
 protected:
  void SetUp() override {
    trellis::AppContext context;
    context.config.identifier = "org.example.dispatchtest";
    start_app(std::move(context));
    main_thread_ = std::this_thread::get_id();
  }

  trellis::WebviewWindow open(const std::string& label) {
    auto url = trellis::Url::parse("https://example.org/");
    EXPECT_TRUE(url);
    auto built = trellis::build_webview_window(trellis::new_window_builder(handle(), label, *url));
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    return *built;
  }

  // Runs `body` on the parameter's thread and waits for it to return.
  template <class F>
  void call(F body) {
    if (GetParam() == Caller::MainThread) {
      body();
      return;
    }
    std::thread worker(body);
    worker.join();
  }

  bool from_worker() const { return GetParam() == Caller::Worker; }

  std::thread::id main_thread_;
};

TEST_P(WindowDispatch, DispatchedTasksRunOnTheMainThreadInOrder) {
  std::vector<std::pair<int, std::thread::id>> ran;
  call([&] {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(trellis::dispatch_to_main_thread(handle(), [&ran, i] { ran.emplace_back(i, std::this_thread::get_id()); }));
    }
  });
  EXPECT_EQ(ran.size(), from_worker() ? 0u : 3u) << "on the main thread a task runs at once, else it waits";
  hl::pump(handle());
  ASSERT_EQ(ran.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ran[i].first, i);
    EXPECT_EQ(ran[i].second, main_thread_);
  }
}

TEST_P(WindowDispatch, WindowOperationsAreCarriedOutOnTheMainThreadInCallOrder) {
  auto window = open("w");
  hl::set_minimized(window, true);
  hl::clear_operations(handle());
  call([&] {
    // A handle looked up and used on the calling thread, as a second-launch
    // or update task does.
    auto found = trellis::find_webview_window(handle(), "w");
    ASSERT_TRUE(found);
    EXPECT_TRUE(trellis::unminimize_window(*found));
    EXPECT_TRUE(trellis::hide_window(*found));
    EXPECT_TRUE(trellis::show_window(*found));
    EXPECT_TRUE(trellis::focus_window(*found));
    EXPECT_TRUE(trellis::set_window_title(*found, "titled"));
    EXPECT_TRUE(trellis::eval_script(*found, "1 + 1"));
  });
  if (from_worker()) {
    EXPECT_TRUE(hl::operations(handle()).empty()) << "nothing may touch the window off the main thread";
  }
  hl::pump(handle());
  EXPECT_EQ(hl::operations(handle()),
            (std::vector<std::string>{"unminimize:w", "hide:w", "show:w", "focus:w", "set_title:w", "eval:w"}));
  const auto rec = hl::record(window);
  EXPECT_FALSE(rec.minimized);
  EXPECT_TRUE(rec.visible);
  EXPECT_TRUE(rec.focused);
  EXPECT_EQ(rec.title, "titled");
  EXPECT_EQ(rec.evaluated, std::vector<std::string>{"1 + 1"});
}

TEST_P(WindowDispatch, OperationsOnAWindowThatHasGoneAreRefusedOrDropped) {
  auto window = open("gone");
  std::optional<trellis::WebviewWindow> kept;
  call([&] {
    kept = trellis::find_webview_window(handle(), "gone");
    ASSERT_TRUE(kept);
    // Queued from a worker while the window still exists.
    (void)trellis::show_window(*kept);
  });
  // The page closes its window before the main thread takes the queue.
  ASSERT_FALSE(hl::deliver_window_event(window, trellis::WindowEventKind::CloseRequested));
  hl::clear_operations(handle());
  hl::pump(handle());
  EXPECT_TRUE(hl::operations(handle()).empty()) << "a queued operation reached a destroyed window";

  call([&] {
    EXPECT_FALSE(trellis::find_webview_window(handle(), "gone"));
    EXPECT_FALSE(trellis::show_window(*kept));
    EXPECT_FALSE(trellis::reload_webview(*kept));
    EXPECT_FALSE(trellis::is_window_visible(*kept));
    kept.reset();
  });
  hl::pump(handle());
  EXPECT_TRUE(hl::operations(handle()).empty());
}

TEST_P(WindowDispatch, VisibilityIsReadOnTheMainThreadOnly) {
  auto window = open("v");
  call([&] {
    auto visible = trellis::is_window_visible(window);
    if (from_worker()) {
      EXPECT_FALSE(visible) << "a worker got an answer read off the main thread";
    } else {
      ASSERT_TRUE(visible);
      EXPECT_TRUE(*visible);
    }
  });
}

// Counts where and how often it was destroyed.
struct Tracked {
  std::atomic<int>* destroyed;
  std::thread::id* destroyed_on;
  ~Tracked() {
    *destroyed_on = std::this_thread::get_id();
    ++*destroyed;
  }
};

TEST_P(WindowDispatch, PlatformObjectsAreDestroyedOnTheMainThreadWhoeverLetsGoLast) {
  std::atomic<int> destroyed{0};
  std::thread::id destroyed_on;
  auto owner = trellis::release_on_main_thread(*handle().state().backend, new Tracked{&destroyed, &destroyed_on});
  call([&] { owner.reset(); });
  EXPECT_EQ(destroyed.load(), from_worker() ? 0 : 1);
  hl::pump(handle());
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(destroyed_on, main_thread_);
}

TEST_P(WindowDispatch, WorkHandedOverAfterShutdownDoesNotKeepTheApplicationAlive) {
  std::optional<trellis::WebviewWindow> window = open("late");
  std::weak_ptr<trellis::AppState> state = handle().shared_state();
  hl::shutdown(handle());
  call([&] {
    // A late task, as a still-running update check would hand over.
    (void)trellis::dispatch_to_main_thread(handle(), [app = handle()] { (void)app; });
    (void)trellis::show_window(*window);
  });
  window.reset();
  app_.reset();
  EXPECT_TRUE(state.expired()) << "the application's state outlived its last handle";
}

INSTANTIATE_TEST_SUITE_P(Callers, WindowDispatch, ::testing::Values(Caller::MainThread, Caller::Worker), caller_name);

}  // namespace
