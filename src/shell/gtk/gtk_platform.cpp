// GTK backend of the window shell.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/startup_trace.h"
#include "shell/environment/webview_environment.h"
#include "shell/gtk/http_probe.h"
#include "shell/gtk/webkit_view.h"
#include "shell/gtk/window_taskbar.h"
#include "shell/platform.h"

namespace quorila::shell {
namespace {

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(GtkWidget* window, std::function<void()> on_closed, std::string app_identifier)
      : window_(window),
        on_closed_(std::move(on_closed)),
        app_identifier_(std::move(app_identifier)) {
    destroy_handler_ = g_signal_connect(window_, "destroy", G_CALLBACK(&on_destroy), this);
    delete_handler_ = g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete), this);
  }
  ~GtkNativeWindow() override {
    webview_.reset();
    taskbar_.reset();
    if (window_) {
      g_signal_handler_disconnect(window_, destroy_handler_);
      g_signal_handler_disconnect(window_, delete_handler_);
      gtk_widget_destroy(window_);
    }
  }

 private:
  // The user closes the window (its close box, Alt+F4): the page may ask
  // first; the window goes once it lets it.
  static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    if (!self->webview_) return FALSE;
    self->webview_->try_close([window] { gtk_widget_destroy(window); });
    return TRUE;
  }
  static void on_destroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<GtkNativeWindow*>(self_ptr);
    self->window_ = nullptr;
    auto closed = std::move(self->on_closed_);
    if (closed) closed();  // may delete `self`
  }

 public:
  WebView* webview() override { return webview_.get(); }
  desktop::Taskbar* taskbar() override {
    if (!taskbar_ && window_) {
      taskbar_ = std::make_unique<gtk::WindowTaskbar>(GTK_WINDOW(window_), app_identifier_);
    }
    return taskbar_.get();
  }
  void attach(std::unique_ptr<gtk::WebKitView> view) { webview_ = std::move(view); }

 private:
  GtkWidget* window_;
  std::unique_ptr<gtk::WebKitView> webview_;
  gulong destroy_handler_ = 0;
  gulong delete_handler_ = 0;
  std::function<void()> on_closed_;
  std::string app_identifier_;
  std::unique_ptr<gtk::WindowTaskbar> taskbar_;
};

GdkPixbuf* pixbuf_from(const config::RgbaImage& image) {
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  if (!image.well_formed()) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  if (!pixbuf) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int row = 0; row < height; ++row) {
    std::memcpy(pixels + static_cast<std::size_t>(row) * stride,
                image.rgba.data() + static_cast<std::size_t>(row) * width * 4,
                static_cast<std::size_t>(width) * 4);
  }
  return pixbuf;
}

// Makes `folder` with its parents and checks that files can be written in
// it: a folder on a read-only disk, or one the user may not write to, would
// otherwise leave the engine failing later without a word.
Result<void> make_folder(const std::string& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    const int error = errno;
    return make_error("cannot create the folder " + folder + ": " + g_strerror(error));
  }
  std::string probe = folder + "/.write-check-XXXXXX";
  const int fd = g_mkstemp(probe.data());
  if (fd < 0) {
    const int error = errno;
    return make_error("cannot write to the folder " + folder + ": " + g_strerror(error));
  }
  close(fd);
  g_unlink(probe.c_str());
  return {};
}

// The browsing data lives in the user's data folder, the engine's cache in
// the user's cache folder, each in a folder named after the application;
// both are made before the first web view.
Result<std::optional<gtk::EngineStorage>> prepare_storage(const config::WindowEntry& entry,
                                                          const std::string& identifier) {
  auto data = shell::data_folder(entry, std::string(g_get_user_data_dir()), identifier, '/');
  if (!data) return std::optional<gtk::EngineStorage>{};
  auto cache = shell::data_folder(config::WindowEntry{}, std::string(g_get_user_cache_dir()),
                                  identifier, '/');
  gtk::EngineStorage storage{*data, cache ? *cache : *data + "/cache"};
  if (auto made = make_folder(storage.data_folder); !made) return made.error();
  if (auto made = make_folder(storage.cache_folder); !made) return made.error();
  return std::optional<gtk::EngineStorage>(std::move(storage));
}

// The icon goes on once the window is up and the loop is idle: handing a
// large image to the window system as its icon takes the main thread about
// 15 ms, which would otherwise come before the window shows, while the start
// of the web process right after it leaves the main thread waiting for
// about half a second.
void set_icon_when_idle(GtkWindow* window, config::RgbaImage image) {
  struct Pending {
    GtkWindow* window;
    config::RgbaImage image;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        const auto* pending = static_cast<const Pending*>(data);
        if (GdkPixbuf* icon = pixbuf_from(pending->image)) {
          gtk_window_set_icon(pending->window, icon);
          g_object_unref(icon);
        }
        return G_SOURCE_REMOVE;
      },
      new Pending{GTK_WINDOW(g_object_ref(window)), std::move(image)},
      [](gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        g_object_unref(pending->window);
        delete pending;
      });
}

class GtkPlatform final : public Platform {
 public:
  Result<void> start(const std::string& app_identifier) override {
    // The program name is the window's instance name (WM_CLASS) on X11 and
    // its application id on Wayland; the class is the same. The desktop
    // entry, named after the identifier, names this class too.
    g_set_prgname(app_identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    gdk_set_program_class(app_identifier.c_str());
    return {};
  }

  Result<std::unique_ptr<NativeWindow>> create_window(WindowRequest request) override {
    const config::WindowEntry& e = request.entry;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, e.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(e.width), static_cast<int>(e.height));
    gtk_window_set_resizable(w, e.resizable);
    gtk_window_set_decorated(w, e.decorations);
    gtk_window_set_deletable(w, e.closable);
    gtk_window_set_skip_taskbar_hint(w, e.skip_taskbar);
    gtk_window_set_keep_above(w, e.always_on_top);
    gtk_window_set_keep_below(w, e.always_on_bottom);
    gtk_window_set_accept_focus(w, e.focusable);
    gtk_window_set_focus_on_map(w, e.focus);
    if (e.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (e.x && e.y) gtk_window_move(w, static_cast<int>(*e.x), static_cast<int>(*e.y));
    if (e.min_width || e.min_height || e.max_width || e.max_height) {
      GdkGeometry geometry{};
      int hints = 0;
      if (e.min_width || e.min_height) {
        geometry.min_width = static_cast<int>(e.min_width.value_or(0));
        geometry.min_height = static_cast<int>(e.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
      }
      if (e.max_width || e.max_height) {
        geometry.max_width = static_cast<int>(e.max_width.value_or(G_MAXINT));
        geometry.max_height = static_cast<int>(e.max_height.value_or(G_MAXINT));
        hints |= GDK_HINT_MAX_SIZE;
      }
      gtk_window_set_geometry_hints(w, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    auto native = std::make_unique<GtkNativeWindow>(window, std::move(request.on_closed),
                                                    request.app_identifier);
    if (request.webview) {
      if (!engine_) {
        auto storage = prepare_storage(e, request.app_identifier);
        if (!storage) {
          gtk_widget_destroy(window);
          return storage.error();
        }
        engine_ = std::make_unique<gtk::Engine>(
            [this](std::function<void()> task) { post_to_main(std::move(task)); },
            std::move(*storage));
        trace_startup("engine-ready");
      }
      native->attach(
          std::make_unique<gtk::WebKitView>(*engine_, window, std::move(*request.webview)));
      trace_startup("webview-created");
    }
    if (e.maximized) gtk_window_maximize(w);
    if (e.fullscreen) gtk_window_fullscreen(w);
    if (e.visible) gtk_widget_show_all(window);
    trace_startup("window-shown");
    if (request.icon) set_icon_when_idle(w, std::move(*request.icon));
    if (e.visible && e.focus) gtk_window_present(w);
    return std::unique_ptr<NativeWindow>(std::move(native));
  }

  void run(std::function<void()> on_ready) override {
    ready_ = std::move(on_ready);
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          auto ready = std::move(static_cast<GtkPlatform*>(self)->ready_);
          if (ready) ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    quit_requested_ = false;
    gtk_main();
    queue_->ended = true;
  }

  // Tasks always go through the main context's queue: the main thread runs
  // them when it iterates the loop. (Invoking the context directly would run
  // a task at once on any thread that can acquire the context, which every
  // thread can once the loop has returned.) Once the loop has ended, tasks
  // are dropped: nothing is left that they could act on.
  void post_to_main(std::function<void()> task) override { queue(std::nullopt, std::move(task)); }

  std::unique_ptr<HttpProbe> make_http_probe(HttpProbeRequest request) override {
    return gtk::make_http_probe(std::move(request));
  }

  void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) override {
    queue(delay, std::move(task));
  }

  void quit() override {
    if (!quit_requested_) {
      quit_requested_ = true;
      gtk_main_quit();
    }
  }

 private:
  struct TaskQueue {
    std::atomic<bool> ended{false};
  };

  // Adds `task` to the main context, at once or after `delay`.
  void queue(std::optional<std::chrono::milliseconds> delay, std::function<void()> task) {
    if (queue_->ended.load()) return;
    struct Queued {
      std::shared_ptr<TaskQueue> queue;
      std::function<void()> task;
    };
    auto run = [](gpointer data) -> gboolean {
      auto* queued = static_cast<Queued*>(data);
      if (!queued->queue->ended.load()) queued->task();
      return G_SOURCE_REMOVE;
    };
    auto drop = [](gpointer data) { delete static_cast<Queued*>(data); };
    auto* queued = new Queued{queue_, std::move(task)};
    if (delay) {
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay->count()), run, queued, drop);
    } else {
      g_idle_add_full(G_PRIORITY_DEFAULT, run, queued, drop);
    }
  }

  std::function<void()> ready_;
  bool quit_requested_ = false;
  std::shared_ptr<TaskQueue> queue_ = std::make_shared<TaskQueue>();
  std::unique_ptr<gtk::Engine> engine_;
};

}  // namespace

std::unique_ptr<Platform> make_native_platform() { return std::make_unique<GtkPlatform>(); }

}  // namespace quorila::shell
