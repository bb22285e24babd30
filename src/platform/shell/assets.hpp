#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The page's files, compressed with Brotli at build time and linked into the program.
namespace quorvel::assets {

struct EmbeddedAsset {
  std::string_view path;          // URL path, e.g. "/index.html", "/assets/index-abc.js"
  std::string_view content_type;  // e.g. "text/html"
  const unsigned char* brotli_data;
  std::size_t brotli_size;
};

std::span<const EmbeddedAsset> all();
const EmbeddedAsset* find(std::string_view path);

// "'sha256-...'" sources of the inline scripts of index.html, for the page's security policy.
std::span<const std::string_view> script_hashes();

}  // namespace quorvel::assets
