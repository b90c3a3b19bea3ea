#include "shell/gtk/browser_keys.h"

#include <string>

namespace quorila::shell::gtk {
namespace {

// The engine scrolls on arrow keys after the page and never hands them back,
// so Alt+Left and Alt+Right are watched in the page, in a script world of
// their own that the page cannot see: the first listener of all keeps the
// event and looks at it once every listener of the page has had it. Only
// the user's keys count: an event a script dispatches is not trusted. The
// same world says when the pointer has been locked (the engine tells the
// host nothing of it), heard on the window as the event starts out, before
// any listener of the page: a page cannot keep it from the hint.
constexpr char kKeysWorld[] = "quorila-keys";
constexpr char kKeysChannel[] = "quorilaKeys";
constexpr char kKeysScript[] = R"js(
addEventListener('keydown', (e) => {
  if (!e.isTrusted || !e.altKey || e.ctrlKey || e.shiftKey || e.metaKey) return;
  if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
  setTimeout(() => {
    if (!e.defaultPrevented) {
      webkit.messageHandlers.quorilaKeys.postMessage(e.key === 'ArrowLeft' ? 'back' : 'forward');
    }
  });
}, true);
addEventListener('pointerlockchange', (e) => {
  if (e.isTrusted) {
    webkit.messageHandlers.quorilaKeys.postMessage(document.pointerLockElement ? 'pointer-locked' : 'pointer-unlocked');
  }
}, true);
)js";
// Set on a content manager that has the script and its channel: a popup
// that a script opens shares its opener's.
constexpr char kScriptAdded[] = "quorila-keys-script";

// The key as the shortcuts know it: with a layout whose letters are not
// Latin (Russian, Greek…), the letter the same key has in the first layout
// group where it is Latin, as GTK's own accelerators match.
guint shortcut_key(GtkWidget* widget, const GdkEventKey& event) {
  const guint key = gdk_keyval_to_lower(event.keyval);
  const gunichar character = gdk_keyval_to_unicode(key);
  if (character == 0 || character < 0x80) return key;  // Latin, or not a letter at all
  GdkKeymapKey* entries = nullptr;
  guint* keyvals = nullptr;
  gint count = 0;
  guint latin = key;
  gint group = G_MAXINT;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
  if (gdk_keymap_get_entries_for_keycode(keymap, event.hardware_keycode, &entries, &keyvals,
                                         &count)) {
    for (gint i = 0; i < count; ++i) {
      const guint candidate = gdk_keyval_to_lower(keyvals[i]);
      if (entries[i].level == 0 && entries[i].group < group && candidate >= GDK_KEY_a &&
          candidate <= GDK_KEY_z) {
        latin = candidate;
        group = entries[i].group;
      }
    }
    g_free(entries);
    g_free(keyvals);
  }
  return latin;
}

}  // namespace

BrowserKeys::BrowserKeys(GtkWidget* window, WebKitWebView* view)
    : window_(GTK_WIDGET(g_object_ref(window))), view_(view), hint_(window) {
  FindBar::make_room(view_);
  // The engine hands the keys a page left alone back to the widgets, from
  // the view up to the window; the window's own handling (and that of a
  // focused field of the find bar) comes first, so a handler that runs after
  // it sees exactly the keys nobody took.
  // https://docs.gtk.org/gtk3/signal.Widget.key-press-event.html
  g_signal_connect_after(window_, "key-press-event", G_CALLBACK(&on_key), this);
  // The engine takes every mouse button and gives none back, and it hands
  // pages no back or forward button of their own: those two never reach the
  // page.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&on_button), this);

  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.WebView.enter-fullscreen.html
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(&on_enter_fullscreen), this);
  g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(&on_leave_fullscreen), this);

  content_ =
      WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view_)));
  if (!g_object_get_data(G_OBJECT(content_), kScriptAdded)) {
    // https://webkitgtk.org/reference/webkit2gtk/stable/ctor.UserScript.new_for_world.html
    WebKitUserScript* script = webkit_user_script_new_for_world(
        kKeysScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kKeysWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_in_world(content_, kKeysChannel,
                                                                         kKeysWorld);
    g_object_set_data(G_OBJECT(content_), kScriptAdded, GINT_TO_POINTER(1));
  }
  const std::string signal = std::string("script-message-received::") + kKeysChannel;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&on_page_message), this);
}

BrowserKeys::~BrowserKeys() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(content_);
  g_object_unref(window_);
}

FindBar& BrowserKeys::find() {
  if (!find_) find_ = std::make_unique<FindBar>(view_);
  return *find_;
}

gboolean BrowserKeys::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  return static_cast<BrowserKeys*>(self)->act_on(*event) ? TRUE : FALSE;
}

bool BrowserKeys::act_on(const GdkEventKey& event) {
  const guint mods = event.state & gtk_accelerator_get_default_mod_mask();
  const guint key = shortcut_key(window_, event);
  const bool plain = mods == 0;
  const bool ctrl = mods == GDK_CONTROL_MASK;
  const bool shift = mods == GDK_SHIFT_MASK;
  const bool ctrl_shift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const bool alt = mods == GDK_MOD1_MASK;
  if (ctrl && key == GDK_KEY_f) {
    find().open();
  } else if ((plain && key == GDK_KEY_F3) || (ctrl && key == GDK_KEY_g)) {
    find().next();
  } else if ((shift && key == GDK_KEY_F3) || (ctrl_shift && key == GDK_KEY_g)) {
    find().previous();
  } else if (ctrl && key == GDK_KEY_p) {
    print();
  } else if ((plain && key == GDK_KEY_F5) || (ctrl && key == GDK_KEY_r)) {
    webkit_web_view_reload(view_);
  } else if ((shift && key == GDK_KEY_F5) || (ctrl_shift && key == GDK_KEY_r)) {
    webkit_web_view_reload_bypass_cache(view_);
  } else if ((alt && (key == GDK_KEY_Left || key == GDK_KEY_KP_Left)) ||
             (plain && key == GDK_KEY_Back)) {
    webkit_web_view_go_back(view_);
  } else if ((alt && (key == GDK_KEY_Right || key == GDK_KEY_KP_Right)) ||
             (plain && key == GDK_KEY_Forward)) {
    webkit_web_view_go_forward(view_);
  } else {
    return false;
  }
  return true;
}

void BrowserKeys::on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self_ptr) {
  auto* self = static_cast<BrowserKeys*>(self_ptr);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // A popup that a script opened shares its opener's scripts and channels
  // (and its own keys listen here too): only what happens in this window's
  // page counts. Keys and the pointer lock both need the page focused; the
  // pointer comes back also when the page has lost the focus.
  if (!gtk_window_is_active(GTK_WINDOW(self->window_)) ||
      !gtk_widget_has_focus(GTK_WIDGET(self->view_))) {
    if (g_strcmp0(text, "pointer-unlocked") == 0) self->pointer_locked_ = false;
    g_free(text);
    return;
  }
  if (g_strcmp0(text, "back") == 0) {
    webkit_web_view_go_back(self->view_);
  } else if (g_strcmp0(text, "forward") == 0) {
    webkit_web_view_go_forward(self->view_);
  } else if (g_strcmp0(text, "pointer-locked") == 0) {
    self->pointer_locked_ = true;
    self->hint_.show();  // Escape gives the pointer back (the engine's)
  } else if (g_strcmp0(text, "pointer-unlocked") == 0) {
    self->pointer_locked_ = false;
  }
  g_free(text);
}

gboolean BrowserKeys::on_enter_fullscreen(WebKitWebView*, gpointer self) {
  static_cast<BrowserKeys*>(self)->hint_.show();
  return FALSE;  // the engine makes the window fullscreen
}

gboolean BrowserKeys::on_leave_fullscreen(WebKitWebView*, gpointer self_ptr) {
  auto* self = static_cast<BrowserKeys*>(self_ptr);
  // A page that leaves the full screen with the pointer locked keeps the
  // hint for the pointer.
  if (!self->pointer_locked_) self->hint_.hide();
  return FALSE;
}

gboolean BrowserKeys::on_button(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<BrowserKeys*>(self_ptr);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  // The side buttons of a mouse: 8 is back, 9 is forward.
  if (event->button == 8) {
    webkit_web_view_go_back(self->view_);
  } else if (event->button == 9) {
    webkit_web_view_go_forward(self->view_);
  } else {
    return FALSE;
  }
  return TRUE;
}

void BrowserKeys::print() {
  // The same as the page calling window.print(): the view's "print" signal
  // first, then, unless a handler took it, the system's print dialog for the
  // page, which prints once the user has chosen.
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.WebView.print.html
  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  gboolean handled = FALSE;
  g_signal_emit_by_name(view_, "print", operation, &handled);
  if (!handled) webkit_print_operation_run_dialog(operation, GTK_WINDOW(window_));
  g_object_unref(operation);
}

}  // namespace quorila::shell::gtk
