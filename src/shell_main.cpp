// The shell's entry point: the builder with its extensions, the context
// built on its own thread, the build and the event loop.
#include "shell_main.hpp"

#include <unistd.h>

#include <cstdio>

#include "lifecycle.hpp"
#include "setup_hook.hpp"
#include "trellis/extensions.hpp"

namespace sorrelkite {

trellis::AppContext create_app_context(ContextBody build) {
  // The thread is named "sk-context" and gets the embedded page store description, a fresh shared
  // slot and the body that builds the context.
  ContextThreadStart start{"sk-context", embedded_page_store_description(), std::make_shared<ContextSlot>(),
                           std::move(build)};
  auto result = run_context_thread(std::move(start));
  // The outer result reports whether the thread could be created; a failure there is fatal and
  // carries the error's message.
  if (!result) trellis::fatal("unable to create thread with 8MiB stack", result.error().message);
  // An empty inner result means the body produced no context.
  if (!*result) {
    std::fputs("failed to create the generated application context\n", stderr);
    // Flushing is needed because _exit skips the stdio flush that exit would do.
    std::fflush(stderr);
    _exit(101);
  }
  return std::move(**result);
}

trellis::AppBuilder make_app_builder() {
  trellis::AppBuilder builder = trellis::app_builder();
  // The single-instance extension is added first, with second_launch_handler handling a second
  // launch; the other extensions follow in the order shown.
  builder.add_extension(trellis::single_instance_extension(second_launch_handler));
  builder.add_extension(trellis::deep_link_extension());
  builder.add_extension(trellis::opener_extension());
  builder.add_extension(trellis::dialog_extension());
  builder.add_extension(trellis::updater_builder().build());
  // The callback passes setup_hook's Status straight back to the builder.
  builder.set_setup([](trellis::App& app) { return setup_hook(app); });
  return builder;
}

void shell_main() {
  trellis::AppBuilder builder = make_app_builder();
  trellis::AppContext context = create_app_context();
  // The builder and the context are both moved into the build; a failed build ends the process
  // with the error's message.
  auto app = std::move(builder).build(std::move(context));
  if (!app) trellis::fatal("error while building Sorrelkite", app.error().message);
  // run is handed run_event_handler, and shell_main is declared never to return.
  std::move(*app).run(run_event_handler);
}

}  // namespace sorrelkite
