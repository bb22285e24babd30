/*
 * Turns raw client input into checked values or an HttpFailure. decode_request parses the body
 * under a nesting limit, then gives the document to from_object or from_array, which check the
 * shape and build the same JsonRpcRequest. The two query decoders share single_parameter, which
 * scans the pairs that form_pairs splits and decodes; their failures use status 400. The content
 * type check stands apart and looks only at the media type in front of the parameters.
 */
#include "mcp/protocol/request.hpp"

#include <vector>

#include "util/utf8.hpp"

namespace quorvel::mcp::protocol {

namespace {

using nlohmann::json;

// Deeper documents are refused: echoing them back would recurse once per level.
constexpr int kMaxNesting = 128;
// Thrown from the parser callback to stop parsing at once. It does not derive from
// json::exception, so decode_request can catch it separately and give it its own message.
struct TooDeep {};

HttpFailure unprocessable(std::string reason) { return HttpFailure{422, std::move(reason)}; }

// Makes an explicit null equal to a missing member, so {"id": null} counts as a request without id
// and gets no response.
std::optional<json> non_null(const json& v) {
  if (v.is_null()) return std::nullopt;
  return v;
}

// jsonrpc is checked before method, so a document lacking both reports jsonrpc. The version text
// is not compared with anything, and id and params may be of any JSON type.
std::expected<JsonRpcRequest, HttpFailure> from_object(const json& doc) {
  JsonRpcRequest r;
  auto jsonrpc = doc.find("jsonrpc");
  if (jsonrpc == doc.end()) return std::unexpected(unprocessable("missing field `jsonrpc`"));
  if (!jsonrpc->is_string()) return std::unexpected(unprocessable("`jsonrpc` must be a string"));
  r.jsonrpc = jsonrpc->get<std::string>();
  auto method = doc.find("method");
  if (method == doc.end()) return std::unexpected(unprocessable("missing field `method`"));
  if (!method->is_string()) return std::unexpected(unprocessable("`method` must be a string"));
  r.method = method->get<std::string>();
  if (auto id = doc.find("id"); id != doc.end()) r.id = non_null(*id);
  if (auto params = doc.find("params"); params != doc.end()) r.params = non_null(*params);
  return r;
}

// Members go by position, so ["2.0", 7, "tools/list"] is a request with id 7. The id cannot be
// left out; a notification puts null at index 1. The size check must come first, because
// operator[] on a const array does not check bounds.
std::expected<JsonRpcRequest, HttpFailure> from_array(const json& doc) {
  if (doc.size() < 3 || doc.size() > 4)
    return std::unexpected(unprocessable("a request array holds jsonrpc, id, method and optional params"));
  if (!doc[0].is_string()) return std::unexpected(unprocessable("`jsonrpc` must be a string"));
  if (!doc[2].is_string()) return std::unexpected(unprocessable("`method` must be a string"));
  JsonRpcRequest r;
  r.jsonrpc = doc[0].get<std::string>();
  r.id = non_null(doc[1]);
  r.method = doc[2].get<std::string>();
  if (doc.size() == 4) r.params = non_null(doc[3]);
  return r;
}

// Gives -1 for a character that is no hex digit; form_decode tests for that before it computes a
// byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%XX" a byte; a malformed escape stays as written.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the byte "/". The test i + 2 < size keeps both digits inside
      // the text, so a trailing "%2" is copied unchanged.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits before decoding, so an escaped "%26" or "%3D" stays part of its key or value.
// "a=1&&b=x=y&c" gives (a, 1), (b, x=y) and (c, empty): empty parts are skipped, the first "="
// separates, and a key without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    pairs.emplace_back(form_decode(key), form_decode(value));
  }
  return pairs;
}

// Compares decoded keys. Only a repeat of the wanted name is an error; other parameters are
// ignored. nullopt means the name is absent, while "role=" gives a present but empty text.
std::expected<std::optional<std::string>, HttpFailure> single_parameter(std::string_view query,
                                                                         std::string_view name) {
  std::optional<std::string> found;
  for (auto& [key, value] : form_pairs(query)) {
    if (key != name) continue;
    if (found) return std::unexpected(HttpFailure{400, "Failed to deserialize query string: duplicate field `" +
                                                           std::string(name) + "`"});
    found = std::move(value);
  }
  return found;
}

}  // namespace

std::expected<JsonRpcRequest, HttpFailure> decode_request(std::string_view body) {
  json doc;
  try {
    // The outermost container starts at depth 0, so 128 nested levels parse and the 129th throws.
    // Returning false instead would only discard the value and let parsing go on.
    doc = json::parse(body, [](int depth, json::parse_event_t event, json&) {
      if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
          depth >= kMaxNesting)
        throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    return std::unexpected(HttpFailure{400, "Failed to parse the request body as JSON: recursion limit exceeded"});
  } catch (const json::exception& e) {
    return std::unexpected(HttpFailure{400, std::string("Failed to parse the request body as JSON: ") + e.what()});
  }
  if (doc.is_object()) return from_object(doc);
  if (doc.is_array()) return from_array(doc);
  return std::unexpected(unprocessable("the request must be a JSON object"));
}

std::expected<std::optional<std::string>, HttpFailure> decode_sse_query(std::string_view query) {
  return single_parameter(query, "role");
}

std::expected<std::string, HttpFailure> decode_messages_query(std::string_view query) {
  auto id = single_parameter(query, "sessionId");
  if (!id) return std::unexpected(id.error());
  // The outer layer is success or failure, the inner one present or absent. "sessionId=" passes
  // this check and comes back as an empty text.
  if (!*id) return std::unexpected(HttpFailure{400, "Failed to deserialize query string: missing field `sessionId`"});
  return std::move(**id);
}

bool is_json_content_type(std::string_view content_type) {
  // Without a ";" find returns npos, and substr then keeps the whole text.
  std::string_view essence = content_type.substr(0, content_type.find(';'));
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
  // ASCII case only: the C library's lower case follows the builder's locale, and a Turkish one
  // makes "I" a dotless i.
  const std::string lower = util::lower_ascii(essence);
  constexpr std::string_view kApplication = "application/";
  if (lower.rfind(kApplication, 0) != 0) return false;
  std::string_view subtype = std::string_view(lower).substr(kApplication.size());
  if (subtype == "json") return true;
  // "+json" is five characters, so asking for more than five demands a name before it:
  // "vnd.api+json" passes, a bare "+json" does not.
  return subtype.size() > 5 && subtype.ends_with("+json");
}

}  // namespace quorvel::mcp::protocol
