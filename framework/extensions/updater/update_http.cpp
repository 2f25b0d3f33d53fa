// libcurl behind http_get: one easy handle per request, nothing shared
// between threads but libcurl's global state, set up once.
#include "update_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "desktop_proxy.hpp"

namespace trellis {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

Status global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return fail(std::string("the HTTP client cannot start: ") + curl_easy_strerror(code));
  return {};
}

// Room for the announced length is taken once, before the first piece:
// growing a package-sized buffer step by step copies it, and for a moment
// holds it twice. Only a hint: the body may still be longer or shorter, and
// never more is reserved than the answer may hold.
void reserve_announced_length(CURL* handle, std::string& body, std::uint64_t limit) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
  try {
    body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), limit)));
  } catch (const std::bad_alloc&) {
    // Without the room the body grows as it arrives, as it would unannounced.
  }
}

// A header line is built by us from caller text; line breaks in it would
// smuggle extra headers into the request.
bool header_text_ok(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool starts_with_https(std::string_view url) {
  if (url.size() < 6) return false;
  std::string lower;
  for (char c : url.substr(0, 6)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "https:";
}

std::string failure_detail(CURLcode code, const char* errbuf, const BodyReceiver& receiver, std::uint64_t limit) {
  if (receiver.stop == BodyReceiver::Stop::OutOfMemory) return "out of memory while receiving the answer";
  if (receiver.stop == BodyReceiver::Stop::TooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return "the answer is longer than " + std::to_string(limit) + " bytes";
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return std::string("the server stalled: ") + (errbuf[0] ? errbuf : "timed out");
  return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
}

}  // namespace

std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& receiver = *static_cast<BodyReceiver*>(user);
  const std::size_t n = size * count;
  if (n > receiver.limit - receiver.received) {
    receiver.stop = BodyReceiver::Stop::TooLarge;
    return 0;
  }
  try {
    receiver.append(std::string_view(data, n));
  } catch (...) {
    // bad_alloc, or length_error from a string at its maximum: either way
    // the memory for this answer is not there.
    receiver.stop = BodyReceiver::Stop::OutOfMemory;
    return 0;
  }
  receiver.received += n;
  return n;
}

Result<HttpResponse> http_get(const HttpRequest& request, const HttpOptions& options) {
  if (auto s = global_init(); !s) return fail(s.error().message);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("the HTTP client cannot make a request handle");
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !header_text_ok(name) || !header_text_ok(value) || name.find(':') != std::string::npos) {
      return fail("invalid request header \"" + name + "\"");
    }
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (!appended) return fail("out of memory building the request headers");
    headers.release();
    headers.reset(appended);
  }

  char errbuf[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  BodyReceiver receiver;
  receiver.limit = request.max_body_bytes;
  receiver.append = [&response, h, limit = request.max_body_bytes](std::string_view piece) {
    if (response.body.empty()) reserve_announced_length(h, response.body, limit);
    response.body.append(piece);
  };
  // Other schemes libcurl knows (file, ftp, ...) have no place here, and an
  // HTTPS request must not be redirected to plain HTTP.
  const char* protocols = starts_with_https(request.url) ? "https" : "http,https";

  bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &receive_body) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes)) ==
                CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count())) ==
                CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.stall_bytes_per_second) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_window.count())) ==
                CURLE_OK;
  if (ok && options.trust_anchor_file) {
    ok = curl_easy_setopt(h, CURLOPT_CAINFO, options.trust_anchor_file->c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  std::string proxy;
  if (ok) {
    auto chosen = options.proxy_for ? options.proxy_for(request.url) : desktop_proxy_for(request.url);
    if (chosen) {
      proxy = std::move(*chosen);
      ok = curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK;
    }
  }
  if (!ok) return fail("the HTTP client cannot be configured for " + request.url);

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    return fail("no answer from " + request.url + ": " +
                failure_detail(code, errbuf, receiver, request.max_body_bytes));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace trellis
