#include "platform/frame_classifier.h"

#include <algorithm>
#include <iterator>

#include "url/url.h"

namespace vantoro::platform {

bool FrameClassifier::unloadable(std::string_view url) const {
  if (unloadable_hosts_.empty()) return false;
  auto parsed = url::Url::parse(url);
  if (!parsed.ok()) return false;
  const auto host = parsed->host();
  if (!host || host->empty()) return false;
  return std::find(unloadable_hosts_.begin(), unloadable_hosts_.end(), *host) !=
         unloadable_hosts_.end();
}

bool FrameClassifier::decide(Navigation navigation, const Hook& hook) {
  navigation.document_url = document_url_;
  navigation.by_shell = false;
  // The window's own load is always one of the main frame: the URL it asked for, first time.
  if (!own_load_.empty() && !navigation.redirect && navigation.url == own_load_) {
    navigation.by_shell = true;
    navigation.main_frame = true;
    own_load_.clear();
    return hook(navigation);
  }
  Navigation as_sub_frame = navigation;
  as_sub_frame.main_frame = false;
  const bool allow = hook(as_sub_frame);
  if (!allow && !(rules_active_ && unloadable(navigation.url))) return false;
  navigation.main_frame = true;
  unclassified_.push_back(std::move(navigation));
  while (unclassified_.size() > kept_) unclassified_.pop_front();
  return true;
}

bool FrameClassifier::main_frame_request(std::string_view url, const Hook& hook) {
  for (auto it = unclassified_.rbegin(); it != unclassified_.rend(); ++it) {
    if (it->url != url) continue;
    Navigation navigation = std::move(*it);
    unclassified_.erase(std::next(it).base());
    return hook(navigation);
  }
  return true;
}

void FrameClassifier::main_frame_failed(std::string_view url, const Hook& hook) {
  if (unloadable(url)) (void)main_frame_request(url, hook);
}

}  // namespace vantoro::platform
