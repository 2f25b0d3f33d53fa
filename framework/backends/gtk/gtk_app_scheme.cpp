// Serves the application's embedded pages under its own scheme. The scheme
// is local, so pages of web origins can neither load nor fetch it, and
// secure, so its own pages count as a secure context.
#include "backends/gtk/gtk_backend.hpp"
#include "core/app_scheme.hpp"

#include <memory>

namespace trellis::gtk {
namespace {


void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<AppState*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = answer_app_scheme_request(app->context.assets.get(), path ? path : "");
  if (!answer) {
    GlibPtr<GError, g_error_free> err(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().message.c_str()));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  auto* body = new std::vector<std::uint8_t>(std::move(answer->body));
  GlibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); }, body));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), answer->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void serve_app_scheme(AppState& app) {
  const std::string scheme(kAppScheme);
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // The state outlives the loop, and with it every request.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_scheme_request, &app, nullptr);
}

}  // namespace trellis::gtk
