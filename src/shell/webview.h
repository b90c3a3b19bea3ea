// What the program needs from an embedded browser engine, as one interface.
// Everything a window's web view must do from its first document on is set
// up front in WebViewOptions (start-up scripts and handlers must be in place
// before the first navigation); the WebView object then offers the few
// operations used while it runs. Handlers are called on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/desktop/desktop_events.h"

namespace quorila::shell {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Which documents a start-up script runs in.
enum class ScriptFrames { TopOnly, AllFrames };

struct StartupScript {
  std::string source;
  ScriptFrames frames = ScriptFrames::TopOnly;
};

enum class Decision { Allow, Refuse };

// A navigation of the top-level document that is about to start.
struct NavigationRequest {
  std::string url;
  // The address of the document the view shows while this navigation is
  // about to start (its last committed one); empty before the first.
  std::string committed_url = {};
};

struct WindowFeatures {
  std::optional<double> x, y, width, height;
};

// A page's request for a new window (a script's window.open, a link with a
// new-window target, or a modified click on a link).
struct NewWindowRequest {
  std::string url;
  WindowFeatures features;
  // Whether the user's own action opens it (a click on a link, or a script
  // run by that click); false for a script's window.open from a timer or
  // while a page loads, which a browser's pop-up blocker stops.
  bool user_gesture = true;
};

// The answer to a new-window request, which may be given later. Allow lets
// the engine do its default (a plain popup window); Refuse opens nothing.
// Destroying an undecided deferral refuses.
class NewWindowDeferral {
 public:
  virtual ~NewWindowDeferral() = default;
  virtual void decide(Decision decision) = 0;
};

// A request for an address of a scheme or host that the host answers itself.
struct SchemeRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::vector<std::uint8_t> body;
};

struct SchemeResponse {
  int status = 200;
  std::string reason;  // empty: the usual phrase for the status
  Headers headers;     // "Content-Type" among them
  std::vector<std::uint8_t> body;
};

// Finishes one scheme request. May be called from any thread, once. A
// responder destroyed without an answer fails the request: as a network
// error would on WebKitGTK; WebView2 has no way to fail an intercepted
// request, so there it answers 500 with the plain text "The request was not
// answered." (readable by the origin's own pages).
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  virtual void respond(SchemeResponse response) = 0;
};

// Requests for `origin` ("scheme://host", no trailing "/") go to `handler`.
// On engines that cannot register schemes of their own, the origin is an
// http(s) origin under "localhost" whose requests are intercepted.
struct SchemeHandlerEntry {
  std::string origin;
  std::function<void(SchemeRequest, std::shared_ptr<SchemeResponder>)> handler;
  // How much of a request's body the handler gets: 0 reads none. A longer
  // body is cut to this size, so a handler that gives one byte more than it
  // accepts can tell an oversized request.
  std::size_t max_body = 0;
  // Headers every answer to this handler's requests carries, also those the
  // backend makes itself (a body it cannot read, a request left unanswered
  // or cut short by the view closing). They replace the backend's own
  // headers of the same name.
  Headers answer_headers = {};
};

// A message a page posted to the host, with the address of the document
// that sent it.
struct PageMessage {
  std::string text;
  std::string source_url;
  // False where the engine does not name the sender and `source_url` is
  // only the view's current address, which may belong to a load on its way
  // or to another document (a popup sharing the view's message channel).
  bool sender_known = true;
};

struct DownloadRequest {
  std::string url;
  std::string proposed_path;  // the engine's proposal; the handler may change it
};

// Files dragged over a web view, as the window reports them. Positions are
// client coordinates of the window, in physical pixels.
struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind = Kind::Enter;
  std::vector<std::string> paths;  // Enter and Drop
  int x = 0, y = 0;                // all but Leave
};

// What happened to the engine process that runs a view's pages.
enum class PageProcessEvent {
  // It ended (a crash, the system's memory limit, killed, or terminated on
  // purpose). The view shows nothing until it is navigated again.
  Gone,
  // It has stopped answering (a script that never returns); engines report
  // this again while it lasts.
  Unresponsive,
  // It answers again after having been reported unresponsive.
  Responsive,
};

// How an engine reports a page process that stops answering. Either it
// says when the page answers again (Responsive), or it says nothing then
// and instead repeats Unresponsive about every `repeat` while the hang
// lasts: there, reports that stop arriving mean the page is back.
struct HangReports {
  bool reports_recovery = true;
  std::chrono::milliseconds repeat{0};
};

// The question put to the user about a page that has stopped answering,
// shown in the view's window (never over another program's).
struct HangQuestion {
  std::string text;
  std::string wait_label;  // keeps the page
  std::string end_label;   // ends the page's process
};

enum class HangAnswer { Wait, End };

struct WebViewOptions {
  std::string start_url;
  // An address whose server the engine may look up and connect to (TCP and
  // TLS) while the view and its page process start, so that the first page
  // that asks for it finds the connection ready. Nothing is requested from
  // it, no cookie goes with it, and the view still opens on `start_url`.
  // Empty: none. Engines without such a means ignore it.
  std::string preconnect_url;
  std::vector<StartupScript> startup_scripts;
  std::vector<SchemeHandlerEntry> schemes;
  std::function<Decision(const NavigationRequest&)> on_navigation;
  std::function<void(const NewWindowRequest&, std::unique_ptr<NewWindowDeferral>)> on_new_window;
  // A navigation to an address of a scheme the engine cannot show itself
  // (mail, phone, other programs' schemes). The view never follows it and
  // keeps its page; the host may hand the address on. Engines that pass such
  // addresses to the system by themselves do not call it.
  std::function<void(const std::string& url)> on_external_scheme;
  std::function<void(const PageMessage&)> on_message;
  // Returns true when the host has taken the download (path kept, no prompt).
  std::function<bool(DownloadRequest&)> on_download;
  // A page asked to close its window; the host decides what closes.
  std::function<void()> on_close_requested;
  // The view's page process ended or stopped answering. Popups the engine
  // opens for a view do not report here.
  std::function<void(PageProcessEvent)> on_page_process;
  // A navigation of the top-level document (one the navigation handler
  // allowed) failed for a network reason before any answer: no connection,
  // the name does not resolve, TLS, the connection broke or timed out. Not
  // reported: an answer with an HTTP error status, a navigation cancelled by
  // the page or the host, sub-frames. Returns true when the host has taken
  // it (it navigates the view elsewhere), so that the engine shows no error
  // page of its own.
  std::function<bool(const std::string& url)> on_network_failure;
  // The view's engine failed for good after the view had been made, and the
  // view could not be made again: it shows nothing from now on. `error`
  // says why. Engines that never lose a view this way do not call it.
  std::function<void(const std::string& error)> on_engine_lost;
  // Files dragged onto the view. Pages never receive such drops; the window
  // reports them here instead.
  std::function<void(const DragDropEvent&)> on_drag_drop;
  // Whether the page whose committed top-level address is the given one may
  // ask the user for web permissions (notifications, camera, microphone,
  // screen, location, clipboard); unset, none may. Engines that ask the user
  // by themselves (WebView2) call it for notifications only: a page it
  // refuses is refused without a question, the others get the engine's own.
  std::function<bool(const std::string& top_level_url)> may_ask_permissions;
  // What the desktop may show of this view (its page's title, downloads,
  // notifications, the window's activation); unset, the backend watches
  // none of it.
  std::function<void(const desktop::DesktopEvent&)> on_desktop_event;
  // Name under which pages post messages (window.webkit.messageHandlers.NAME
  // on WebKit; chrome.webview.postMessage on WebView2).
  std::string message_channel = "quorila";
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void navigate(const std::string& url) = 0;
  virtual void execute_script(const std::string& source) = 0;
  virtual std::string current_url() const = 0;
  // Ends the page process of this view (one that has stopped answering);
  // on_page_process then reports it Gone.
  virtual void terminate_page_process() = 0;
  // How this view's engine reports a hang (see HangReports).
  virtual HangReports hang_reports() const = 0;
  // Shows `question` in the view's window, in place of one shown before,
  // until the user answers it (`answered` is then called once, on the main
  // thread) or it is withdrawn. Withdrawing calls nothing.
  virtual void ask_about_hang(HangQuestion question, std::function<void(HangAnswer)> answered) = 0;
  virtual void withdraw_hang_question() = 0;
};

}  // namespace quorila::shell
