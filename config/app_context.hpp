// The application context: configuration, package information, default
// window icon, embedded pages and permission tables, built once on a thread
// of its own with an 8 MiB stack.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "embedded_page_store.hpp"
#include "trellis/context.hpp"
#include "trellis/result.hpp"

namespace sorrelkite {

inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

// Builds the whole context. A malformed compiled-in version stops the
// building thread (it throws).
void build_app_context(const EmbeddedPageStoreDescription& store, std::optional<trellis::AppContext>& out);

// Where the context-creation thread leaves its result.
struct ContextSlot {
  std::mutex mutex;
  std::optional<trellis::AppContext> context;
};

using ContextBody = std::function<void(const EmbeddedPageStoreDescription&, std::optional<trellis::AppContext>&)>;

struct ContextThreadStart {
  std::string thread_name;
  EmbeddedPageStoreDescription store;
  std::shared_ptr<ContextSlot> slot;
  ContextBody build = build_app_context;
};

// The thread's body: builds the context into the slot. A failure of the
// build leaves the slot empty.
void context_thread_main(ContextThreadStart start);

// Starts the named thread with exactly kContextThreadStackSize of stack, runs
// context_thread_main on it and joins it. An error means the thread could
// not be started; an empty result means its body failed.
trellis::Result<std::optional<trellis::AppContext>> run_context_thread(ContextThreadStart start);

}  // namespace sorrelkite
