/*
 * Performs one HTTP exchange per call of send, on the calling thread, with a fresh libcurl easy
 * handle driven through a multi handle of its own. While the transfer loop runs, libcurl hands
 * header lines to on_header and body pieces to on_body, and both write straight into the Response
 * that send will return. BodySink carries what the body callback needs and brings back the reason
 * when that callback stops the transfer. Afterwards send settles the outcome in a fixed order:
 * cancellation, size bound, unfinished transfer, libcurl's own error, and last the status.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace quorvel::platform::http {

namespace {

// How often a waiting transfer looks at its cancellation flag.
constexpr int kPollMillis = 20;

void global_init() {
  // Several threads may enter send at once; the first runs libcurl's process-wide set-up and the
  // others wait here until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, so bytes above 127 must arrive as
  // unsigned char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct BodySink {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  std::string* body = nullptr;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // Tested before appending, so the body never grows past the bound: with a bound of 10 and 8
  // bytes held, a piece of 2 is taken and a piece of 3 ends the transfer.
  if (sink->request->max_body_bytes && sink->body->size() + n > sink->request->max_body_bytes) {
    sink->too_large = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  sink->body->append(data, n);
  if (sink->request->on_progress) {
    // Stays negative when no length is known, which reaches the handler as nullopt.
    curl_off_t length = -1;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    sink->request->on_progress(n, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                              : std::nullopt);
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * count);
  // A new status line (after "100 Continue" or a redirect) starts a new header block.
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return size * count;
  }
  // Splitting at the first colon keeps later ones in the value: "X-Time: 10:30" is stored as
  // "x-time" and "10:30". The blank line that ends a block has no colon and is dropped.
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    headers->emplace_back(lower(trim_ws(line.substr(0, colon))), std::string(trim_ws(line.substr(colon + 1))));
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

Result<Response> failed(std::string_view cause) { return fail("HTTP request failed: " + std::string(cause)); }

}  // namespace

std::string Response::header(std::string_view name) const {
  // on_header has already lowered the stored names, so lowering the key is enough for a
  // case-insensitive match.
  std::string key = lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return {};
}

Result<Response> send(const Request& request) {
  global_init();
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://"))
    return failed("unsupported URL scheme");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return failed("could not create a transfer");
  CURL* e = easy.get();

  Response response;
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  // libcurl takes 0 here as no time limit, so a zero timeout leaves the exchange unbounded.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  BodySink sink{e, &request, &response.body};
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  if (request.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &response.headers);

  const std::string method = request.method.empty() ? "GET" : request.method;
  const bool has_body = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (has_body) {
    // The explicit size lets a body contain zero bytes. POSTFIELDS does not copy the data, so
    // request.body must stay in place until the transfer ends.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  }

  std::unique_ptr<curl_slist, ListDeleter> header_list;
  bool caller_set_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (lower(name) == "expect") caller_set_expect = true;
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (!next) return failed("out of memory");
    // The append returns the head of the list, which is the old pointer again once the list is not
    // empty. Releasing before the reset keeps unique_ptr from freeing nodes still in use. When the
    // append fails, the old list is still owned and gets freed on return.
    header_list.release();
    header_list.reset(next);
  }
  // No "Expect: 100-continue" round trip: it only adds a wait with servers that ignore it.
  if (!caller_set_expect) {
    // A name with a colon and no value tells libcurl to leave out the header it would add itself.
    curl_slist* next = curl_slist_append(header_list.get(), "Expect:");
    if (!next) return failed("out of memory");
    header_list.release();
    header_list.reset(next);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());

  // The multi interface lets the wait be cut short by the cancellation flag.
  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return failed("could not start the transfer");
  bool cancelled = false;
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    // Tested before the flag, so a transfer that completes in this pass keeps its result even if
    // cancellation arrives at the same moment.
    if (!running) break;
    if (request.cancel && request.cancel->load()) {
      cancelled = true;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, kPollMillis, nullptr);
  }

  CURLcode result = CURLE_OK;
  bool finished = false;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
      result = msg->data.result;
      finished = true;
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (cancelled) return failed("cancelled");
  // Comes before the result check because libcurl reports the stopped transfer as a mere write
  // error, which would hide the cause.
  if (sink.too_large) return failed("response body too large");
  if (!finished) return failed("transfer did not complete");
  if (result != CURLE_OK) return failed(error_text[0] ? std::string_view(error_text) : curl_easy_strerror(result));

  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace quorvel::platform::http
