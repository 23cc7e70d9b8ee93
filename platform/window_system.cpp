// What both halves of the window system share.

#include "platform/window_system.h"

#include <algorithm>
#include <exception>

namespace korvane {

void Application::RunHandler(const std::function<void()>& handler) {
  if (ended_) return;
  try {
    handler();
  } catch (const std::exception& failure) {
    ended_ = true;
    onUntrappedFailure_(failure);
    StopDelivery();
  }
}

void Application::Attach(const std::shared_ptr<Window>& window) {
  windows_.push_back(window);
  window->loaded_ = true;
  window->OnLoad();
}

std::shared_ptr<Window> Application::Detach(Window& window) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const std::shared_ptr<Window>& w) { return w.get() == &window; });
  if (it == windows_.end()) return nullptr;
  std::shared_ptr<Window> keep = *it;
  windows_.erase(it);
  window.visible_ = false;
  window.loaded_ = false;
  window.OnUnload();
  return keep;
}

void Application::Watch(BackgroundWork& work) {
  if (std::find(work_.begin(), work_.end(), &work) == work_.end()) work_.push_back(&work);
}

void Application::Forget(BackgroundWork& work) {
  work_.erase(std::remove(work_.begin(), work_.end(), &work), work_.end());
}

void Application::RunBackgroundWork() {
  // A turn may forget its own work or another's: each runs only while it is still watched.
  const std::vector<BackgroundWork*> turns = work_;
  for (BackgroundWork* work : turns) {
    if (ended_) return;
    if (std::find(work_.begin(), work_.end(), work) != work_.end()) work->TakeTurn();
  }
}

}  // namespace korvane
