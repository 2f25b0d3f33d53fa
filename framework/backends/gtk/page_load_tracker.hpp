// Which of WebKit's load events of one web view are page loads of the
// window. A page load starts when a new page is committed, so a navigation
// that never replaces the page shown (it became a download, was refused or
// redirected away, got no content, was interrupted by policy or cancelled)
// reports nothing and the page stays loaded. A failed load is not a
// finished page, nor is the error page WebKit then shows in its place;
// that error page does replace the page, so its commit starts a load.
#pragma once

#include <optional>

#include "trellis/window.hpp"

namespace trellis::gtk {

class PageLoadTracker {
 public:
  // WebKit's load events, in the order it reports them for one load.
  enum class Step { Started, Committed, Finished };

  // What the window's page-load handler is told of this step, if anything.
  std::optional<PageLoadKind> step(Step step);
  // The current load failed (reported before its Finished step); WebKit
  // loads its error page next unless `shows_error_page` is false.
  void failed(bool shows_error_page);
  // Whether the current load has replaced the page shown before it.
  bool committed() const { return committed_; }

 private:
  bool committed_ = false;
  bool failed_ = false;
  bool error_page_next_ = false;
  bool error_page_ = false;
};

}  // namespace trellis::gtk
