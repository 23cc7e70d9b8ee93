// The window system of a platform that has none: windows are objects with a visible flag, and
// the event queue holds the activation events that showing them posts.

#include "platform/window_system.h"

#include "platform/process.h"

namespace korvane {

struct Window::Native {};
struct Application::Native {};

Window::Window(WindowDescription description) : description_(std::move(description)) {}

Window::~Window() = default;

void Window::Hide() { visible_ = false; }

Application::Application()
    : Application([](const std::string& description) {
        ReportUntrappedFailure(description);
        SystemProcess().EndNow(1);
      }) {}

Application::Application(UntrappedFailureHandler onUntrappedFailure)
    : onUntrappedFailure_(std::move(onUntrappedFailure)) {}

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
    pending_.push_back([window] { window->OnActivate(); });
  }
}

void Application::Unload(Window& window) { Detach(window); }

// Run checks the flag that the failure set; nothing else needs stopping.
void Application::StopDelivery() {}

void Application::DoEvents() {
  // Only the events pending now run; an event that one of them posts waits for the next pass.
  for (std::size_t n = pending_.size(); n > 0 && !pending_.empty(); --n) {
    std::function<void()> handler = std::move(pending_.front());
    pending_.pop_front();
    RunHandler(handler);
  }
}

void Application::Run() {
  // Nothing outside the queue can post an event here, so an empty queue with a window still
  // loaded would wait forever: the loop ends then as well.
  while (!ended_ && !windows_.empty() && !pending_.empty()) {
    std::function<void()> handler = std::move(pending_.front());
    pending_.pop_front();
    RunHandler(handler);
  }
}

}  // namespace korvane
