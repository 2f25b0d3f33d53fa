// The command bridge on WebKitGTK: a document-start script in the top frame
// gives pages window.__TRELLIS__.invoke(cmd, args), which posts to a script
// message handler with reply; the handler answers from the shared bridge
// decision, with the page's origin taken from the view's current address.
#include "backends/gtk/gtk_command_bridge.hpp"

#include <memory>
#include <string>

#include "trellis_glib/gobject_ptr.hpp"
#include "core/app_state.hpp"
#include "core/command_bridge.hpp"

namespace trellis::gtk {
namespace {

// The rejection reason is the error text itself, so a page sees
// "Command … not allowed by ACL" whatever WebKit wraps it in; a value that
// cannot be posted at all (a function, say) is rejected the same way.
std::string page_script(std::string_view channel) {
  return R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[')JS" +
         std::string(channel) + R"JS('];
  if (!channel || window.__TRELLIS__) return;
  var post = channel.postMessage.bind(channel);
  function invoke(cmd, args) {
    return new Promise(function (resolve) {
      resolve(post({ cmd: cmd, args: args === undefined ? {} : args }));
    }).catch(function (e) { throw e instanceof Error ? e.message : e; });
  }
  Object.defineProperty(window, '__TRELLIS__', { value: Object.freeze({ invoke: invoke }) });
})();)JS";
}

struct BridgeBinding {
  std::weak_ptr<AppState> app;
  GWeakRef view;
};

void free_bridge_binding(gpointer data, GClosure*) {
  auto* b = static_cast<BridgeBinding*>(data);
  g_weak_ref_clear(&b->view);
  delete b;
}

std::string message_text(JSCValue* value) {
  GString_ json(jsc_value_to_json(value, 0));
  // Values JSON cannot express leave an exception behind; it must not leak
  // into the next message's conversion.
  if (!json.get()) jsc_context_clear_exception(jsc_value_get_context(value));
  return json.get() ? json.get() : "";
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* b = static_cast<BridgeBinding*>(data);
  auto app = b->app.lock();
  auto view = GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&b->view)));
  if (!app || !view) {
    webkit_script_message_reply_return_error_message(reply, "The application is closing");
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(view.get());
  auto answer = bridge::answer_message(app->context.permissions, message_text(value), uri ? uri : "");
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply, answer.error().what().c_str());
    return TRUE;
  }
  const std::string json = answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto result = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(jsc_value_get_context(value), json.c_str()));
  webkit_script_message_reply_return_value(reply, result.get());
  return TRUE;
}

}  // namespace

void install_command_bridge(WebKitWebView* view, const WebviewWindow& handle) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  const std::string channel(bridge::kChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, channel.c_str(), nullptr);
  auto* binding = new BridgeBinding{handle.app().shared_state(), {}};
  g_weak_ref_init(&binding->view, view);
  const std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(on_message), binding, free_bridge_binding, GConnectFlags{});

  const std::string source = page_script(bridge::kChannel);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace trellis::gtk
