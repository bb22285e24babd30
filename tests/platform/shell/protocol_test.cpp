/*
 * Checks the text rules between page and shell: which asset answers a path, what is added to a
 * page and its security policy, which plugin commands a page may call, how messages are read and
 * written, and which addresses count as the app. Asset paths and permissions are tables with one
 * test case per row. The asset rows use a small lookup of their own, while the permission rows use
 * the program's real page permissions, so a change to those shows up here.
 */
#include "platform/shell/protocol.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

#include "app/app_context.hpp"

namespace protocol = quorvel::platform::shell::protocol;
using quorvel::assets::EmbeddedAsset;

namespace {

// A small asset table standing in for the embedded one.
const EmbeddedAsset* fake_lookup(std::string_view path) {
  // The entries have size 0, because the path tests look only at which entry is found and not at
  // its bytes.
  static const unsigned char none[] = {0};
  // std::less<> lets find take the string_view directly, without building a std::string for each
  // lookup.
  static const std::map<std::string, EmbeddedAsset, std::less<>> table = {
      {"/index.html", {"/index.html", "text/html", none, 0}},
      {"/assets/index-CfuU9uq6.css", {"/assets/index-CfuU9uq6.css", "text/css", none, 0}},
      {"/docs.html", {"/docs.html", "text/html", none, 0}},
      {"/guide/index.html", {"/guide/index.html", "text/html", none, 0}},
      {"/assets/a b.js", {"/assets/a b.js", "text/javascript", none, 0}},
  };
  auto it = table.find(path);
  // The pointer leads into the static table, so it stays valid after the call. A null result means
  // no asset has that exact path.
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

struct AssetCase {
  std::string request;
  std::string served;
  // True only where index.html answers for a path that matched nothing. An empty path and "/" mean
  // index.html itself and do not count as a fallback.
  bool fallback;
};

// GoogleTest finds PrintTo by argument type and uses it to describe a row; without it a failure
// would show the struct as raw bytes.
void PrintTo(const AssetCase& c, std::ostream* os) { *os << '"' << c.request << '"'; }

class AssetPaths : public ::testing::TestWithParam<AssetCase> {};

TEST_P(AssetPaths, ServeTheExpectedAsset) {
  auto found = protocol::find_asset(GetParam().request, &fake_lookup);
  ASSERT_NE(found.asset, nullptr);
  EXPECT_EQ(found.asset->path, GetParam().served);
  EXPECT_EQ(found.fell_back_to_index, GetParam().fallback);
}

// The rows cover each way to a match: the exact path, a dropped trailing slash, an added .html, an
// index.html inside a folder, and a decoded %20. Paths that match nothing, the malformed %ZZ among
// them, get index.html with the fallback flag set.
INSTANTIATE_TEST_SUITE_P(
    Table, AssetPaths,
    ::testing::Values(AssetCase{"/", "/index.html", false}, AssetCase{"", "/index.html", false},
                      AssetCase{"/index.html", "/index.html", false},
                      AssetCase{"/settings", "/index.html", true},
                      AssetCase{"/assets/index-CfuU9uq6.css", "/assets/index-CfuU9uq6.css", false},
                      AssetCase{"/assets/index-CfuU9uq6.css/", "/assets/index-CfuU9uq6.css", false},
                      AssetCase{"/docs", "/docs.html", false}, AssetCase{"/guide", "/guide/index.html", false},
                      AssetCase{"/assets/a%20b.js", "/assets/a b.js", false},
                      AssetCase{"/%ZZ", "/index.html", true}));

TEST(Assets, UriPathDropsQueryAndFragment) {
  EXPECT_EQ(protocol::uri_path("quorvel://localhost/a/b.js?x=1#y"), "/a/b.js");
  // Without a path the answer is "/", even when a query follows the host directly.
  EXPECT_EQ(protocol::uri_path("quorvel://localhost"), "/");
  EXPECT_EQ(protocol::uri_path("quorvel://localhost?x"), "/");
}

TEST(Assets, PercentDecodingReplacesInvalidUtf8) {
  EXPECT_EQ(protocol::percent_decode("%C3%A9t%C3%A9"), "été");
  // 0xFF cannot occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The literal is split
  // because a following b would be read as one more digit of the hex escape.
  EXPECT_EQ(protocol::percent_decode("a%FFb"), "a\xEF\xBF\xBD" "b");
  // A percent sign without two hex digits after it is kept as it stands.
  EXPECT_EQ(protocol::percent_decode("100%"), "100%");
}

TEST(Assets, DecompressRoundTripsBrotli) {
  std::string text(100000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  // Brotli reads out_size as the room available and overwrites it with the length written, so from
  // here on it is the compressed size.
  std::size_t out_size = out.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &out_size, out.data()));
  EmbeddedAsset asset{"/x.txt", "text/plain", out.data(), out_size};
  auto decoded = protocol::decompress(asset);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, text);

  // Half of the stream is still a valid beginning, so this checks that input which ends too soon
  // gives an error and not the part decoded so far.
  EmbeddedAsset broken{"/bad", "text/plain", out.data(), out_size / 2};
  auto bad = protocol::decompress(broken);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to decompress asset /bad");
}

TEST(Html, HashesGoIntoScriptSrcAndInlineScriptsGetTheNonce) {
  // Three lookalikes: a script with src, an inline script, and a scripts element whose name merely
  // begins the same way. Only the inline one may get the nonce.
  std::string html =
      "<!doctype html><html><head><script type=\"module\" crossorigin src=\"/assets/index.js\"></script>"
      "<script>window.__x=1</script><scripts></scripts></head><body><div id=\"root\"></div></body></html>";
  // The first hash is passed twice and must appear once. Hashes and then the nonce go at the end
  // of script-src, ahead of its semicolon, and the other directives keep their text.
  auto page = protocol::prepare_html(html, "default-src 'self'; script-src 'self' https://a; style-src 'self'",
                                     {"'sha256-AAA='", "'sha256-BBB='", "'sha256-AAA='"}, "N0NCE");
  EXPECT_NE(page.html.find("<script nonce=\"N0NCE\">window.__x=1"), std::string::npos);
  EXPECT_NE(page.html.find("<script type=\"module\" crossorigin src=\"/assets/index.js\">"), std::string::npos);
  EXPECT_NE(page.html.find("<scripts></scripts>"), std::string::npos);
  EXPECT_EQ(page.content_security_policy,
            "default-src 'self'; script-src 'self' https://a 'sha256-AAA=' 'sha256-BBB=' 'nonce-N0NCE'; "
            "style-src 'self'");
}

TEST(Html, PageWithoutInlineScriptsGetsNoNonce) {
  // With no inline script and no hashes, page and policy both come back unchanged, and the nonce
  // that was passed in appears in neither.
  auto page = protocol::prepare_html("<script src=\"/a.js\"></script>", "script-src 'self'", {}, "N");
  EXPECT_EQ(page.html, "<script src=\"/a.js\"></script>");
  EXPECT_EQ(page.content_security_policy, "script-src 'self'");
}

TEST(Html, NoncesDiffer) {
  auto a = protocol::make_nonce();
  EXPECT_EQ(a.size(), 24u);
  // A nonce is of use only if it cannot be known from an earlier page, so two calls must not
  // agree.
  EXPECT_NE(a, protocol::make_nonce());
}

struct AclCase {
  std::string key;
  std::string label;
  bool from_page;
  std::string error;  // empty: allowed
};

void PrintTo(const AclCase& c, std::ostream* os) {
  *os << c.key << " from " << c.label << (c.from_page ? "" : " elsewhere");
}

class Acl : public ::testing::TestWithParam<AclCase> {};

TEST_P(Acl, DecidesLikeThePermissionSet) {
  // Static, so the permission set is built once and shared by the rows.
  static const auto permissions = quorvel::app::page_permissions();
  const auto& c = GetParam();
  auto s = protocol::check_plugin_command(permissions, c.key, c.label, c.from_page);
  if (c.error.empty()) {
    EXPECT_TRUE(s) << s.error();
  } else {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
  }
}

// There are two kinds of refusal. A known command that is not granted is "not allowed by ACL",
// while an unknown plugin or command is "not found"; case matters, so Set_title is unknown. A
// grant also depends on the caller: dialog|open passes for main from the page, but not for another
// label or from elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Table, Acl,
    ::testing::Values(
        AclCase{"plugin:window|set_title", "main", true, ""},
        AclCase{"plugin:window|internal_toggle_maximize", "main", true, ""},
        AclCase{"plugin:window|is_focused", "main", true, ""},
        AclCase{"plugin:window|set_size", "main", true, "Command plugin:window|set_size not allowed by ACL"},
        AclCase{"plugin:window|set_position", "main", true, "Command plugin:window|set_position not allowed by ACL"},
        AclCase{"plugin:window|close", "main", true, "Command plugin:window|close not allowed by ACL"},
        AclCase{"plugin:process|restart", "main", true, ""},
        AclCase{"plugin:process|exit", "main", true, "Command plugin:process|exit not allowed by ACL"},
        AclCase{"plugin:shell|open", "main", true, ""},
        AclCase{"plugin:shell|execute", "main", true, "Command plugin:shell|execute not allowed by ACL"},
        AclCase{"plugin:shell|spawn", "main", true, "Command plugin:shell|spawn not allowed by ACL"},
        AclCase{"plugin:shell|kill", "main", true, "Command plugin:shell|kill not allowed by ACL"},
        AclCase{"plugin:shell|stdin_write", "main", true, "Command plugin:shell|stdin_write not allowed by ACL"},
        AclCase{"plugin:dialog|open", "main", true, ""}, AclCase{"plugin:updater|check", "main", true, ""},
        AclCase{"plugin:dialog|open", "other", true, "Command plugin:dialog|open not allowed by ACL"},
        AclCase{"plugin:dialog|open", "main", false, "Command plugin:dialog|open not allowed by ACL"},
        AclCase{"plugin:nothing|here", "main", true, "Command plugin:nothing|here not found"},
        AclCase{"plugin:window|Set_title", "main", true, "Command plugin:window|Set_title not found"}));

TEST(Ipc, ParsesTheMessageThePagePosts) {
  auto call = protocol::parse_ipc_message(R"({"cmd":"read_task","args":{"taskId":"t1"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "read_task");
  EXPECT_EQ(call->args, (nlohmann::json{{"taskId", "t1"}}));
  // Leaving out args is allowed and reads as null, not as an empty object.
  auto bare = protocol::parse_ipc_message(R"({"cmd":"greet"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args.is_null());
  // In turn: no text, an array, no cmd, a cmd that is not a string, and JSON that is cut off.
  for (const char* bad : {"", "[]", "{\"args\":{}}", "{\"cmd\":1}", "{\"cmd\":\"x\""}) {
    EXPECT_FALSE(protocol::parse_ipc_message(bad)) << bad;
  }
}

TEST(Ipc, EncodesAnswersAndEventsAsJsonText) {
  // ordered_json keeps the order of insertion. Plain json sorts its keys and would put
  // buildTimestamp before version.
  nlohmann::ordered_json rec = nlohmann::ordered_json::object();
  rec["version"] = "0.9.2";
  rec["buildTimestamp"] = "x";
  EXPECT_EQ(protocol::encode_answer(rec), R"({"version":"0.9.2","buildTimestamp":"x"})");
  EXPECT_EQ(protocol::encode_answer(nullptr), "null");
  // By default the JSON library throws on text that is not UTF-8; the answer must come out with
  // U+FFFD in its place instead.
  EXPECT_EQ(protocol::encode_answer(std::string("a\xFF")), "\"a\xEF\xBF\xBD\"");
  // The check in front of the call makes the script do nothing on a page that has no __quorvelHost
  // yet.
  EXPECT_EQ(protocol::emit_script("menu:open-recent", "/a \"b\"</script>"),
            "window.__quorvelHost && window.__quorvelHost.emit(\"menu:open-recent\", \"/a \\\"b\\\"</script>\");");
}

TEST(Origins, OnlyTheAppOriginIsTheApp) {
  EXPECT_TRUE(protocol::is_app_origin("quorvel://localhost/index.html"));
  EXPECT_TRUE(protocol::is_app_origin("quorvel://localhost"));
  // The host has to match to its end. A plain prefix test would take this one, and the one with a
  // port, for the app.
  EXPECT_FALSE(protocol::is_app_origin("quorvel://localhost.evil/"));
  EXPECT_FALSE(protocol::is_app_origin("quorvel://localhost:8080/"));
  EXPECT_FALSE(protocol::is_app_origin("https://localhost/"));
  EXPECT_FALSE(protocol::is_app_origin("about:blank"));
  // The scheme is compared without regard to letter case.
  EXPECT_TRUE(protocol::is_web_link("HTTPS://example.com"));
  EXPECT_TRUE(protocol::is_web_link("http://127.0.0.1:1/"));
  EXPECT_FALSE(protocol::is_web_link("file:///etc/passwd"));
  EXPECT_FALSE(protocol::is_web_link("javascript:alert(1)"));
}
