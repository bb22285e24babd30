// The embedded page: every asset decodes, the page shell is there with the right type, types
// follow extensions, and the policy's script hashes admit exactly the page shell's inline scripts.
#include "platform/shell/assets.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace fs = std::filesystem;
using quorvel::assets::EmbeddedAsset;

namespace {

// These tests check the web assets compiled into the program and the tool that generates them.
// Embedded bytes are decompressed here with the brotli library itself, and the page shell's inline
// scripts are found and hashed by separate helpers, so the results can be compared with the
// content types and script hashes the program reports. Another helper reads the preload tables
// inside the built scripts. The last fixture runs the generator on a small handmade page and
// inspects the source text it writes.
std::optional<std::string> brotli_decode(const EmbeddedAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const uint8_t* next_in = asset.brotli_data;
  std::size_t avail_in = asset.brotli_size;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All input is handed over at the start, so a request for more input means a truncated stream;
  // it ends the loop and is rejected below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[16384];
    uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out holds the unused room, so the difference is what this pass produced. An asset of
    // 20000 bytes arrives as 16384 and then 3616.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes left after the end of the stream also count as failure, which catches a wrong recorded
  // size.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  // A SHA-256 digest has 32 bytes, giving 4 * 11 = 44 base64 characters. The extra byte is for the
  // terminating NUL that EVP_EncodeBlock writes but leaves out of its return value, so the resize
  // cuts it off again.
  std::string b64(4 * ((size + 2) / 3) + 1, '\0');
  b64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(size))));
  return "'sha256-" + b64 + "'";
}

// Inline scripts found independently of the generator: elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  // Group 1 is the attribute text and group 2 the body. The lazy [\s\S] lets a body span lines yet
  // stop at the first closing tag.
  static const std::regex script(R"(<script(\s[^>]*)?>([\s\S]*?)</script>)", std::regex::icase);
  // The required whitespace keeps an attribute such as data-src from passing for src.
  static const std::regex src(R"(\ssrc\s*=)", std::regex::icase);
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
    if (!std::regex_search((*it)[1].str(), src)) found.push_back((*it)[2].str());
  }
  return found;
}

// A missing or undecodable page gives an empty string, so callers need an assertion on the content
// to notice it.
std::string decoded_page_shell() {
  const EmbeddedAsset* index = quorvel::assets::find("/index.html");
  if (!index) return {};
  return brotli_decode(*index).value_or("");
}

TEST(EmbeddedAssets, EveryAssetDecodesToNonEmptyBytesUnderAUniquePath) {
  auto assets = quorvel::assets::all();
  // Without this check an empty asset list would let the loop pass with nothing tested.
  ASSERT_FALSE(assets.empty()) << "web/dist was not built before the program";
  std::set<std::string_view> paths;
  for (const auto& asset : assets) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_TRUE(asset.path.starts_with("/"));
    EXPECT_TRUE(paths.insert(asset.path).second);
    auto bytes = brotli_decode(asset);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_FALSE(bytes->empty());
  }
}

TEST(EmbeddedAssets, PageShellIsServedAsHtmlWithTheRootElementAndItsMainScript) {
  const EmbeddedAsset* index = quorvel::assets::find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->content_type, "text/html");
  std::string html = decoded_page_shell();
  EXPECT_NE(html.find(R"(<div id="root"></div>)"), std::string::npos);
  std::smatch main_script;
  // The match refers into html, so that string has to stay alive and unchanged while main_script
  // is read.
  ASSERT_TRUE(std::regex_search(html, main_script, std::regex(R"(<script type="module" crossorigin src="([^"]+)\")")));
  const EmbeddedAsset* script = quorvel::assets::find(main_script[1].str());
  ASSERT_NE(script, nullptr) << main_script[1].str();
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(quorvel::assets::find("/no-such-asset.js"), nullptr);
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
  const std::map<std::string, std::string> expected = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".wasm", "application/wasm"}, {".json", "application/json"},
  };
  for (const auto& asset : quorvel::assets::all()) {
    std::string ext = fs::path(std::string(asset.path)).extension().string();
    auto it = expected.find(ext);
    // Extensions outside the table are skipped, not failed; the comparison is case-sensitive.
    if (it == expected.end()) continue;
    EXPECT_EQ(asset.content_type, it->second) << asset.path;
  }
}

TEST(EmbeddedAssets, ScriptHashesAdmitExactlyThePageShellsInlineScripts) {
  // A known answer pins the helper first, because the expected set below is built with it.
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  auto scripts = inline_scripts(decoded_page_shell());
  ASSERT_FALSE(scripts.empty()) << "the page shell installs its host event registry inline";
  std::set<std::string> want;
  for (const auto& s : scripts) want.insert(sha256_source(s));
  std::set<std::string> have;
  for (auto h : quorvel::assets::script_hashes()) {
    // The length is 8 for the opening quote and "sha256-", 44 for the base64 text and 1 for the
    // closing quote.
    EXPECT_EQ(h.size(), 53u) << h;
    have.insert(std::string(h));
  }
  // Equality works both ways: a missing hash would block one of the page's scripts, and a surplus
  // one would admit a script the page does not contain.
  EXPECT_EQ(have, want);
  EXPECT_EQ(quorvel::assets::script_hashes().size(), want.size()) << "no duplicate sources";
}

// What a script's loader asks for before a chunk it imports runs: the names listed in each
// script's table of such files. The web view keeps nothing the page's own scheme answers, so a
// script listed there was fetched twice: ahead, then again when imported.
std::vector<std::string> files_loaded_ahead(const std::string& script) {
  std::vector<std::string> names;
  const std::string table = "m.f=[";
  // Searching on from at + 1 finds later mentions of the marker too, so a table that follows
  // several mentions is read more than once; callers should not take the result as free of
  // duplicates.
  for (auto at = script.find("__vite__mapDeps="); at != std::string::npos; at = script.find("__vite__mapDeps=", at + 1)) {
    auto start = script.find(table, at);
    if (start == std::string::npos) break;
    start += table.size();
    auto end = script.find(']', start);
    if (end == std::string::npos) break;
    std::string list = script.substr(start, end - start);
    // The custom raw-string delimiter is needed because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain raw string.
    static const std::regex quoted(R"re("([^"]+)")re");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it)
      names.push_back((*it)[1].str());
  }
  return names;
}

TEST(EmbeddedAssets, ScriptsLoadOnlyStylesheetsAheadOfAnImport) {
  // This count guards the test itself: if the table's format changed, the helper would return no
  // names and the loop would check nothing.
  std::size_t listed = 0;
  for (const auto& asset : quorvel::assets::all()) {
    if (!asset.path.ends_with(".js")) continue;
    auto script = brotli_decode(asset);
    ASSERT_TRUE(script.has_value()) << asset.path;
    for (const auto& name : files_loaded_ahead(*script)) {
      ++listed;
      EXPECT_TRUE(name.ends_with(".css")) << asset.path << " lists " << name
                                          << ": a script fetched ahead is fetched again when imported";
    }
  }
  EXPECT_GT(listed, 0u) << "the stage panels' stylesheets are loaded with their code";
}

// The generator's own parsing, on a page with the cases the real one does not have.
class EmbedAssetsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/quorvel-embed-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "dist" / "assets");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The generator is looked up beside the running test binary, whatever the working directory, so
  // the build has to put both in one directory.
  static fs::path tool() { return fs::read_symlink("/proc/self/exe").parent_path() / "embed_assets"; }

  // Binary mode keeps the CR LF pairs exact, and the temporary stream is closed at the end of the
  // statement, before the generator reads the file.
  void write(const fs::path& rel, const std::string& text) { std::ofstream(dir_ / "dist" / rel, std::ios::binary) << text; }

  std::string generate() {
    quorvel::platform::ProcessSpec spec;
    spec.program = tool().string();
    spec.args = {(dir_ / "dist").string(), (dir_ / "out.cpp").string()};
    auto run = quorvel::platform::run_process(spec);
    EXPECT_TRUE(run && run->success()) << (run ? run->err : run.error());
    std::ifstream in(dir_ / "out.cpp");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

TEST_F(EmbedAssetsTool, HashesInlineScriptsAsTheBrowserSeesThemAndSkipsTheRest) {
  ASSERT_TRUE(fs::exists(tool())) << tool();
  // The page mixes CR LF line breaks, a commented-out script, upper-case tags with a quoted ">" in
  // an attribute, an external script and a repeated one. Of the five elements only two distinct
  // inline bodies should be hashed.
  write("index.html",
        "<!doctype html><html><head>\r\n"
        "<script>\r\nwindow.a = 1;\r\n</script>\n"
        "<!-- <script>window.commented = 1;</script> -->\n"
        "<SCRIPT type=\"module\" data-x='>'>window.b = 2;</SCRIPT >\n"
        "<script type=\"module\" crossorigin src=\"/assets/main-x.js\"></script>\n"
        "<script>\r\nwindow.a = 1;\r\n</script>\n"
        "</head><body></body></html>");
  write("assets/main-x.js", "export {};");
  write("assets/Font.WOFF2", "wOF2");
  std::string generated = generate();

  std::regex hash(R"('sha256-[A-Za-z0-9+/]{43}=')");
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(generated.begin(), generated.end(), hash); it != std::sregex_iterator(); ++it)
    found.insert(it->str());
  // Line breaks count as the parser leaves them: CR LF becomes LF. The repeated script adds nothing.
  EXPECT_EQ(found, (std::set<std::string>{sha256_source("\nwindow.a = 1;\n"), sha256_source("window.b = 2;")}));
  // The set above hides repeats, so the emitted count is what shows that the repeated script was
  // stored once.
  EXPECT_NE(generated.find("const std::size_t hashes_size = 2;"), std::string::npos);
  EXPECT_NE(generated.find(R"({"/assets/main-x.js", "text/javascript", )"), std::string::npos);
  // An upper-case extension still gets its type, while the path keeps its original case.
  EXPECT_NE(generated.find(R"({"/assets/Font.WOFF2", "font/woff2", )"), std::string::npos);
  EXPECT_NE(generated.find(R"({"/index.html", "text/html", )"), std::string::npos);
}

}  // namespace
