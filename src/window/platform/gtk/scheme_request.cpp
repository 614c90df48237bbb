// Custom-scheme requests: what the page asked (method, URI, headers, and the
// body on demand) goes to the webview's handler; the answer may come from any
// thread and is completed on the main thread.

#include <memory>

#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace {

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  const auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  // Read to the end in chunks: a one-shot read of a large body is not safe.
  // The chunk is not cleared first: every invocation passes through here,
  // and zeroing 64 KiB for a body of a few bytes was most of the read.
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  for (;;) {
    const gssize n = g_input_stream_read(stream.get(), chunk.get(), kChunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk.get(), chunk.get() + n);
  }
  return body;
}

// A request waiting for its answer. The engine's objects are released on the
// main thread only: a request that ends elsewhere (its loop gone at exit) is
// left to the process's end rather than released on the wrong thread.
struct PendingRequest {
  std::shared_ptr<Loop> loop;
  GObjectPtr<WebKitURISchemeRequest> request;

  PendingRequest(std::shared_ptr<Loop> l, WebKitURISchemeRequest* r)
      : loop(std::move(l)), request(GObjectPtr<WebKitURISchemeRequest>::ref(r)) {}
  ~PendingRequest() {
    // Deliberately kept: see above.
    if (!loop->is_current()) (void)request.release();
  }
};

void finish_request(WebKitURISchemeRequest* request, bridge::SchemeResponse response) {
  if (response.network_error) {
    const GErrorPtr error = make_gerror(G_IO_ERROR, G_IO_ERROR_FAILED, "the request failed");
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const auto size = static_cast<gint64>(response.body.size());
  const GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
  const auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto reply =
      GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(reply.get(), response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// The allocator keeps what a large body (and its parsed form) took for later;
// a page that sent tens of megabytes once should not leave the program that
// much bigger for good.
constexpr std::size_t kLargeBody = std::size_t{8} * 1024 * 1024;

// The responder's hold on the request: dropped unanswered on another thread,
// it sends the request's last reference to the main thread.
struct Release {
  std::shared_ptr<PendingRequest> pending;
  explicit Release(std::shared_ptr<PendingRequest> p) : pending(std::move(p)) {}
  Release(Release&&) noexcept = default;
  ~Release() {
    if (!pending || pending->loop->is_current()) return;  // drops right here
    auto loop = pending->loop;
    (void)loop->post([p = std::move(pending)] {});
  }
};

}  // namespace

void GtkPlatform::handle_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request) {
  WebviewState* webview = webview_by_view(webkit_uri_scheme_request_get_web_view(request));
  const auto handler = webview ? webview->schemes.find(scheme) : decltype(webview->schemes)::iterator{};
  if (!webview || handler == webview->schemes.end()) {
    const GErrorPtr error = make_gerror(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler for this scheme");
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }

  bridge::SchemeRequest req;
  req.method = webkit_uri_scheme_request_get_http_method(request);
  req.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        +[](const char* name, const char* value, gpointer out) {
          static_cast<support::Headers*>(out)->emplace_back(name, value);
        },
        &req.headers);
  }
  std::size_t body_size = 0;
  req.read_body = [request, &body_size] {
    auto body = read_body(request);
    body_size = body.size();
    return body;
  };

  // The responder may run on any thread; finishing (and the last unref of the
  // request when it is dropped unanswered) happens on the main thread.
  SchemeResponder responder = [release = Release{std::make_shared<PendingRequest>(loop_, request)}](
                                  bridge::SchemeResponse response) mutable {
    auto pending = std::exchange(release.pending, nullptr);
    auto loop = pending->loop;
    auto finish = [pending, response = std::move(response)]() mutable {
      finish_request(pending->request.get(), std::move(response));
    };
    if (loop->is_current())
      finish();
    else
      (void)loop->post(std::move(finish));
  };
  // A copy: the handler may close the window, and the webview state with it.
  const SchemeHandler handle = handler->second;
  handle(webview->id, std::move(req), std::move(responder));
  // The body is read only while the handler runs, so by now it is known.
  if (body_size >= kLargeBody) trim_later(*loop_);
}

}  // namespace quarnel::platform::gtk
