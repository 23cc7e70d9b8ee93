#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

/// Lets every event that is pending for the program's thread run, each in its handler.
class EventPump {
 public:
  virtual ~EventPump() = default;
  virtual void DoEvents() = 0;
};

/// Work that a hosted control does while the program waits: each event pass gives it one
/// turn, which must not wait.
class BackgroundWork {
 public:
  virtual ~BackgroundWork() = default;
  virtual void TakeTurn() = 0;
};

/// Where a control hands such work.
class WorkScheduler {
 public:
  virtual ~WorkScheduler() = default;
  /// Gives the work a turn at every event pass from now on, until it is forgotten.
  virtual void Watch(BackgroundWork& work) = 0;
  virtual void Forget(BackgroundWork& work) = 0;
};

/// How a window is stored with the program: its caption and its client area in twips.
struct WindowDescription {
  std::u16string caption;
  int leftTwips = 0;
  int topTwips = 0;
  int widthTwips = 0;
  int heightTwips = 0;
};

class Application;

/// A top-level window. Subclasses create their hosted controls on load, drop them on unload,
/// and may handle the activation event.
class Window {
 public:
  explicit Window(WindowDescription description);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool loaded() const { return loaded_; }
  bool visible() const { return visible_; }

  /// The window's own hide operation.
  void Hide();

 protected:
  /// Creates the hosted controls and hands them their stored settings.
  virtual void OnLoad() {}
  /// Destroys the hosted controls.
  virtual void OnUnload() {}
  /// The activation handler; none by default.
  virtual void OnActivate() {}

 private:
  friend class Application;
  struct Native;

  WindowDescription description_;
  bool loaded_ = false;
  bool visible_ = false;
  bool activated_ = false;
  std::unique_ptr<Native> native_;
};

/// The window system of the program's one thread: it loads and shows windows, delivers their
/// events, and runs until no window is left.
class Application : public EventPump, public WorkScheduler {
 public:
  /// Called with a failure that leaves an event handler; it reports the failure and ends the
  /// process. Should it return, the application delivers no further event and Run returns.
  using UntrappedFailureHandler = std::function<void(const std::exception&)>;

  explicit Application(UntrappedFailureHandler onUntrappedFailure);
  ~Application() override;

  /// Loads the window, creating its controls; a loaded window is left as it is.
  void Load(const std::shared_ptr<Window>& window);

  /// Loads the window when needed and shows it; it is activated once shown.
  void Show(const std::shared_ptr<Window>& window);

  /// The global unload operation: drops the window's controls and the window itself.
  void Unload(Window& window);

  void DoEvents() override;

  void Watch(BackgroundWork& work) override;
  void Forget(BackgroundWork& work) override;

  /// Delivers events until no window is left.
  void Run();

 private:
  struct Native;
  // Shared by both halves, in window_system.cpp: runs a handler, turning a failure that
  // leaves it into the untrapped-failure report; adds a window to the loaded ones and creates
  // its controls; takes a window out of them, dropping its controls.
  void RunHandler(const std::function<void()>& handler);
  void Attach(const std::shared_ptr<Window>& window);
  std::shared_ptr<Window> Detach(Window& window);
  // The half's own step once a failure has ended event delivery.
  void StopDelivery();
  // The end of every event pass: each piece of watched work has its turn.
  void RunBackgroundWork();

  UntrappedFailureHandler onUntrappedFailure_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::vector<BackgroundWork*> work_;
  bool ended_ = false;
  std::unique_ptr<Native> native_;
};

}  // namespace korvane
