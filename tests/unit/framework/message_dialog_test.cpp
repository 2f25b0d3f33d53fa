// The dialog extension's message dialogs on the headless backend: the
// defaults of a new dialog, creation on the main thread whoever asks, the
// answer delivered once on a thread of its own, and the mapping of the
// pressed button to the answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "trellis/dialog.hpp"
#include "trellis/extensions.hpp"
#include "trellis/headless.hpp"

#include "headless_app_test.hpp"

namespace {

namespace hl = trellis::headless;
using K = trellis::DialogAnswerKind;

// Collects the answers a handler receives and the threads they arrive on.
struct Answers {
  // Answers arrive on another thread, so both the handler and any reader of `received` take this
  // mutex.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<trellis::DialogAnswer, std::thread::id>> received;

  // Each copy of the handler stores the answer together with the id of the thread it ran on, then
  // wakes every waiter. It captures `this`, so this Answers object must outlive every dialog it
  // was given to.
  trellis::DialogAnswerHandler handler() {
    return [this](trellis::DialogAnswer answer) {
      std::lock_guard lock(mutex);
      received.emplace_back(std::move(answer), std::this_thread::get_id());
      cv.notify_all();
    };
  }
  // Waits up to ten seconds for at least `count` answers. It returns false on timeout, and the
  // tests turn that into an assertion failure.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= count; });
  }
};

// The app gets the dialog extension and a package name. A new dialog takes that package name as
// its default title.
class MessageDialogTest : public trellis_test::HeadlessAppTest<> {
 protected:
  void SetUp() override {
    trellis::AppContext context;
    context.config.identifier = "org.example.dialogtest";
    context.package.name = "Dialog Test";
    auto builder = trellis::app_builder();
    builder.add_extension(trellis::dialog_extension());
    start_app(std::move(context), std::move(builder));
  }
};

// A null callback is accepted. Called on the main thread, the dialog shows up in hl::dialogs at
// once, with title, message, kind and buttons all at their defaults.
TEST_F(MessageDialogTest, NewDialogIsAnInformationWithTheProductNameAndOneOkButton) {
  auto dialog = trellis::message_dialog_new(handle(), "text");
  ASSERT_TRUE(trellis::show_dialog_with_callback(std::move(dialog), nullptr));
  const auto shown = hl::dialogs(handle());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Dialog Test");
  EXPECT_EQ(shown[0].message, "text");
  EXPECT_EQ(shown[0].kind, trellis::MessageDialogKind::Info);
  EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"OK"});
}

// From a worker, show_dialog_with_callback only queues the dialog's creation and returns true. The
// dialog appears after pump runs the main-thread queue. Its answer then arrives on a third thread,
// neither the worker nor the test thread.
TEST_F(MessageDialogTest, AWorkersDialogIsCreatedOnTheMainThreadAndNotWaitedFor) {
  Answers answers;
  std::thread worker([&] {
    auto dialog = trellis::message_dialog_new(handle(), "from a worker");
    trellis::set_dialog_title(dialog, "标题");
    trellis::set_dialog_kind(dialog, trellis::MessageDialogKind::Error);
    // Returns at once: nobody has answered yet, and nobody runs the queue.
    EXPECT_TRUE(trellis::show_dialog_with_callback(std::move(dialog), answers.handler()));
  });
  worker.join();
  EXPECT_TRUE(hl::dialogs(handle()).empty()) << "created off the main thread";
  hl::pump(handle());
  const auto shown = hl::dialogs(handle());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "标题");
  EXPECT_EQ(shown[0].kind, trellis::MessageDialogKind::Error);
  ASSERT_TRUE(hl::answer_dialog(handle(), 0, "OK"));
  // The answer is delivered on another thread, so answer_dialog returning does not mean the
  // handler has run yet; only wait_for settles that.
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_NE(answers.received[0].second, std::this_thread::get_id()) << "answered on the main thread";
  EXPECT_NE(answers.received[0].second, worker.get_id());
}

// A plain dialog answers Ok when OK is pressed and Cancel when it is closed. A dialog with custom
// buttons returns the pressed label as Custom, and closing it reports the second (cancel) label,
// "稍后".
TEST_F(MessageDialogTest, PressedButtonsBecomeAnswersOnceEach) {
  struct Case {
    const char* name;
    bool custom;
    std::optional<std::string> press;  // none: closed without a button
    trellis::DialogAnswer expected;
  };
  // Dialogs stay listed after they are answered, so the dialog of case i sits at index i and the
  // list grows by one for each case.
  const std::vector<Case> cases = {
      {"OK of a plain dialog", false, "OK", {K::Ok, ""}},
      {"plain dialog closed", false, std::nullopt, {K::Cancel, ""}},
      {"confirm button", true, "更新并重新启动", {K::Custom, "更新并重新启动"}},
      {"cancel button", true, "稍后", {K::Custom, "稍后"}},
      {"custom dialog closed", true, std::nullopt, {K::Custom, "稍后"}},
  };
  Answers answers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto dialog = trellis::message_dialog_new(handle(), c.name);
    // The confirm label comes first and the cancel label second; the shown buttons keep that
    // order.
    if (c.custom) trellis::set_dialog_buttons(dialog, "更新并重新启动", "稍后");
    ASSERT_TRUE(trellis::show_dialog_with_callback(std::move(dialog), answers.handler()));
    const auto shown = hl::dialogs(handle());
    ASSERT_EQ(shown.size(), i + 1);
    const std::vector<std::string> buttons =
        c.custom ? std::vector<std::string>{"更新并重新启动", "稍后"} : std::vector<std::string>{"OK"};
    EXPECT_EQ(shown[i].buttons, buttons);
    // A press answers by button label. No press dismisses the dialog without any button.
    ASSERT_TRUE(c.press ? hl::answer_dialog(handle(), i, *c.press) : hl::dismiss_dialog(handle(), i));
    // A second answer to the same dialog is refused even with a valid label. The count checked
    // below confirms that the handler still ran only once.
    EXPECT_FALSE(hl::answer_dialog(handle(), i, shown[i].buttons[0])) << "a dialog answers only once";
    ASSERT_TRUE(answers.wait_for(i + 1));
    // The lock keeps the handler's thread from changing `received` while it is read.
    std::lock_guard lock(answers.mutex);
    EXPECT_EQ(answers.received.size(), i + 1);
    EXPECT_EQ(answers.received[i].first.kind, c.expected.kind);
    EXPECT_EQ(answers.received[i].first.label, c.expected.label);
  }
}

}  // namespace
