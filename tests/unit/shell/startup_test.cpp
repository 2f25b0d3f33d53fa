// Start-up: extension order, the context thread and the fatal stops.
#include <pthread.h>

#include <gtest/gtest.h>

#include <csignal>
#include <new>

#include "shell_fixture.hpp"
#include "trellis/headless.hpp"

namespace sorrelkite {
namespace {

using testing::ShellTest;

// build() alone initialises the extensions, whose names must come back in this order.
TEST_F(ShellTest, ExtensionsAreInitialisedInOrder) {
  build();
  EXPECT_EQ(trellis::extension_names(handle()),
            (std::vector<std::string>{"single-instance", "deep-link", "opener", "dialog", "updater"}));
}

// The work function runs on the context thread, so it reads that thread's stack size and name
// before building the context.
TEST(ContextThread, RunsOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::string name;
  auto result = run_context_thread(ContextThreadStart{
      "sk-context", embedded_page_store_description(), nullptr,
      [&](const EmbeddedPageStoreDescription& store, std::optional<trellis::AppContext>& out) {
        pthread_attr_t attr;
        // pthread_getattr_np reports the calling thread's actual attributes, including its stack
        // size.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        // Linux thread names hold at most 15 characters plus the terminator, so 16 bytes suffice,
        // and 'sk-context' fits.
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        build_app_context(store, out);
      }});
  ASSERT_TRUE(result) << result.error().message;
  // The outer result is the thread's outcome; the inner optional holds the context the work
  // function filled.
  ASSERT_TRUE(result->has_value());
  // 8 MiB = 8 * 1024 * 1024 = 8388608 bytes.
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(name, "sk-context");
  EXPECT_EQ((*result)->package.version.to_string(), "0.13.1");
}

// A work function that throws is expected to make create_app_context print its message and exit
// with status 101.
TEST(ContextThreadDeathTest, AFailedBuildEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(create_app_context([](const EmbeddedPageStoreDescription&, std::optional<trellis::AppContext>&) {
                throw std::runtime_error("bad version");
              }),
              ::testing::ExitedWithCode(101), "failed to create the generated application context\n");
}

// bad_alloc is not handled as a failed build: it reaches std::terminate, which aborts with SIGABRT
// and the runtime's message.
TEST(ContextThreadDeathTest, RunningOutOfMemoryIsTheRuntimesAllocationFailureNotAFailedBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(create_app_context([](const EmbeddedPageStoreDescription&, std::optional<trellis::AppContext>&) {
                throw std::bad_alloc();
              }),
              ::testing::KilledBySignal(SIGABRT), "terminate called after throwing an instance of 'std::bad_alloc'");
}

TEST(FatalDeathTest, WritesMessageColonDescriptionAndExits101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchors require the whole stderr to be exactly the message, a colon and space, the
  // description, and a newline.
  EXPECT_EXIT(trellis::fatal("error while building Sorrelkite", "no display"), ::testing::ExitedWithCode(101),
              "^error while building Sorrelkite: no display\n$");
}

// An extension whose initialisation always fails with 'broken'.
class FailingExtension final : public trellis::Extension {
 public:
  std::string_view name() const override { return "failing"; }
  trellis::Status initialize(trellis::App&, const nlohmann::json*) override { return trellis::fail("broken"); }
};

// Sets the given flag when it is initialised.
class RecordingExtension final : public trellis::Extension {
 public:
  explicit RecordingExtension(bool* initialised) : initialised_(initialised) {}
  std::string_view name() const override { return "after"; }
  trellis::Status initialize(trellis::App&, const nlohmann::json*) override {
    *initialised_ = true;
    return {};
  }

 private:
  // Not owned; it points at a flag in the test's frame, which outlives the builder.
  bool* initialised_;
};

TEST(AppBuild, TheFirstFailingExtensionFailsTheBuild) {
  bool later_initialised = false;
  auto builder = trellis::app_builder();
  builder.add_extension(std::make_unique<FailingExtension>());
  builder.add_extension(std::make_unique<RecordingExtension>(&later_initialised));
  // The failing extension is registered first, so the build stops there and the later one is never
  // initialised.
  auto app = std::move(builder).build(create_app_context());
  ASSERT_FALSE(app);
  EXPECT_NE(app.error().message.find("broken"), std::string::npos);
  EXPECT_FALSE(later_initialised);
}

TEST(SetupDeathTest, AFailedSetupHookIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Builds the real app in the child with window creation failing. The set-up hook then fails
  // during run, and the process must exit with 101 and that error.
  EXPECT_EXIT(
      {
        auto app = make_app_builder().build(create_app_context());
        if (!app) std::abort();
        trellis::headless::fail_operation(app->handle(), "create", "main");
        std::move(*app).run(nullptr);
      },
      ::testing::ExitedWithCode(101),
      "Failed to setup app: error encountered during setup hook: the platform could not create the window");
}

// Another instance is reported as running, so the build must end the process with 0 and an empty
// stderr. The print and exit(3) are never reached.
TEST(SingleInstanceDeathTest, ASecondLaunchHandsOverAndExitsZeroBeforeAnyWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        trellis::headless::set_other_instance_running(true);
        auto app = make_app_builder().build(create_app_context());
        std::fprintf(stderr, "still running\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace sorrelkite
