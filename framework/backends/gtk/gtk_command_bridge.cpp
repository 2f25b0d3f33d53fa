// The command bridge on WebKitGTK. Pages never post to the native side
// themselves: the message handler lives in a script world of its own,
// which only a relay script in each window's top frame enters, so no page
// script and no frame below the top one can reach it. A document-start
// script in the page's world gives the top frame
// window.__TRELLIS__.invoke(cmd, args); it turns the call into JSON text in
// the page, refuses text over the size bound there, and hands the rest to
// the relay as a DOM event. The relay posts the text with the origin of the
// document it runs in, and passes the answer back the same way. The handler
// still takes nothing but a string within the bound, and measures it before
// converting it.
#include "backends/gtk/gtk_command_bridge.hpp"

#include <memory>
#include <optional>
#include <string>

#include "trellis_glib/gobject_ptr.hpp"
#include "core/app_state.hpp"
#include "core/command_bridge.hpp"

namespace trellis::gtk {
namespace {

constexpr const char* kWorld = "trellis-bridge";
constexpr const char* kCallEvent = "trellis-bridge-call";
constexpr const char* kAnswerEvent = "trellis-bridge-answer";

std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

// Runs in the page's world. The built-ins it uses are taken before any page
// script runs, so a page cannot turn them against it. The replacer keeps a
// running estimate of the text's size and stops as soon as it passes the
// bound, so a huge argument is never copied into a huge text.
std::string page_script() {
  return R"JS((function () {
  if (window.__TRELLIS__) return;
  var limit = )JS" + std::to_string(bridge::kMaxMessageBytes) + R"JS(;
  var tooLarge = )JS" + js_string(bridge::too_large_refusal()) + R"JS(;
  var notJson = )JS" + js_string("Invalid command bridge message: not JSON") + R"JS(;
  var stringify = JSON.stringify, parse = JSON.parse, Custom = CustomEvent, Promise_ = Promise, Map_ = Map;
  var listen = EventTarget.prototype.addEventListener, dispatch = EventTarget.prototype.dispatchEvent;
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var pending = new Map_(), next = 0, over = {};
  listen.call(window, )JS" + js_string(kAnswerEvent) + R"JS(, function (event) {
    var answer;
    try { answer = parse(event.detail); } catch (e) { return; }
    var call = answer && mapGet.call(pending, answer.id);
    if (!call) return;
    mapDelete.call(pending, answer.id);
    if (typeof answer.error === 'string') call.reject(answer.error); else call.resolve(answer.value);
  });
  function measured(message) {
    var size = 0;
    return stringify(message, function (key, value) {
      size += key.length + (typeof value === 'string' ? value.length : 8);
      if (size > limit) throw over;
      return value;
    });
  }
  function invoke(cmd, args) {
    return new Promise_(function (resolve, reject) {
      var text;
      try { text = measured({ cmd: cmd, args: args === undefined ? {} : args }); }
      catch (e) { reject(e === over ? tooLarge : notJson); return; }
      if (typeof text !== 'string') { reject(notJson); return; }
      if (text.length > limit) { reject(tooLarge); return; }
      var id = ++next;
      mapSet.call(pending, id, { resolve: resolve, reject: reject });
      dispatch.call(window, new Custom()JS" + js_string(kCallEvent) + R"JS(, { detail: id + ' ' + text }));
    });
  }
  Object.defineProperty(window, '__TRELLIS__', { value: Object.freeze({ invoke: invoke }) });
})();)JS";
}

// Runs in the bridge's own world of the top frame only. A page can send it
// any event; it forwards nothing but a string within the bound.
std::string relay_script() {
  return R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[)JS" + js_string(std::string(bridge::kChannel)) + R"JS(];
  if (!channel) return;
  var limit = )JS" + std::to_string(bridge::kMaxMessageBytes) + R"JS(;
  var tooLarge = )JS" + js_string(bridge::too_large_refusal()) + R"JS(;
  window.addEventListener()JS" + js_string(kCallEvent) + R"JS(, function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var space = detail.indexOf(' ');
    var id = Number(detail.slice(0, space));
    if (space < 1 || !(id > 0)) return;
    function answer(a) {
      a.id = id;
      window.dispatchEvent(new CustomEvent()JS" + js_string(kAnswerEvent) + R"JS(, { detail: JSON.stringify(a) }));
    }
    if (detail.length - space - 1 > limit) { answer({ error: tooLarge }); return; }
    channel.postMessage(location.origin + '\n' + detail.slice(space + 1)).then(
      function (value) { answer({ value: value }); },
      function (e) { answer({ error: e instanceof Error ? e.message : String(e) }); });
  });
})();)JS";
}

struct BridgeBinding {
  std::weak_ptr<AppState> app;
};

void free_bridge_binding(gpointer data, GClosure*) { delete static_cast<BridgeBinding*>(data); }

// The string's length in UTF-16 units, read without copying it; each unit
// is at least one byte of the UTF-8 text.
std::optional<double> string_length(JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  auto length_of =
      GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context, "(function (s) { return s.length; })", -1));
  auto length = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  if (jsc_context_get_exception(context) || !length || !jsc_value_is_number(length.get())) {
    jsc_context_clear_exception(context);
    return std::nullopt;
  }
  return jsc_value_to_double(length.get());
}

void refuse(WebKitScriptMessageReply* reply, const std::string& why) {
  webkit_script_message_reply_return_error_message(reply, why.c_str());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto app = static_cast<BridgeBinding*>(data)->app.lock();
  if (!app) {
    refuse(reply, "The application is closing");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    refuse(reply, "Invalid command bridge message: not text");
    return TRUE;
  }
  const auto length = string_length(value);
  if (!length || *length > static_cast<double>(bridge::kMaxPostedBytes)) {
    refuse(reply, bridge::too_large_refusal());
    return TRUE;
  }
  GString_ text(jsc_value_to_string(value));
  auto answer = bridge::answer_posted(app->context.permissions, text.get() ? text.get() : "");
  if (!answer) {
    refuse(reply, answer.error().what());
    return TRUE;
  }
  const std::string json = answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto result = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(jsc_value_get_context(value), json.c_str()));
  webkit_script_message_reply_return_value(reply, result.get());
  return TRUE;
}

void add_top_frame_script(WebKitUserContentManager* ucm, const std::string& source, const char* world) {
  GlibPtr<WebKitUserScript, webkit_user_script_unref> script(
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
}

}  // namespace

void install_command_bridge(WebKitWebView* view, const WebviewWindow& handle) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  const std::string channel(bridge::kChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, channel.c_str(), kWorld);
  auto* binding = new BridgeBinding{handle.app().shared_state()};
  const std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(on_message), binding, free_bridge_binding, GConnectFlags{});
  add_top_frame_script(ucm, relay_script(), kWorld);
  add_top_frame_script(ucm, page_script(), nullptr);
}

}  // namespace trellis::gtk
