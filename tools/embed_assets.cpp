// Build-time generator: turns the page's build output into a C++ source holding every file
// Brotli-compressed, with its URL path and content type, plus the "'sha256-...'" sources of the
// inline scripts of index.html that the page's security policy must admit. A missing directory
// yields an empty table so the backend can be built and tested before the page exists.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "embed_assets: " << message << "\n";
  std::exit(1);
}

// Module scripts are only run when served with a JavaScript type, so these must be exact.
std::string content_type_for(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},        {".js", "text/javascript"},      {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},         {".ico", "image/x-icon"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},        {".ttf", "font/ttf"},
      {".otf", "font/otf"},          {".wasm", "application/wasm"},   {".txt", "text/plain"},
      {".map", "application/json"},
  };
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) fail("cannot read " + p.string());
  return ss.str();
}

std::string compress(const std::string& data) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    fail("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

// A C++ string literal; bytes outside printable ASCII become three-digit octal escapes, which
// (unlike hex escapes) cannot swallow the characters that follow.
std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool starts_with_ci(std::string_view s, std::size_t pos, std::string_view prefix) {
  if (s.size() - pos < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[pos + i])) != prefix[i]) return false;
  return true;
}

std::size_t find_ci(std::string_view s, std::size_t from, std::string_view needle) {
  for (std::size_t i = from; i + needle.size() <= s.size(); ++i)
    if (starts_with_ci(s, i, needle)) return i;
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of a start tag from `pos` (just after the tag name) up to its '>'.
// Returns the position after '>' and whether a "src" attribute is present.
std::pair<std::size_t, bool> scan_tag(std::string_view html, std::size_t pos) {
  bool has_src = false;
  while (pos < html.size()) {
    while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/')) ++pos;
    if (pos >= html.size()) break;
    if (html[pos] == '>') return {pos + 1, has_src};
    std::size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/') ++pos;
    std::string name(html.substr(name_start, pos - name_start));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "src") has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        std::size_t close = html.find(html[pos], pos + 1);
        pos = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  fail("unterminated <script> tag in index.html");
}

// The text of every inline script element (no "src"), in document order, skipping comments.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.compare(pos, 4, "<!--") == 0) {
      std::size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    if (!starts_with_ci(html, pos, "<script") || pos + 7 >= html.size() ||
        !(is_space(html[pos + 7]) || html[pos + 7] == '>' || html[pos + 7] == '/')) {
      ++pos;
      continue;
    }
    auto [body_start, has_src] = scan_tag(html, pos + 7);
    std::size_t body_end = find_ci(html, body_start, "</script");
    if (body_end == std::string_view::npos) fail("unterminated <script> element in index.html");
    if (!has_src) scripts.emplace_back(html.substr(body_start, body_end - body_start));
    pos = body_end + 8;
  }
  return scripts;
}

// The browser hashes the script text after its parser has turned CR LF and lone CR into LF.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "'sha256-<Base64 of the SHA-256 digest>'", the policy's hash-source form.
std::string hash_source(std::string_view script) {
  std::string text = normalize_newlines(script);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1)
    fail("SHA-256 failed");
  std::string b64(4 * ((digest_size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(digest_size));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist-dir> <output.cpp>\n";
    return 2;
  }
  fs::path dist = argv[1];
  std::vector<fs::path> files;
  if (fs::is_directory(dist)) {
    for (auto& e : fs::recursive_directory_iterator(dist))
      if (e.is_regular_file()) files.push_back(e.path());
  } else {
    std::cerr << "embed_assets: " << dist << " does not exist; embedding no page\n";
  }
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "// Generated by tools/embed_assets.cpp. Do not edit.\n#include \"platform/shell/assets.hpp\"\n\n"
         "namespace quorvel::assets {\nnamespace {\n";
  std::vector<std::string> entries;
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string content = read_file(files[i]);
    std::string url = "/" + fs::relative(files[i], dist).generic_string();
    if (url == "/index.html") {
      for (const auto& script : inline_scripts(content)) {
        std::string h = hash_source(script);
        if (std::find(hashes.begin(), hashes.end(), h) == hashes.end()) hashes.push_back(h);
      }
    }
    std::string compressed = compress(content);
    out << "const unsigned char asset_" << i << "[] = {";
    for (std::size_t j = 0; j < compressed.size(); ++j) {
      if (j % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(compressed[j])) << ",";
    }
    out << "};\n";
    entries.push_back("{" + cpp_string(url) + ", " + cpp_string(content_type_for(files[i])) + ", asset_" +
                      std::to_string(i) + ", sizeof(asset_" + std::to_string(i) + ")}");
  }
  out << "const EmbeddedAsset table[] = {\n";
  for (auto& e : entries) out << "  " << e << ",\n";
  if (entries.empty()) out << "  {\"\", \"\", nullptr, 0},\n";
  out << "};\nconst std::size_t table_size = " << entries.size() << ";\n";
  out << "const std::string_view hashes[] = {\n";
  for (auto& h : hashes) out << "  " << cpp_string(h) << ",\n";
  if (hashes.empty()) out << "  \"\",\n";
  out << "};\nconst std::size_t hashes_size = " << hashes.size() << ";\n";
  out << "}  // namespace\n\n"
         "std::span<const EmbeddedAsset> all() { return {table, table_size}; }\n"
         "const EmbeddedAsset* find(std::string_view path) {\n"
         "  for (std::size_t i = 0; i < table_size; ++i)\n"
         "    if (table[i].path == path) return &table[i];\n"
         "  return nullptr;\n}\n"
         "std::span<const std::string_view> script_hashes() { return {hashes, hashes_size}; }\n"
         "}  // namespace quorvel::assets\n";

  fs::path target = argv[2];
  fs::create_directories(target.parent_path());
  std::string text = out.str();
  // Rewrite only on change so an unchanged page does not trigger a relink.
  if (fs::exists(target) && read_file(target) == text) return 0;
  std::ofstream file(target, std::ios::binary);
  file << text;
  file.close();
  if (!file) fail("cannot write " + target.string());
  return 0;
}
