#include "update/manifest.h"

#include <set>
#include <stdexcept>

#include "common/json_text.h"
#include "update/rfc3339.h"
#include "url/url.h"

namespace vantoro::update {
namespace {

// Reads the body with nlohmann's parser, noting the first member name repeated within one object
// (the reader itself would silently keep the last value). "name" counts as "version" at the top.
Result<Json> read_json(std::string_view body) {
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  bool too_deep = false;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::array_start:
        // Copying or writing a deeper value would recurse once per level: refuse it early.
        if (depth >= kMaxJsonDepth) {
          too_deep = true;
          throw std::length_error("too deep");
        }
        break;
      case Json::parse_event_t::object_start:
        if (depth >= kMaxJsonDepth) {
          too_deep = true;
          throw std::length_error("too deep");
        }
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        std::string key = parsed.is_string() ? parsed.get<std::string>() : std::string();
        if (depth == 1 && key == "name") key = "version";
        if (!seen.empty() && !seen.back().insert(key).second && duplicate.empty()) {
          duplicate = parsed.is_string() ? parsed.get<std::string>() : key;
        }
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(body.begin(), body.end(), callback);
    if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "` in the update manifest");
    return value;
  } catch (const Json::exception& e) {
    return fail(e.what());
  } catch (const std::length_error&) {
    if (too_deep) return fail("JSON 嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层");
    throw;
  }
}

Result<std::optional<std::string>> string_member(const Json& object, const char* name,
                                                 std::string_view where) {
  auto it = object.find(name);
  if (it == object.end()) return std::optional<std::string>();
  if (!it->is_string()) {
    return fail("invalid type: `" + std::string(name) + "` in " + std::string(where) +
                " must be a string");
  }
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> absolute_url(std::string text, std::string_view where) {
  if (!url::Url::can_parse(text)) {
    return fail("invalid value for `url` in " + std::string(where) + ": not an absolute URL");
  }
  return text;
}

Result<PlatformEntry> read_entry(const Json& value, const std::string& key) {
  const std::string where = "platform `" + key + "`";
  if (!value.is_object()) return fail("invalid type: " + where + " must be an object");
  auto url = string_member(value, "url", where);
  if (!url.ok()) return fail(url.error());
  auto signature = string_member(value, "signature", where);
  if (!signature.ok()) return fail(signature.error());
  if (!url->has_value()) return fail("missing field `url` in " + where);
  if (!signature->has_value()) return fail("missing field `signature` in " + where);
  auto checked = absolute_url(**url, where);
  if (!checked.ok()) return fail(checked.error());
  return PlatformEntry{std::move(*checked), std::move(**signature)};
}

std::string list_notation(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + keys[i] + "\"";
  }
  return out + "]";
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view body) {
  auto json = read_json(body);
  if (!json.ok()) return fail(json.error());
  if (!json->is_object()) return fail("invalid type: the update manifest must be a JSON object");
  const Json& doc = *json;
  constexpr std::string_view kWhere = "the update manifest";

  Manifest m;
  const char* version_name = doc.contains("version") ? "version" : "name";
  auto version_text = string_member(doc, version_name, kWhere);
  if (!version_text.ok()) return fail(version_text.error());
  if (!version_text->has_value()) return fail("missing field `version` in the update manifest");
  auto version = parse_version(strip_v(**version_text));
  if (!version.ok()) return fail(version.error());
  m.version = std::move(*version);

  auto notes = string_member(doc, "notes", kWhere);
  if (!notes.ok()) return fail(notes.error());
  m.notes = std::move(*notes);

  auto pub_date = string_member(doc, "pub_date", kWhere);
  if (!pub_date.ok()) return fail(pub_date.error());
  if (pub_date->has_value()) {
    if (auto checked = check_rfc3339(**pub_date); !checked.ok()) {
      return fail("invalid value for `pub_date`: " + checked.error());
    }
    m.pub_date = std::move(*pub_date);
  }

  if (auto it = doc.find("platforms"); it != doc.end()) {
    if (!it->is_object()) return fail("invalid type: `platforms` in the update manifest must be an object");
    std::map<std::string, PlatformEntry> platforms;
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
      auto read = read_entry(entry.value(), entry.key());
      if (!read.ok()) return fail(read.error());
      platforms.emplace(entry.key(), std::move(*read));
    }
    m.platforms = std::move(platforms);
  }

  auto url = string_member(doc, "url", kWhere);
  if (!url.ok()) return fail(url.error());
  auto signature = string_member(doc, "signature", kWhere);
  if (!signature.ok()) return fail(signature.error());
  if (url->has_value() && !m.platforms) {
    auto checked = absolute_url(**url, kWhere);
    if (!checked.ok()) return fail(checked.error());
    m.url = std::move(*checked);
  }
  m.signature = std::move(*signature);
  return m;
}

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type) {
  const std::string base = std::string(target) + "-" + std::string(arch);
  return {base + "-" + std::string(bundle_type), base};
}

Result<PlatformEntry> choose_entry(const Manifest& manifest, const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    if (!manifest.url) return fail("the `url` field was not set on the updater response");
    if (!manifest.signature) return fail("the `signature` field was not set on the updater response");
    return PlatformEntry{*manifest.url, *manifest.signature};
  }
  for (const auto& key : keys) {
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  if (keys.size() == 1) {
    return fail("the platform `" + keys[0] + "` was not found in the response `platforms` object");
  }
  return fail("None of the fallback platforms `" + list_notation(keys) +
              "` were found in the response `platforms` object");
}

}  // namespace vantoro::update
