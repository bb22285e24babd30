#pragma once

// The toolkit-free half of the window shell's page bridge: answering asset requests of the
// custom scheme, the security policy of HTML responses, the permission check of shell and plugin
// commands, the command messages the page posts and the script that delivers events. The GTK
// shell calls these; tests call them without a window.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/assets.hpp"
#include "platform/shell/context.hpp"
#include "util/result.hpp"

namespace quorvel::platform::shell::protocol {

inline constexpr std::string_view kScheme = "quorvel";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "quorvel://localhost";

// True for "quorvel://localhost" followed by nothing, "/", "?" or "#".
bool is_app_origin(std::string_view uri);
// True for http: and https: addresses (scheme compared without case).
bool is_web_link(std::string_view uri);

// The path part of an app URI (query and fragment removed), still percent-encoded; "/" when empty.
std::string uri_path(std::string_view uri);
// Percent-decoding; invalid UTF-8 in the result is replaced, not rejected.
std::string percent_decode(std::string_view text);

struct AssetLookup {
  const assets::EmbeddedAsset* asset = nullptr;  // null only when even the page shell is missing
  std::string requested_key;                     // the key first looked up
  bool fell_back_to_index = false;               // the last resort of an unknown path
};

// Finds the asset for a request path: one trailing "/" removed, percent-decoded, empty means
// index.html; then the key, key + ".html", key + "/index.html", and finally "/index.html".
AssetLookup find_asset(std::string_view request_path, const assets::EmbeddedAsset* (*lookup)(std::string_view) =
                                                          &assets::find);

// The asset's bytes, Brotli-decompressed.
Result<std::string> decompress(const assets::EmbeddedAsset& asset);

// A fresh random nonce for one HTML response (Base64 of 16 random bytes).
std::string make_nonce();

struct HtmlPage {
  std::string html;
  std::string content_security_policy;
};

// Prepares an HTML response: inline <script> elements (those without "src") get the nonce, and the
// policy's "script-src" gains the script hashes and, when the page has inline scripts, the nonce.
// Styles are covered by "'unsafe-inline'" already; a style nonce would switch that off.
HtmlPage prepare_html(std::string html, std::string_view base_policy,
                      const std::vector<std::string_view>& script_hashes, std::string_view nonce);

// The script that hands one chunk of an output stream to the page: the event `event` with the
// payload {"sessionId": session_id, "bytes": the bytes as a string of one character per byte (code
// 0 to 255)}. Unlike Base64 this adds almost nothing to text, and the page needs no decoder to get
// the bytes back; every byte value survives.
std::string output_script(std::string_view event, std::string_view session_id, std::string_view bytes);

// The page shell with the start-up data the page reads before its first command: a JSON data block
// `<script type="application/json" id="quorvel-startup">` first in the head. A data block is not
// run, so the security policy needs nothing for it; every "<" of the JSON is written "\u003c", so
// no text in it can end the block.
std::string with_startup_data(std::string html, const nlohmann::json& data);

// The permission check of a "plugin:<component>|<command>" call: allowed when a grant matches the
// window label and the call comes from the app's own page. Errors: "Command <key> not allowed by
// ACL", or "Command <key> not found" for a key that no component provides.
Status check_plugin_command(const PermissionSet& permissions, std::string_view key, std::string_view window_label,
                            bool from_app_page);

struct IpcCall {
  std::string cmd;
  nlohmann::json args;  // an object, or null when the page sent none
};

// Reads the JSON text {"cmd": <name>, "args": <object>} that the page posts.
Result<IpcCall> parse_ipc_message(std::string_view text);

// Serialises a command answer for the page (invalid UTF-8 replaced).
std::string encode_answer(const nlohmann::ordered_json& value);

// The script that delivers one event to the page's listeners.
std::string emit_script(std::string_view event, const nlohmann::json& payload);

}  // namespace quorvel::platform::shell::protocol
