// The window system on Windows: real top-level windows on the program's thread, and its
// message loop.

#include "platform/window_system.h"

#include <windows.h>

#include "base/failure.h"
#include "platform/win32/win32_text.h"

namespace korvane {
namespace {

constexpr wchar_t kClassName[] = L"KorvaneWindow";
// Posted on the first activation, so that the handler runs from the message loop and not
// nested inside the call that activated the window.
constexpr UINT kActivateMessage = WM_APP + 1;
constexpr int kTwipsPerInch = 1440;

}  // namespace

struct Window::Native {
  HWND hwnd = nullptr;
};

struct Application::Native {
  static Application*& Current() {
    static Application* current = nullptr;
    return current;
  }

  static std::shared_ptr<Window> Find(HWND hwnd) {
    Application* app = Current();
    if (app == nullptr) return nullptr;
    for (const std::shared_ptr<Window>& w : app->windows_) {
      if (w->native_ && w->native_->hwnd == hwnd) return w;
    }
    return nullptr;
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) {
          if (std::shared_ptr<Window> window = Find(hwnd); window && !window->activated_) {
            window->activated_ = true;
            PostMessageW(hwnd, kActivateMessage, 0, 0);
          }
        }
        break;
      case kActivateMessage:
        // The window is held for the whole handler, so that an unload inside it cannot
        // destroy the object under it.
        if (std::shared_ptr<Window> window = Find(hwnd)) {
          Current()->RunHandler([&] { window->OnActivate(); });
        }
        return 0;
      case WM_CLOSE:
        return 0;  // closed only by the program
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  static void RegisterClassOnce() {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = WindowProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
      wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      wc.lpszClassName = kClassName;
      return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) {
      const DWORD error = GetLastError();
      throw Failure("cannot register the window class: " + win32::ErrorText(error));
    }
  }
};

Window::Window(WindowDescription description) : description_(std::move(description)) {}

Window::~Window() {
  if (native_ && native_->hwnd) DestroyWindow(native_->hwnd);
}

void Window::Hide() {
  visible_ = false;
  if (native_ && native_->hwnd) ShowWindow(native_->hwnd, SW_HIDE);
}

Application::Application(UntrappedFailureHandler onUntrappedFailure)
    : onUntrappedFailure_(std::move(onUntrappedFailure)), native_(std::make_unique<Native>()) {
  Native::Current() = this;
}

Application::~Application() {
  if (Native::Current() == this) Native::Current() = nullptr;
}

void Application::Load(const std::shared_ptr<Window>& window) {
  if (window->loaded_) return;
  Native::RegisterClassOnce();

  // The stored size is of the client area, in twips: pixels at the screen's resolution, then
  // the frame around them.
  const HDC screen = GetDC(nullptr);
  const int dpiX = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  const int dpiY = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  const WindowDescription& d = window->description_;
  RECT frame{0, 0, MulDiv(d.widthTwips, dpiX, kTwipsPerInch),
             MulDiv(d.heightTwips, dpiY, kTwipsPerInch)};
  constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  AdjustWindowRectEx(&frame, kStyle, FALSE, 0);

  const HWND hwnd = CreateWindowExW(0, kClassName, win32::Wide(d.caption).c_str(), kStyle,
                                    MulDiv(d.leftTwips, dpiX, kTwipsPerInch),
                                    MulDiv(d.topTwips, dpiY, kTwipsPerInch),
                                    frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) {
    const DWORD error = GetLastError();
    throw Failure("cannot create the window: " + win32::ErrorText(error));
  }
  window->native_ = std::make_unique<Window::Native>();
  window->native_->hwnd = hwnd;
  Attach(window);
}

void Application::Show(const std::shared_ptr<Window>& window) {
  Load(window);
  window->visible_ = true;
  ShowWindow(window->native_->hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(window->native_->hwnd);
}

void Application::Unload(Window& window) {
  const std::shared_ptr<Window> keep = Detach(window);
  if (!keep) return;
  if (window.native_ && window.native_->hwnd) {
    DestroyWindow(window.native_->hwnd);
    window.native_->hwnd = nullptr;
  }
  if (windows_.empty()) PostQuitMessage(0);
}

// Ends the message loop that is waiting in Run.
void Application::StopDelivery() { PostQuitMessage(1); }

void Application::DoEvents() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Leave the quit for the message loop.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  RunBackgroundWork();
}

void Application::Run() {
  MSG message;
  while (!ended_ && !windows_.empty() && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace korvane
