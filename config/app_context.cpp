// Building the application context on its own thread.
#include "app_context.hpp"

#include <pthread.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "app_config.hpp"
#include "permission_tables.hpp"

// Declared extern here and resolved at link time; they supply the default window icon's pixels,
// byte count and size.
extern const std::uint8_t sorrelkite_default_icon[];
extern const std::size_t sorrelkite_default_icon_size;
extern const std::uint32_t sorrelkite_default_icon_width;
extern const std::uint32_t sorrelkite_default_icon_height;

namespace sorrelkite {

// Everything that can throw, including the version parse, runs before out.emplace, so a throw
// leaves out empty.
void build_app_context(const EmbeddedPageStoreDescription& store, std::optional<trellis::AppContext>& out) {
  auto identity = app_identity();
  trellis::AppConfig config = build_app_config();
  auto pages = std::make_unique<EmbeddedPageStore>(store);

  auto version = trellis::SemVer::parse(std::string(identity.version));
  // The message names the bad version string and the parser's reason; the exception leaves this
  // function with out untouched.
  if (!version) throw std::runtime_error("invalid package version \"" + identity.version + "\": " + version.error().message);
  trellis::PackageDetails package{
      .name = identity.product_name,
      .version = std::move(*version),
      .authors = "",
      .description = "Sorrelkite for Mac and Windows",
      .package_name = SORRELKITE_PACKAGE_NAME,
  };

  // The context is default-constructed in place, then filled field by field.
  out.emplace();
  trellis::AppContext& context = *out;
  context.config = std::move(config);
  context.assets = std::move(pages);
  context.default_window_icon = {sorrelkite_default_icon_width, sorrelkite_default_icon_height,
                                 {sorrelkite_default_icon, sorrelkite_default_icon_size}};
  context.app_icon_file = std::nullopt;
  context.package = std::move(package);
  context.pattern = trellis::IsolationPattern::Plain;
  context.permissions = build_permission_tables();
  context.global_scripts = {};
}

void context_thread_main(ContextThreadStart start) {
  // Linux thread names hold at most 15 characters plus the NUL; a longer name makes
  // pthread_setname_np fail, so the name is cut to 15.
  pthread_setname_np(pthread_self(), start.thread_name.substr(0, 15).c_str());
  std::optional<trellis::AppContext> context;
  try {
    // The build writes into a local optional; the slot is touched only after the build returns
    // normally.
    start.build(start.store, context);
  } catch (const std::bad_alloc&) {
    // Out of memory is the runtime's to report, not a failed build.
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "building the application context failed: %s\n", e.what());
    // A failed build is reported on stderr and leaves the slot empty.
    return;
  } catch (...) {
    return;
  }
  // A build that returns without emplacing counts as failed too, and leaves the slot as it was.
  if (!context) return;
  std::lock_guard lock(start.slot->mutex);
  start.slot->context = std::move(context);
}

namespace {

struct ThreadBox {
  ContextThreadStart start;
};

// noexcept: an exception that leaves the body ends the process here, with
// the runtime's report of it.
void* thread_entry(void* arg) noexcept {
  // Takes back ownership of the box handed over as a raw pointer through pthread_create, so it is
  // freed when the thread body ends.
  std::unique_ptr<ThreadBox> box(static_cast<ThreadBox*>(arg));
  context_thread_main(std::move(box->start));
  return nullptr;
}

}  // namespace

trellis::Result<std::optional<trellis::AppContext>> run_context_thread(ContextThreadStart start) {
  // A caller-supplied slot is used as is; otherwise a fresh one is made. Storing it in start makes
  // the thread write to the slot this function reads after the join.
  auto slot = start.slot ? start.slot : std::make_shared<ContextSlot>();
  start.slot = slot;
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return trellis::fail(std::strerror(rc));
  // A stack-size error is kept in rc, so pthread_create is skipped and only the attribute object
  // is destroyed.
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStackSize);
  pthread_t thread{};
  auto box = std::make_unique<ThreadBox>(ThreadBox{std::move(start)});
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, box.get());
  pthread_attr_destroy(&attr);
  // The error carries strerror's text and the numeric code, such as "... (os error 22)".
  if (rc != 0) return trellis::fail(std::strerror(rc) + std::string(" (os error ") + std::to_string(rc) + ")");
  // Ownership passes only after a successful create; on every failure path box still owns the
  // memory and frees it.
  box.release();  // the thread owns it now
  // The join means the thread has finished, so the lock below never waits; the moved-out optional
  // is empty when the body failed.
  pthread_join(thread, nullptr);
  std::lock_guard lock(slot->mutex);
  return std::move(slot->context);
}

}  // namespace sorrelkite
