/*
 * Turns the body of an update response into a checked Manifest, then picks the package entry for
 * one platform from it. parse_manifest first lets read_json parse the whole text and refuse
 * repeated names and deep nesting, then takes the members in turn and returns at the first
 * failure, so a caller gets a complete Manifest or one error text. platform_keys builds the names
 * to look for, and choose_entry looks them up in the parsed result. No state outlives a call.
 */
#include "update/manifest.h"

#include <set>
#include <stdexcept>

#include "common/json_text.h"
#include "update/rfc3339.h"
#include "url/url.h"

namespace vantoro::update {
namespace {

// Reads the body with nlohmann's parser, noting the first member name repeated within an object
// the shell reads: the manifest, "platforms" and each platform entry (the reader itself would
// silently keep the last value). A repeat inside a value the shell ignores is let through, as
// nothing there is used. "name" counts as "version" at the top.
Result<Json> read_json(std::string_view body) {
  // Fixed when an object or array opens. Whatever opens inside a kIgnored or kEntry container is
  // kIgnored, so repeats are not looked for below an entry's own members.
  enum class Kind { kManifest, kPlatforms, kEntry, kIgnored };
  // One frame per open container, innermost last. last_key is the member whose value is being
  // read, which is how a container that opens next learns what it is.
  struct Frame {
    Kind kind;
    bool is_object;
    std::set<std::string> seen;
    std::string last_key;
  };
  std::vector<Frame> stack;
  std::string duplicate;
  bool too_deep = false;
  // What an object or array opened here holds, from the member it is the value of.
  auto kind_of_child = [&]() {
    if (stack.empty()) return Kind::kManifest;
    const Frame& parent = stack.back();
    if (!parent.is_object) return Kind::kIgnored;
    // The parent's kind counts as well as the name: in {"extra":{"platforms":{}}} the parent is
    // kIgnored, so that inner "platforms" gets no duplicate check.
    if (parent.kind == Kind::kManifest && parent.last_key == "platforms") return Kind::kPlatforms;
    if (parent.kind == Kind::kPlatforms) return Kind::kEntry;
    return Kind::kIgnored;
  };
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::array_start:
      case Json::parse_event_t::object_start: {
        // Copying or writing a deeper value would recurse once per level: refuse it early.
        if (depth >= kMaxJsonDepth) {
          // Set before the throw so that the handler below can tell this length_error from one
          // raised elsewhere, which it passes on.
          too_deep = true;
          throw std::length_error("too deep");
        }
        const bool is_object = event == Json::parse_event_t::object_start;
        // Arrays are pushed too, although they have no keys: each end event pops one frame, and an
        // object inside an array must find the array as its parent.
        stack.push_back(Frame{is_object ? kind_of_child() : Kind::kIgnored, is_object, {}, {}});
        break;
      }
      case Json::parse_event_t::array_end:
      case Json::parse_event_t::object_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (stack.empty()) break;
        Frame& frame = stack.back();
        frame.last_key = parsed.is_string() ? parsed.get<std::string>() : std::string();
        if (frame.kind == Kind::kIgnored) break;
        std::string key = frame.last_key;
        // Both names share one slot in `seen`, so "version" followed by "name" collides. The error
        // still shows the spelling that came second, because last_key is left alone.
        if (frame.kind == Kind::kManifest && key == "name") key = "version";
        // The insert has to stay on the left of the &&: it records the key whether or not a repeat
        // was already found. The first repeat is the one reported.
        if (!frame.seen.insert(key).second && duplicate.empty()) duplicate = frame.last_key;
        break;
      }
      default:
        break;
    }
    // Returning false would make the parser drop the value from the result.
    return true;
  };
  try {
    Json value = Json::parse(body.begin(), body.end(), callback);
    // Looked at after the parse has succeeded, so malformed JSON is reported as such even when a
    // repeat came before the broken spot.
    if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "` in the update manifest");
    return value;
  } catch (const Json::exception& e) {
    return fail(e.what());
  } catch (const std::length_error&) {
    if (too_deep) return fail("JSON 嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层");
    throw;
  }
}

// A string member; nothing when it is absent, or when it is null and `null_is_absent` (what a
// server that writes every optional member means by null).
Result<std::optional<std::string>> string_member(const Json& object, const char* name,
                                                 std::string_view where,
                                                 bool null_is_absent = false) {
  auto it = object.find(name);
  // Callers have two things to test: ok() for the type, then has_value() for presence. An empty
  // string counts as present.
  if (it == object.end() || (null_is_absent && it->is_null())) return std::optional<std::string>();
  if (!it->is_string()) {
    return fail("invalid type: `" + std::string(name) + "` in " + std::string(where) +
                " must be a string");
  }
  return std::optional<std::string>(it->get<std::string>());
}

// Gives the text back as it was received, not in a normalised form; `where` serves the error text.
Result<std::string> absolute_url(std::string text, std::string_view where) {
  if (!url::Url::can_parse(text)) {
    return fail("invalid value for `url` in " + std::string(where) + ": not an absolute URL");
  }
  return text;
}

// Null is not taken as absent here, so "url":null is a type error. Both types are checked before
// either absence: {"signature":5} is reported for its signature, not for the missing url.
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

// Two keys a and b come out as ["a", "b"], and no keys as [].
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
  // A "version" that is present but null is still chosen and then fails as a non-string. The two
  // names cannot both be here, since read_json has refused that pair. With neither, the lookup of
  // "name" finds nothing and the error speaks of `version`.
  const char* version_name = doc.contains("version") ? "version" : "name";
  auto version_text = string_member(doc, version_name, kWhere);
  if (!version_text.ok()) return fail(version_text.error());
  if (!version_text->has_value()) return fail("missing field `version` in the update manifest");
  // The "v"s go first, as the semantic version parser is given the bare number: "vv2.0.1" is
  // parsed as "2.0.1".
  auto version = parse_version(strip_v(**version_text));
  if (!version.ok()) return fail(version.error());
  m.version = std::move(*version);

  // The optional members count as absent when null.
  auto notes = string_member(doc, "notes", kWhere, true);
  if (!notes.ok()) return fail(notes.error());
  m.notes = std::move(*notes);

  auto pub_date = string_member(doc, "pub_date", kWhere, true);
  if (!pub_date.ok()) return fail(pub_date.error());
  if (pub_date->has_value()) {
    if (auto checked = check_rfc3339(**pub_date); !checked.ok()) {
      return fail("invalid value for `pub_date`: " + checked.error());
    }
    m.pub_date = std::move(*pub_date);
  }

  // Null leaves m.platforms unset, which selects the top-level form. An empty object sets an empty
  // map instead, and choose_entry then reports a missing platform without looking at the top-level
  // url.
  if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return fail("invalid type: `platforms` in the update manifest must be an object");
    std::map<std::string, PlatformEntry> platforms;
    // Entries of other platforms are checked as well, so one bad entry fails the whole manifest.
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
      auto read = read_entry(entry.value(), entry.key());
      if (!read.ok()) return fail(read.error());
      platforms.emplace(entry.key(), std::move(*read));
    }
    m.platforms = std::move(platforms);
  }

  auto url = string_member(doc, "url", kWhere, true);
  if (!url.ok()) return fail(url.error());
  auto signature = string_member(doc, "signature", kWhere, true);
  if (!signature.ok()) return fail(signature.error());
  // Has to come after "platforms" is read. Beside platforms, a top-level url must still be a
  // string or null, but its value is neither checked nor kept. The signature is kept either way;
  // choose_entry reads it when there are no platforms.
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
  // The order of `keys` decides, not that of the map, so the more specific key has to come first.
  for (const auto& key : keys) {
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  // An empty key list takes the list text below, not this one.
  if (keys.size() == 1) {
    return fail("the platform `" + keys[0] + "` was not found in the response `platforms` object");
  }
  return fail("None of the fallback platforms `" + list_notation(keys) +
              "` were found in the response `platforms` object");
}

}  // namespace vantoro::update
