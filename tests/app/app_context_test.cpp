/*
 * Pins the application's fixed configuration: window, icon, updater settings, content security
 * policy and the page's permissions. Each test asks for a fresh value and compares it with
 * literals, so a deliberate change to the configuration has to be made here too.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace ctx = quorvel::app;

TEST(AppContext, WindowAndIdentity) {
  auto c = ctx::generate_context();
  EXPECT_EQ(c.product_name, "quorvel");
  EXPECT_EQ(c.version, "0.9.2");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "quorvel>");
  EXPECT_EQ(c.window.page, "index.html");
  EXPECT_EQ(c.window.width, 1280);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_EQ(c.window.min_width, 960);
  EXPECT_EQ(c.window.min_height, 600);
  EXPECT_TRUE(c.window.maximized);
  EXPECT_EQ(c.window.user_agent.size(), 132u);
  EXPECT_TRUE(c.window.user_agent.ends_with("quorvel/0.3.1"));
  EXPECT_EQ(c.icon_size, 32);
  // 32 by 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(c.icon_rgba.size(), 4096u);
  // Updates are configuration: none by default (this build sets neither address nor key).
  EXPECT_TRUE(c.updater.endpoints.empty());
  EXPECT_TRUE(c.updater.pubkey.empty());
}

TEST(AppContext, UpdaterSettingsComeFromTheEnvironment) {
  // The spaces around the address are there to be trimmed: the expected list holds it without
  // them, as its single entry.
  quorvel::testing::ScopedEnv endpoint("QUORVEL_UPDATE_ENDPOINT", " https://releases.example/latest.json ");
  quorvel::testing::ScopedEnv key("QUORVEL_UPDATE_PUBKEY", "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
  auto c = ctx::generate_context();
  EXPECT_EQ(c.updater.endpoints, (std::vector<std::string>{"https://releases.example/latest.json"}));
  EXPECT_EQ(c.updater.pubkey, "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
}

TEST(AppContext, PolicyHasTheSixDirectivesInOrder) {
  std::string p = ctx::content_security_policy();
  std::vector<std::string> names;
  std::size_t pos = 0;
  // Cuts the policy at each "; " and keeps the word before the first space. In "default-src
  // 'self'; script-src ..." the first cut is at 18, so the next part starts at 20. The last
  // directive has no separator after it, so it takes the rest and ends the loop.
  while (pos < p.size()) {
    std::size_t end = p.find("; ", pos);
    std::string part = p.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    names.push_back(part.substr(0, part.find(' ')));
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src", "connect-src",
                                             "worker-src"}));
  // The semicolon in the searched text matters: it shows that the list of sources ends there, so
  // an added source fails the test.
  EXPECT_NE(p.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  EXPECT_NE(p.find("img-src 'self' data: https:;"), std::string::npos);
  EXPECT_NE(p.find("connect-src 'self' http://127.0.0.1:* "), std::string::npos);
  // Places the release host as the last source before worker-src begins.
  EXPECT_NE(p.find(std::string(ctx::kReleaseHost) + "; worker-src 'self' blob:"), std::string::npos);
  EXPECT_TRUE(p.starts_with("default-src 'self'; script-src 'self' " + std::string(ctx::kAnalyticsIngestHost) + " " +
                            std::string(ctx::kAnalyticsAssetsHost) + "; "));
}

TEST(AppContext, PermissionCatalogueAndGrantsHaveTheirSizes) {
  auto set = ctx::page_permissions();
  EXPECT_EQ(set.known.size(), 175u);
  EXPECT_EQ(set.allowed.size(), 100u);
  for (const auto& [key, grants] : set.allowed) {
    // A grant must name a command from the catalogue. Each has a single grant, for the main window
    // and local pages alone, so a second window would need grants of its own.
    EXPECT_TRUE(set.known.contains(key)) << key;
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].window_label, "main");
    EXPECT_TRUE(grants[0].local_only);
  }
  // Every command the page's script calls is allowed.
  for (const char* key :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:resources|close", "plugin:dialog|open", "plugin:shell|open", "plugin:process|restart",
        "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install", "plugin:window|is_focused", "plugin:window|set_title"}) {
    EXPECT_TRUE(set.allowed.contains(key)) << key;
  }
}
