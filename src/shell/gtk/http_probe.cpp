// The host's own request, made with the HTTP stack the engine's network
// process uses: a session with the system's proxy resolver and trust store,
// as a new session has them by default, and no cookie jar.
#include <libsoup/soup.h>

#include <memory>
#include <mutex>
#include <string>

#include "shell/gtk/http_probe.h"

namespace quorila::shell::gtk {
namespace {

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

class SoupHttpProbe final : public HttpProbe {
 public:
  explicit SoupHttpProbe(HttpProbeRequest request)
      : request_(std::move(request)), cancellable_(g_cancellable_new()) {}

  Result<int> run() override {
    // Whole seconds, rounded up; the caller also cancels at its deadline.
    const auto seconds = static_cast<guint>((request_.timeout.count() + 999) / 1000);
    // A session of its own, made on this thread: nothing is shared with
    // other threads but the cancellable.
    GObjectPtr<SoupSession> session(
        soup_session_new_with_options("timeout", seconds, "idle-timeout", seconds, nullptr));
    GObjectPtr<SoupMessage> message(soup_message_new("GET", request_.url.c_str()));
    if (!message) return make_error("not an address the host can ask: " + request_.url);
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    GError* error = nullptr;
    GObjectPtr<GInputStream> body(
        soup_session_send(session.get(), message.get(), cancellable_.get(), &error));
    if (!body) {
      std::string text = error ? error->message : "the request failed";
      if (error) g_error_free(error);
      return make_error(text);
    }
    const int status = static_cast<int>(soup_message_get_status(message.get()));
    // The body is not wanted: closing the stream drops the connection's
    // remaining bytes.
    g_input_stream_close(body.get(), nullptr, nullptr);
    return status;
  }

  void cancel() override { g_cancellable_cancel(cancellable_.get()); }

 private:
  const HttpProbeRequest request_;
  GObjectPtr<GCancellable> cancellable_;
};

}  // namespace

std::unique_ptr<HttpProbe> make_http_probe(HttpProbeRequest request) {
  // The engine here takes its proxy from the system's settings, not from
  // the program, so request.proxy does not apply.
  request.proxy.reset();
  return std::make_unique<SoupHttpProbe>(std::move(request));
}

}  // namespace quorila::shell::gtk
