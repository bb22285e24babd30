/*
 * Answers page requests and builds page scripts with free functions that keep no state between
 * calls. A request URI is cut to its path, the path becomes an asset key, and the asset found is
 * inflated to bytes; an HTML page can then gain a start-up data block, script nonces and a policy
 * that admits them. In the other direction, posted JSON becomes a command name with arguments,
 * plugin commands are matched against grants, and answers and events are serialised as JSON or
 * script text. Malformed messages and corrupt assets come back as failed results, while invalid
 * UTF-8 is replaced.
 */
#include "platform/shell/protocol.hpp"

#include <brotli/decode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "util/random.hpp"
#include "util/utf8.hpp"

namespace quorvel::platform::shell::protocol {

namespace {

// The casts to unsigned char matter: tolower is undefined for a negative char, which a non-ASCII
// byte can be.
bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The -1 for a non-digit tells percent_decode to leave the percent sign as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Adds sources at the end of one directive of a policy; the policy is returned unchanged when
// it has no such directive.
std::string add_sources(std::string_view policy, std::string_view directive, const std::vector<std::string>& sources) {
  if (sources.empty()) return std::string(policy);
  std::string out;
  bool found = false;
  std::size_t pos = 0;
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(pos, end - pos);
    std::string piece(part);
    std::string_view trimmed = util::trim_ascii(part);
    // The space after the name keeps "script-src" from matching "script-src-elem", and `found`
    // limits the change to the first match. Adding 'nonce-x' turns "script-src 'self' ; img-src *"
    // into "script-src 'self' 'nonce-x' ; img-src *".
    if (!found && (trimmed == directive || trimmed.starts_with(std::string(directive) + " "))) {
      found = true;
      // Keep the part's own surrounding white space; sources go right after its last source.
      std::size_t last = piece.find_last_not_of(" \t");
      std::string tail = last == std::string::npos ? "" : piece.substr(last + 1);
      piece = last == std::string::npos ? piece : piece.substr(0, last + 1);
      for (const auto& s : sources) piece += " " + s;
      piece += tail;
    }
    out += piece;
    if (end == policy.size()) break;
    out += ';';
    pos = end + 1;
  }
  return out;
}

// Printable ASCII other than the quote and the backslash: the same character in a script's string.
bool is_plain_script_byte(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '"' && b != '\\'; }

}  // namespace

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool is_web_link(std::string_view uri) { return iequals_prefix(uri, "http://") || iequals_prefix(uri, "https://"); }

std::string uri_path(std::string_view uri) {
  std::size_t scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  std::size_t slash = rest.find_first_of("/?#");
  if (slash == std::string_view::npos || rest[slash] != '/') return "/";
  std::string_view path = rest.substr(slash);
  std::size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  return std::string(path);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%" or "%4" is copied literally, as is
    // "%zz". "%41" gives 4 * 16 + 1 = 65, the letter A.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  // UTF-8 is checked after the loop because a character such as "%C3%A9" is whole only once all
  // its bytes are decoded.
  return util::lossy_utf8(out);
}

AssetLookup find_asset(std::string_view request_path, const assets::EmbeddedAsset* (*lookup)(std::string_view)) {
  std::string_view path = request_path;
  // The slash is removed before decoding, so an encoded one at the end ("%2F") stays in the key.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string key;
  if (decoded.empty()) {
    key = "/index.html";
  } else {
    std::string_view rest = decoded;
    if (rest.starts_with('/')) rest.remove_prefix(1);
    key = "/" + std::string(rest);
  }
  AssetLookup result;
  result.requested_key = key;
  // For "/docs/" the key is "/docs", and the tries are "/docs", "/docs.html" and
  // "/docs/index.html". A hit on a later candidate still leaves `requested_key` at "/docs" and the
  // fallback flag false.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if ((result.asset = lookup(candidate))) return result;
  }
  result.fell_back_to_index = true;
  result.asset = lookup("/index.html");
  return result;
}

Result<std::string> decompress(const assets::EmbeddedAsset& asset) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail("Failed to start the Brotli decoder");
  std::string out;
  std::size_t avail_in = asset.brotli_size;
  const std::uint8_t* next_in = asset.brotli_data;
  // This starting value lets the loop run once; afterwards the decoder sets it. All input is
  // offered at the first call, so a request for more input means truncated data: it ends the loop
  // and fails below.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  unsigned char buf[1 << 16];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = sizeof(buf);
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof(buf) - avail_out);
  }
  // The decoder is freed before the result is tested, so success and failure both release it.
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail("Failed to decompress asset " + std::string(asset.path));
  return out;
}

std::string make_nonce() {
  unsigned char raw[16];
  util::fill_random(raw);
  // Base64 turns 16 bytes into 24 characters, and EVP_EncodeBlock adds a NUL that `n` does not
  // count: 25 bytes must fit here.
  unsigned char encoded[32];
  int n = EVP_EncodeBlock(encoded, raw, sizeof(raw));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

HtmlPage prepare_html(std::string html, std::string_view base_policy,
                      const std::vector<std::string_view>& script_hashes, std::string_view nonce) {
  bool inline_script = false;
  std::string out;
  out.reserve(html.size() + 64);
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = html.find("<script", pos);
    if (open == std::string::npos) break;
    std::size_t name_end = open + 7;
    // "<scripts" or "<script-x" is another element.
    if (name_end < html.size() && !std::isspace(static_cast<unsigned char>(html[name_end])) && html[name_end] != '>') {
      out.append(html, pos, name_end - pos);
      pos = name_end;
      continue;
    }
    std::size_t close = html.find('>', name_end);
    if (close == std::string::npos) break;
    std::string attrs = html.substr(name_end, close - name_end);
    std::string lower = attrs;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Copying stops right after "<script", so the nonce lands before the existing attributes.
    // Those follow unchanged with a later copy, since `pos` restarts at `name_end`; the lowercase
    // text serves the tests alone.
    out.append(html, pos, name_end - pos);
    bool has_src = lower.find("src=") != std::string::npos || lower.find("src =") != std::string::npos;
    // A tag that already carries a nonce is left alone and does not by itself add the new nonce to
    // the policy.
    if (!has_src && lower.find("nonce=") == std::string::npos) {
      inline_script = true;
      out += " nonce=\"" + std::string(nonce) + "\"";
    }
    pos = name_end;
  }
  out.append(html, pos, std::string::npos);

  std::vector<std::string> sources;
  for (auto h : script_hashes) {
    // Empty and repeated hashes are dropped, so each source appears once.
    if (!h.empty() && std::find(sources.begin(), sources.end(), h) == sources.end()) sources.emplace_back(h);
  }
  if (inline_script) sources.push_back("'nonce-" + std::string(nonce) + "'");
  return HtmlPage{std::move(out), add_sources(base_policy, "script-src", sources)};
}

std::string output_script(std::string_view event, std::string_view session_id, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Dumping as JSON supplies the quotes and escapes; the replace handler keeps invalid UTF-8 from
  // throwing.
  auto name = nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto id = nlohmann::json(std::string(session_id)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The guard makes the script do nothing while the page has no host object.
  std::string out = "window.__quorvelHost && window.__quorvelHost.emit(" + name + ", {\"sessionId\": " + id + ", \"bytes\": \"";
  out.reserve(out.size() + bytes.size() + bytes.size() / 8 + 8);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A run of bytes that stand for themselves goes in at once (most of a terminal's output).
    std::size_t end = i;
    while (end < bytes.size() && is_plain_script_byte(static_cast<unsigned char>(bytes[end]))) ++end;
    if (end > i) {
      out.append(bytes.substr(i, end - i));
      // Step back one, because the loop's own increment moves on to `end`.
      i = end - 1;
      continue;
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Byte 0xe9 becomes 0xc3 0xa9, which the page reads as the single character U+00E9.
    if (b >= 0x80) {
      // The character of the same code, in the script's own UTF-8.
      out += static_cast<char>(0xc0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3f));
    } else if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else {  // the other controls and DEL
      // Two digits are written for every such byte, so ESC becomes \x1b and a digit following in
      // the data is not absorbed.
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
  out += "\"});";
  return out;
}

std::string with_startup_data(std::string html, const nlohmann::json& data) {
  std::string json = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string block = "<script type=\"application/json\" id=\"quorvel-startup\">";
  block.reserve(block.size() + json.size() + 16);
  // In JSON text "<" can occur only inside a string, so the escape leaves the parsed value
  // unchanged. It also keeps prepare_html from finding "<script" in the data.
  for (char c : json) {
    if (c == '<')
      block += "\\u003c";
    else
      block += c;
  }
  block += "</script>";
  std::size_t head = html.find("<head>");
  // Without a "<head>" tag the block goes at the very start of the page.
  std::size_t at = head == std::string::npos ? 0 : head + 6;
  html.insert(at, block);
  return html;
}

Status check_plugin_command(const PermissionSet& permissions, std::string_view key, std::string_view window_label,
                            bool from_app_page) {
  auto it = permissions.allowed.find(key);
  if (it != permissions.allowed.end()) {
    for (const auto& grant : it->second) {
      // One matching grant is enough. A grant marked `local_only` also needs the app's page;
      // others match on the window label alone.
      if (grant.window_label == window_label && (from_app_page || !grant.local_only)) return ok();
    }
  }
  // `known` only selects the error text: it never permits a command.
  if (permissions.known.find(key) == permissions.known.end()) return fail("Command " + std::string(key) + " not found");
  return fail("Command " + std::string(key) + " not allowed by ACL");
}

Result<IpcCall> parse_ipc_message(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  // Parsing with exceptions off marks bad JSON as discarded, so it is reported as a failure here.
  if (doc.is_discarded() || !doc.is_object()) return fail("invalid IPC message: expected a JSON object");
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return fail("invalid IPC message: missing command name");
  IpcCall call;
  call.cmd = cmd->get<std::string>();
  auto args = doc.find("args");
  call.args = args == doc.end() ? nlohmann::json(nullptr) : std::move(*args);
  return call;
}

std::string encode_answer(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string emit_script(std::string_view event, const nlohmann::json& payload) {
  auto name = nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The payload is inserted unquoted, as JSON text that the script reads as a literal value.
  return "window.__quorvelHost && window.__quorvelHost.emit(" + name + ", " + body + ");";
}

}  // namespace quorvel::platform::shell::protocol
