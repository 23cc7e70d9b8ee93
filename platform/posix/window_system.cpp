// The window system of a platform that has none: windows are objects with a visible flag, and
// the event queue holds the activation events that showing them posts.

#include "platform/window_system.h"

#include <deque>

namespace korvane {

struct Window::Native {};
// The events that showing a window posts, in order.
struct Application::Native {
  std::deque<std::function<void()>> pending;
};

Window::Window(WindowDescription description) : description_(std::move(description)) {}

Window::~Window() = default;

void Window::Hide() { visible_ = false; }

Application::Application(UntrappedFailureHandler onUntrappedFailure)
    : onUntrappedFailure_(std::move(onUntrappedFailure)), native_(std::make_unique<Native>()) {}

Application::~Application() = default;

void Application::Load(const std::shared_ptr<Window>& window) {
  if (window->loaded_) return;
  Attach(window);
}

void Application::Show(const std::shared_ptr<Window>& window) {
  Load(window);
  window->visible_ = true;
  if (!window->activated_) {
    window->activated_ = true;
    // The queued event holds the window, so that the window outlives an unload that its own
    // handler performs until the handler returns.
    native_->pending.push_back([window] { window->OnActivate(); });
  }
}

void Application::Unload(Window& window) { Detach(window); }

// Run checks the flag that the failure set; nothing else needs stopping.
void Application::StopDelivery() {}

void Application::DoEvents() {
  // Only the events pending now run; an event that one of them posts waits for the next pass.
  for (std::size_t n = native_->pending.size(); n > 0 && !native_->pending.empty(); --n) {
    std::function<void()> handler = std::move(native_->pending.front());
    native_->pending.pop_front();
    RunHandler(handler);
  }
  RunBackgroundWork();
}

void Application::Run() {
  // Nothing outside the queue can post an event here, so an empty queue with a window still
  // loaded would wait forever: the loop ends then as well.
  while (!ended_ && !windows_.empty() && !native_->pending.empty()) {
    std::function<void()> handler = std::move(native_->pending.front());
    native_->pending.pop_front();
    RunHandler(handler);
  }
}

}  // namespace korvane
