// Win32 backend of the window shell. Sizes in the window entry are logical
// pixels; the process is per-monitor DPI aware and scales them per window.
#include <windows.h>

#include <ole2.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "base/wide.h"
#include "shell/platform.h"
#include "shell/win32/app_identity.h"
#include "shell/win32/http_probe.h"
#include "shell/win32/missing_runtime_dialog.h"
#include "shell/win32/rgba_icon.h"
#include "shell/win32/taskbar_button.h"
#include "shell/win32/webview2_environment.h"
#include "shell/win32/webview2_host.h"
#include "shell/win32/webview2_support.h"

namespace quorila::shell {
namespace {

constexpr wchar_t kWindowClass[] = L"QuorilaWindow";
constexpr wchar_t kDispatcherClass[] = L"QuorilaDispatcher";
// A posted task: LPARAM holds a heap-allocated std::function<void()>.
constexpr UINT kTaskMessage = WM_APP + 2;

// Hands `task` to the dispatcher window of the main thread. Safe from any
// thread, and after the dispatcher is gone (the task is then dropped).
void post_task(HWND dispatcher, std::function<void()> task) {
  // A message carries only two integers, so the task travels as a pointer. Once posted it belongs
  // to dispatcher_procedure, or to the platform's destructor if it is never dispatched; when
  // posting fails it is still ours to delete.
  auto* heap = new std::function<void()>(std::move(task));
  if (!PostMessageW(dispatcher, kTaskMessage, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

// DPI functions newer than the minimum system version are looked up at run time.
UINT dpi_of(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up once and kept. The pointer is null on systems without the function, and the screen's
  // DPI below then serves for every window.
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (window && get_dpi) {
    if (UINT dpi = get_dpi(window)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : USER_DEFAULT_SCREEN_DPI;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The outer size of a window of `style` whose client area is `client`, at
// `dpi` (AdjustWindowRectExForDpi where the system has it).
SIZE frame_for_client(SIZE client, DWORD style, DWORD ex_style, UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = reinterpret_cast<AdjustForDpiFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  // The client area starts at 0,0 and the adjustment moves the edges outwards, so left and top
  // usually turn negative. If 800 x 600 became -8, -31, 808, 608, the outer size would be 816 x
  // 639. No menu bar is counted (FALSE).
  RECT frame{0, 0, client.cx, client.cy};
  const BOOL adjusted = adjust_for_dpi ? adjust_for_dpi(&frame, style, FALSE, ex_style, dpi)
                                       : AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  // On failure the client size stands in for the outer size, so callers always get something
  // usable.
  if (!adjusted) return client;
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// Tries per-monitor awareness first and falls back to system-wide awareness where the function
// does not exist or refuses. It must run before the process creates its first window, which is why
// start() begins with it.
void become_dpi_aware() {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (auto set_context = reinterpret_cast<SetContextFn>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
  }
  SetProcessDPIAware();
}

// Logical to physical pixels, 96 DPI being 100 %. At 144 DPI 100 becomes 150; at 120 DPI 101 gives
// 126.25 and so 126. Halves round away from zero.
int scale(double logical, UINT dpi) {
  return static_cast<int>(std::lround(logical * dpi / USER_DEFAULT_SCREEN_DPI));
}

class Win32NativeWindow final : public NativeWindow {
 public:
  Win32NativeWindow(const config::WindowEntry& entry, std::function<void()> on_closed)
      : min_width_(entry.min_width.value_or(0)),
        min_height_(entry.min_height.value_or(0)),
        max_width_(entry.max_width.value_or(0)),
        max_height_(entry.max_height.value_or(0)),
        on_closed_(std::move(on_closed)) {}

  ~Win32NativeWindow() override {
    webview_.reset();  // closes the web view while its window still exists
    if (hwnd_) {
      // Cuts the link first, so the messages DestroyWindow sends no longer reach this
      // half-destroyed object. As a result on_closed_ does not run when the owner deletes the
      // window.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    // Last, because the window refers to the icon for as long as it exists.
    if (icon_) DestroyIcon(icon_);
  }

  WebView* webview() override { return webview_.get(); }
  desktop::Taskbar* taskbar() override {
    if (!taskbar_ && hwnd_) taskbar_ = std::make_unique<win32::TaskbarButton>(hwnd_);
    return taskbar_.get();
  }

  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  std::unique_ptr<WebView2Host> webview_;
  std::unique_ptr<win32::TaskbarButton> taskbar_;

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      if (self->taskbar_ && message == win32::TaskbarButton::button_created_message()) {
        self->taskbar_->button_created();
      }
      switch (message) {
        case WM_GETMINMAXINFO: {
          // The entry's limits are sizes of the client area.
          auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
          const UINT dpi = dpi_of(hwnd);
          const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
          const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
          if (self->min_width_ > 0 || self->min_height_ > 0) {
            const SIZE min =
                frame_for_client({scale(self->min_width_, dpi), scale(self->min_height_, dpi)},
                                 style, ex_style, dpi);
            if (self->min_width_ > 0) info->ptMinTrackSize.x = min.cx;
            if (self->min_height_ > 0) info->ptMinTrackSize.y = min.cy;
          }
          if (self->max_width_ > 0 || self->max_height_ > 0) {
            const SIZE max =
                frame_for_client({scale(self->max_width_, dpi), scale(self->max_height_, dpi)},
                                 style, ex_style, dpi);
            if (self->max_width_ > 0) info->ptMaxTrackSize.x = max.cx;
            if (self->max_height_ > 0) info->ptMaxTrackSize.y = max.cy;
          }
          return 0;
        }
        case WM_SIZE:
          if (self->webview_) self->webview_->parent_resized();
          break;
        case WM_MOVE:
        case WM_MOVING:
          if (self->webview_) self->webview_->parent_moved();
          break;
        case WM_SETFOCUS:
          if (self->webview_) self->webview_->focus();
          break;
        case WM_ACTIVATE:
          if (self->webview_) {
            const bool active = LOWORD(wparam) != WA_INACTIVE;
            const bool minimized = HIWORD(wparam) != 0;
            // Once the page has the focus, the default handling would give
            // it to this window and so to the page a second time.
            if (self->webview_->activated(active && !minimized)) return 0;
          }
          break;
        case WM_CLOSE:
          // The user's close (the close box, Alt+F4): the page may ask
          // first. The end of the system session does not come this way.
          if (self->webview_) {
            self->webview_->try_close([hwnd] {
              if (IsWindow(hwnd)) DestroyWindow(hwnd);
            });
            return 0;
          }
          break;
        case WM_DESTROY:
          if (self->webview_) self->webview_->close();
          break;
        case 0x02E0: {  // WM_DPICHANGED: take the size the system suggests
          const auto* rect = reinterpret_cast<const RECT*>(lparam);
          SetWindowPos(hwnd, nullptr, rect->left, rect->top, rect->right - rect->left,
                       rect->bottom - rect->top, SWP_NOZORDER | SWP_NOACTIVATE);
          return 0;
        }
        case WM_NCDESTROY: {
          self->hwnd_ = nullptr;
          SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
          auto closed = std::move(self->on_closed_);
          if (closed) closed();  // may delete `self`
          return DefWindowProcW(hwnd, message, wparam, lparam);
        }
        default:
          break;
      }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

 private:
  double min_width_, min_height_, max_width_, max_height_;
  std::function<void()> on_closed_;
};

LRESULT CALLBACK dispatcher_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTaskMessage) {
    // Takes ownership before running, so the task is freed however the call ends.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    if (*task) (*task)();
    return 0;
  }
  if (message == WM_TIMER) {
    // A delayed task: the timer's id is the task itself, and fires once.
    KillTimer(hwnd, wparam);
    // The timer is stopped before this, as timers repeat: a task that dispatches messages itself
    // could otherwise be entered again through the same id, and later firings would use a freed
    // pointer.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(wparam));
    if (*task) (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class Win32Platform final : public Platform {
 public:
  Result<void> start(const std::string& app_identifier) override {
    become_dpi_aware();
    // The web view's engine needs a single-threaded apartment on this
    // thread, and its drop target needs OLE.
    const HRESULT ole = OleInitialize(nullptr);
    if (FAILED(ole)) return make_error("OLE could not be set up: " + webview2::hresult_text(ole));
    ole_ready_ = true;
    // Once, before any window exists: whether a web view can be made at all.
    runtime_installed_ = webview2::runtime_installed();
    // Before any window (the missing-runtime dialog included): the taskbar
    // links windows to the identity they were made under.
    (void)win32::take_app_identity(app_identifier);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &Win32NativeWindow::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return make_error(os_error_text(static_cast<long>(GetLastError())));
    }
    // Tasks from other threads arrive at a message-only window: unlike
    // thread messages, window messages are still dispatched while a modal
    // loop (moving or sizing a window) runs.
    WNDCLASSEXW dc{};
    dc.cbSize = sizeof dc;
    dc.lpfnWndProc = &dispatcher_procedure;
    dc.hInstance = GetModuleHandleW(nullptr);
    dc.lpszClassName = kDispatcherClass;
    if (!RegisterClassExW(&dc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return make_error(os_error_text(static_cast<long>(GetLastError())));
    }
    dispatcher_ = CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!dispatcher_) return make_error(os_error_text(static_cast<long>(GetLastError())));
    return {};
  }

  ~Win32Platform() override {
    if (dispatcher_) {
      // Tasks still queued when the loop has ended are dropped, not leaked.
      MSG msg;
      // Queued messages vanish with their window, but the heap tasks they point to would not, so
      // the queue is emptied before DestroyWindow.
      while (PeekMessageW(&msg, dispatcher_, kTaskMessage, kTaskMessage, PM_REMOVE)) {
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
      }
      DestroyWindow(dispatcher_);
    }
    if (ole_ready_) OleUninitialize();
  }

  Result<std::unique_ptr<NativeWindow>> create_window(WindowRequest request) override {
    const config::WindowEntry& e = request.entry;
    std::wstring data_folder;
    if (request.webview) {
      if (!runtime_installed_) {
        win32::show_missing_runtime_dialog(nullptr);
        return make_error(win32::kMissingRuntimeError);
      }
      auto folder = webview2::prepare_data_folder(e, request.app_identifier);
      if (!folder) return folder.error();
      data_folder = std::move(folder).value();
    }

    auto native = std::make_unique<Win32NativeWindow>(e, std::move(request.on_closed));
    DWORD style = e.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
    if (!e.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!e.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!e.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    style |= WS_CLIPCHILDREN;
    DWORD ex_style = 0;
    if (e.always_on_top) ex_style |= WS_EX_TOPMOST;
    if (e.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;

    const std::wstring title = widen(e.title);
    HWND hwnd = CreateWindowExW(ex_style, kWindowClass, title.c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), native.get());
    if (!hwnd) return make_error(os_error_text(static_cast<long>(GetLastError())));
    native->hwnd_ = hwnd;

    // The entry's size is the client area's, scaled for the monitor the
    // window landed on.
    const UINT dpi = dpi_of(hwnd);
    const SIZE frame =
        frame_for_client({scale(e.width, dpi), scale(e.height, dpi)}, style, ex_style, dpi);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    int x = 0, y = 0;
    if (e.x && e.y) {
      x = scale(*e.x, dpi);
      y = scale(*e.y, dpi);
    } else {
      flags |= SWP_NOMOVE;
    }
    SetWindowPos(hwnd, nullptr, x, y, frame.cx, frame.cy, flags);
    if (!e.closable) {
      if (HMENU menu = GetSystemMenu(hwnd, FALSE)) {
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
      }
    }
    if (request.webview) {
      webview2::EnvironmentSettings settings = webview2::environment_settings(e);
      settings.user_data_folder = std::move(data_folder);
      auto made = WebView2Host::create(hwnd, std::move(*request.webview), std::move(settings),
                                       [dispatcher = dispatcher_](std::function<void()> task) {
                                         post_task(dispatcher, std::move(task));
                                       });
      if (!made) return made.error();  // the window, never shown, goes with `native`
      native->webview_ = std::move(made).value();
    }
    if (request.icon) {
      native->icon_ = win32::icon_from(*request.icon);
      if (native->icon_) {
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(native->icon_));
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(native->icon_));
      }
    }
    if (e.visible) {
      ShowWindow(hwnd, e.maximized ? SW_SHOWMAXIMIZED : (e.focus ? SW_SHOW : SW_SHOWNOACTIVATE));
      if (e.focus) SetForegroundWindow(hwnd);
    }
    return std::unique_ptr<NativeWindow>(std::move(native));
  }

  void run(std::function<void()> on_ready) override {
    // Queued rather than called, so on_ready runs once the loop is dispatching, after tasks posted
    // earlier.
    post_to_main(std::move(on_ready));
    MSG msg;
    // Zero means WM_QUIT and -1 an error; the comparison ends the loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // Acts on the calling thread's queue, so it must be called on the thread that is in run().
  void quit() override { PostQuitMessage(0); }

  void post_to_main(std::function<void()> task) override {
    post_task(dispatcher_, std::move(task));
  }

  std::unique_ptr<HttpProbe> make_http_probe(HttpProbeRequest request) override {
    return win32::make_http_probe(std::move(request));
  }

  void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) override {
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    // The task's address is unique while it is alive, so two pending delays cannot share a timer
    // id and replace each other.
    const auto id = reinterpret_cast<UINT_PTR>(owned.get());
    // If no timer could be set, `owned` still holds the task and frees it on return, without
    // running it.
    if (SetTimer(dispatcher_, id, static_cast<UINT>(delay.count()), nullptr) != 0) {
      (void)owned.release();  // the timer's message owns it now
    }
  }

 private:
  HWND dispatcher_ = nullptr;
  bool ole_ready_ = false;
  bool runtime_installed_ = false;
};

}  // namespace

std::unique_ptr<Platform> make_native_platform() { return std::make_unique<Win32Platform>(); }

}  // namespace quorila::shell
