#include "commands/utility_commands.h"

#include <array>
#include <utility>

#include "engine/sources.h"

#ifndef AVIARY_WEBSITE_URL
#define AVIARY_WEBSITE_URL "https://fenwold.invalid/brimwick-aviary"
#endif
#ifndef AVIARY_SUPPORT_MAIL
#define AVIARY_SUPPORT_MAIL "mailto:support@fenwold.invalid"
#endif

namespace aviary::commands {

namespace {

using Link = std::pair<std::string_view, std::string_view>;

constexpr std::array<Link, 27> kLinks = {{
    {"website", AVIARY_WEBSITE_URL},
    {"support", AVIARY_SUPPORT_MAIL},
    {"ntfy-ios", "https://apps.apple.com/app/ntfy/id1625396347"},
    {"ntfy-android", "https://play.google.com/store/apps/details?id=io.heckel.ntfy"},
    {"notifications", kNotificationSettingsUrl},
    {"antigravity-terms", "https://antigravity.google/terms"},
    {"manus-keys", "https://manus.im/app?show_settings=integrations&app_name=api"},
    {"antigravity-download", "https://antigravity.google/download"},
    {"codex-app", "https://openai.com/codex/"},
    {"codex-install", "https://developers.openai.com/codex/cli"},
    {"claude-desktop", "https://claude.ai/download"},
    {"claude-install", "https://docs.anthropic.com/en/docs/claude-code/quickstart"},
    {"grok-install", "https://docs.x.ai/docs/overview"},
    {"openrouter-keys", "https://openrouter.ai/settings/keys"},
    {"deepseek-keys", "https://platform.deepseek.com/api_keys"},
    {"kimi-keys", "https://platform.moonshot.ai/console/api-keys"},
    {"kimi-keys-cn", "https://platform.moonshot.cn/console/api-keys"},
    {"minimax-keys", "https://www.minimax.io/platform/user-center/basic-information/interface-key"},
    {"minimax-keys-cn",
     "https://platform.minimaxi.com/user-center/basic-information/interface-key"},
    {"openai-admin-keys", "https://platform.openai.com/settings/organization/admin-keys"},
    {"anthropic-admin-keys", "https://console.anthropic.com/settings/admin-keys"},
    {"gh-install", "https://cli.github.com/"},
    {"copilot-usage",
     "https://docs.github.com/en/copilot/how-tos/monitoring-your-copilot-usage-and-entitlements"},
    {"github-device", "https://github.com/login/device"},
    {"github-authorizations", "https://github.com/settings/applications"},
    {"kiro-install", "https://kiro.dev/docs/cli/"},
    {"jetbrains-ai",
     "https://www.jetbrains.com/help/ai-assistant/installation-guide-ai-assistant.html"},
}};

}  // namespace

std::optional<std::string_view> link_address(std::string_view id) {
  for (const auto& [link_id, url] : kLinks) {
    if (link_id == id) return url;
  }
  for (const auto& row : engine::SOURCES) {
    for (const auto& link : row.links) {
      if (link.id == id) return link.url;
    }
  }
  return std::nullopt;
}

}  // namespace aviary::commands
