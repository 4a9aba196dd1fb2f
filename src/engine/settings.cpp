/*
 * Converts the visibility setting to and from text and looks up one source's setting in the
 * settings JSON. The lookup tries the providers object, then the older grok boolean, then
 * automatic; a missing or malformed entry falls through to the next step and never fails.
 */
#include "engine/settings.h"

namespace aviary::engine {

std::string_view visibility_text(Visibility v) {
  switch (v) {
    case Visibility::show:
      return "show";
    case Visibility::hide:
      return "hide";
    case Visibility::automatic:
      break;
  }
  return "auto";
}

std::optional<Visibility> parse_provider_visibility(std::string_view text) {
  if (text == "auto") return Visibility::automatic;
  if (text == "show") return Visibility::show;
  if (text == "hide") return Visibility::hide;
  return std::nullopt;
}

Visibility provider_visibility(const json::Json& settings, std::string_view source_id) {
  if (!settings.is_object()) return Visibility::automatic;
  auto providers = settings.find("providers");
  if (providers != settings.end() && providers->is_object()) {
    auto entry = providers->find(std::string(source_id));
    if (entry != providers->end() && entry->is_string()) {
      // A text such as "Show" counts as no entry, so for grok the boolean still decides.
      if (auto v = parse_provider_visibility(entry->get_ref<const std::string&>())) return *v;
    }
  }
  if (source_id == "grok") {
    auto grok = settings.find("grok");
    if (grok != settings.end() && grok->is_boolean()) {
      return grok->get<bool>() ? Visibility::automatic : Visibility::hide;
    }
  }
  return Visibility::automatic;
}

}  // namespace aviary::engine
