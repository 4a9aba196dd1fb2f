#include "providers/jetbrains.h"

#include <chrono>
#include <cmath>
#include <system_error>

#include "engine/readings.h"
#include "engine/shapes.h"
#include "util/files.h"
#include "util/json_read.h"
#include "util/regex.h"
#include "util/text.h"

namespace aviary::providers {

namespace {

using json::member;

namespace fs = std::filesystem;

const regex::Fixed kComponent(
    R"re((?s)<component\b[^>]*\bname\s*=\s*"AIAssistantQuotaManager2"[^>]*>(.*?)</component>)re");
const regex::Fixed kOption(R"re(<option\b((?:[^>"]|"[^"]*")*)>)re");
const regex::Fixed kAttribute(R"re(([\w:-]+)\s*=\s*"([^"]*)")re");
const regex::Fixed kEntity(R"(&(#x[0-9A-Fa-f]+|#[0-9]+|quot|amp|lt|gt|apos);)");

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string entity_text(std::string_view name) {
  if (name == "quot") return "\"";
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "apos") return "'";
  const bool hex = name.size() > 1 && name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  std::uint64_t code = 0;
  for (const char ch : digits) {
    const int d = ch >= '0' && ch <= '9'   ? ch - '0'
                  : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                           : ch - 'A' + 10;
    code = code * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (code > 0xFFFFFFFFull) return {};  // too large for 32 bits
  }
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  std::string out;
  append_utf8(out, static_cast<char32_t>(code));
  return out;
}

std::string unescape(std::string_view value) {
  const auto& re = kEntity.get();
  if (!re) return std::string(value);
  auto out = regex::replace_with(*re, value,
                                 [](const regex::Match& m) { return entity_text(m.group(1)); });
  return out ? std::move(*out) : std::string(value);
}

// x / 100000 rounded to six decimals, halves away from zero.
std::optional<double> scaled(const json::Json* v) {
  auto n = engine::value_as_f64(v);
  if (!n) return std::nullopt;
  const double r = std::round(*n / 100000 * 1e6) / 1e6;
  if (!std::isfinite(r)) return std::nullopt;
  return r;
}

json::Json or_null(std::optional<double> v) {
  return v && std::isfinite(*v) ? json::Json(*v) : json::Json(nullptr);
}

std::optional<double> date_of(const json::Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return engine::parse_any_date(v->get_ref<const std::string&>());
}

std::optional<double> leading_number(std::string_view s) { return engine::parse_decimal(s); }

std::optional<json::Json> option_json(std::string_view xml, std::string_view name) {
  auto value = read_xml_component_options(xml, name);
  if (!value) return std::nullopt;
  auto parsed = json::parse(*value);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

double unix_ms_of(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  return ms < 0 ? 0.0 : static_cast<double>(ms);
}

}  // namespace

std::optional<QuotaFile> find_jetbrains_quota_file(const fs::path& config_dir) {
  std::optional<QuotaFile> best;
  std::error_code ec;
  fs::directory_iterator it(config_dir / "JetBrains", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path candidate = it->path() / "options" / "AIAssistantQuotaManager2.xml";
    std::error_code st_ec;
    const auto status = fs::symlink_status(candidate, st_ec);
    if (st_ec || !fs::is_regular_file(status)) continue;
    const auto written = fs::last_write_time(candidate, st_ec);
    if (st_ec) continue;
    if (!best || written > best->written) best = QuotaFile{candidate, written};
  }
  return best;
}

std::optional<QuotaFile> find_jetbrains_quota_file(const platform::Paths& paths) {
  auto config = paths.config_dir();
  if (!config) return std::nullopt;
  return find_jetbrains_quota_file(*config);
}

std::optional<std::string> read_xml_component_options(std::string_view xml, std::string_view name) {
  const auto& component = kComponent.get();
  const auto& option = kOption.get();
  const auto& attribute = kAttribute.get();
  if (!component || !option || !attribute) return std::nullopt;
  auto body_match = regex::find(*component, xml);
  if (!body_match || !*body_match) return std::nullopt;
  const std::string_view body = (*body_match)->group(1);
  for (std::size_t from = 0;;) {
    auto opt = regex::find(*option, body, from);
    if (!opt || !*opt) return std::nullopt;
    from = (*opt)->end() > (*opt)->start() ? (*opt)->end() : (*opt)->end() + 1;
    const std::string_view attrs = (*opt)->group(1);
    bool named = false;
    std::optional<std::string_view> value;
    for (std::size_t at = 0;;) {
      auto a = regex::find(*attribute, attrs, at);
      if (!a || !*a) break;
      at = (*a)->end();
      const std::string_view key = (*a)->group(1);
      if (key == "name" && (*a)->group(2) == name) named = true;
      if (key == "value" && !value) value = (*a)->group(2);
    }
    if (!named) continue;
    if (!value) return std::nullopt;
    return unescape(*value);
  }
}

std::optional<double> tariff_minutes(std::string_view d) {
  if (d.empty() || d.front() != 'P') return std::nullopt;
  d.remove_prefix(1);
  const auto t = d.find('T');
  std::string_view date_part = d.substr(0, t);
  std::string_view time_part = t == std::string_view::npos ? std::string_view() : d.substr(t + 1);
  double total = 0;
  if (!date_part.empty()) {
    if (date_part.back() != 'D') return std::nullopt;
    auto days = leading_number(date_part.substr(0, date_part.size() - 1));
    if (!days) return std::nullopt;
    total += *days * 1440;
  }
  for (const auto& [letter, minutes] : {std::pair{'H', 60.0}, {'M', 1.0}, {'S', 1.0 / 60}}) {
    const auto at = time_part.find(letter);
    if (at == std::string_view::npos) continue;
    auto n = leading_number(time_part.substr(0, at));
    if (!n) return std::nullopt;
    total += *n * minutes;
    time_part.remove_prefix(at + 1);
  }
  if (!(total > 0)) return std::nullopt;
  return total;
}

Result<json::Json> read_jetbrains_quota_text(std::string_view xml, double file_at) {
  auto info = option_json(xml, "quotaInfo");
  if (!info) return err("jetbrains: unexpected answer, fields none");
  const json::Json refill = option_json(xml, "nextRefill").value_or(json::Json(nullptr));
  const json::Json* tariff = member(*info, "tariffQuota");
  const json::Json& q = tariff != nullptr && tariff->is_object() ? *tariff : *info;

  const auto used = scaled(member(q, "current"));
  const auto limit = scaled(member(q, "maximum"));
  if (!limit || !(*limit > 0)) {
    return err("jetbrains: unexpected answer, fields " + engine::json_shape_text(*info));
  }
  std::optional<double> left = scaled(member(q, "available"));
  if (!left && used) left = *limit - *used;

  std::optional<double> resets_at;
  if (const json::Json* type = member(refill, "type");
      type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "Known") {
    resets_at = date_of(member(refill, "next"));
  }
  if (!resets_at) resets_at = date_of(member(*info, "until"));

  std::optional<double> mins;
  static const json::Json::json_pointer kDurationPath("/tariff/duration");
  const json::Json* duration = nullptr;
  if (refill.contains(kDurationPath)) {
    duration = &refill.at(kDurationPath);
  } else {
    duration = member(refill, "duration");
  }
  if (duration != nullptr && duration->is_string()) {
    mins = tariff_minutes(duration->get_ref<const std::string&>());
  }
  std::optional<double> topup;
  if (const json::Json* t = member(*info, "topUpQuota")) topup = scaled(member(*t, "available"));
  const auto type = engine::clean_json_label(member(*info, "type"));

  return json::Json{{"file_at", file_at},
                    {"left", or_null(left)},
                    {"limit", or_null(limit)},
                    {"mins", or_null(mins)},
                    {"resets_at", or_null(resets_at)},
                    {"topup_left", or_null(topup)},
                    {"type", type ? json::Json(*type) : json::Json(nullptr)},
                    {"used", or_null(used)}};
}

Result<json::Json> read_jetbrains_quota(const platform::Paths& paths) {
  auto file = find_jetbrains_quota_file(paths);
  if (!file) return err(std::string(kJetBrainsNotInstalled));
  std::error_code ec;
  const auto size = fs::file_size(file->path, ec);
  if (!ec && size > kJetBrainsMaxFileBytes) {
    return err("jetbrains: unexpected answer, file too large");
  }
  auto bytes = files::read_all(file->path);
  // A file that grew past the limit since it was measured is refused the same way.
  if (bytes && bytes->size() > kJetBrainsMaxFileBytes) {
    return err("jetbrains: unexpected answer, file too large");
  }
  if (!bytes || !text::is_valid_utf8(*bytes)) return err(std::string(kJetBrainsUnreadable));
  return read_jetbrains_quota_text(*bytes, unix_ms_of(file->written));
}

}  // namespace aviary::providers
