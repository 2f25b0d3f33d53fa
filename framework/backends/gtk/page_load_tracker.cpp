// Which of WebKit's load events of one web view are page loads of the window.
#include "backends/gtk/page_load_tracker.hpp"

namespace trellis::gtk {

std::optional<PageLoadKind> PageLoadTracker::step(Step step) {
  switch (step) {
    case Step::Started:
      error_page_ = error_page_next_;
      error_page_next_ = false;
      committed_ = false;
      failed_ = false;
      return std::nullopt;
    case Step::Committed:
      committed_ = true;
      return PageLoadKind::Started;
    case Step::Finished:
      if (!committed_ || failed_ || error_page_) return std::nullopt;
      return PageLoadKind::Finished;
  }
  return std::nullopt;
}

void PageLoadTracker::failed(bool shows_error_page) {
  failed_ = true;
  error_page_next_ = shows_error_page;
}

}  // namespace trellis::gtk
