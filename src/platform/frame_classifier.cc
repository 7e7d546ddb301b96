#include "platform/frame_classifier.h"

#include <algorithm>
#include <iterator>

#include "url/url.h"

namespace vantoro::platform {

bool FrameClassifier::listed(const std::vector<std::string>& hosts, std::string_view url) {
  if (hosts.empty()) return false;
  auto parsed = url::Url::parse(url);
  if (!parsed.ok()) return false;
  auto host = parsed->host();
  if (!host || host->empty()) return false;
  // The rules take a domain also with trailing dots.
  while (host->size() > 1 && host->back() == '.') host->pop_back();
  return std::find(hosts.begin(), hosts.end(), *host) != hosts.end();
}

bool FrameClassifier::foreign_to_document(std::string_view url) const {
  auto target = url::Url::parse(url);
  if (!target.ok()) return true;
  // about:blank and about:srcdoc take the origin of the document that made them.
  if (target->scheme() == "about") return false;
  auto document = url::Url::parse(document_url_);
  if (!document.ok() || document->has_opaque_origin() || target->has_opaque_origin()) return true;
  return target->origin() != document->origin();
}

void FrameClassifier::committed(std::string url) {
  document_url_ = std::move(url);
  // The frames of the document before are gone with it.
  foreign_ = 0;
  for (Unclassified& entry : unclassified_) entry.foreign = false;
}

bool FrameClassifier::decide(Navigation navigation, const Hook& hook) {
  navigation.document_url = document_url_;
  navigation.by_shell = false;
  navigation.foreign_frames = foreign_ > 0;
  // The window's own load is always one of the main frame: the URL it asked for, first time.
  if (!own_load_.empty() && !navigation.redirect && navigation.url == own_load_) {
    navigation.by_shell = true;
    navigation.main_frame = true;
    navigation.frame_known = true;
    own_load_.clear();
    const bool allow = hook(navigation);
    return allow && !refused_at_once(navigation.url);
  }
  Navigation as_sub_frame = navigation;
  as_sub_frame.main_frame = false;
  as_sub_frame.frame_known = false;
  const bool allow = hook(as_sub_frame);
  if (refused_at_once(navigation.url)) return false;
  if (!allow && !ruled(navigation.url)) return false;
  // Let in as it is: a document that may be a sub-frame's.
  const bool foreign = allow && foreign_to_document(navigation.url);
  if (foreign) ++foreign_;
  navigation.main_frame = true;
  navigation.frame_known = true;
  unclassified_.push_back({std::move(navigation), foreign, main_request_});
  while (unclassified_.size() > kept_) unclassified_.pop_front();
  return true;
}

bool FrameClassifier::main_frame_request(std::string_view url, const Hook& hook) {
  main_request_ = std::string(url);
  for (auto it = unclassified_.rbegin(); it != unclassified_.rend(); ++it) {
    if (it->navigation.url != url) continue;
    Navigation navigation = std::move(it->navigation);
    if (it->foreign && foreign_ > 0) --foreign_;
    unclassified_.erase(std::next(it).base());
    navigation.foreign_frames = foreign_ > 0;
    return hook(navigation);
  }
  return true;
}
void FrameClassifier::main_frame_failed(std::string_view url, bool blocked, const Hook& hook) {
  if (ruled(url)) {
    (void)main_frame_request(url, hook);
    return;
  }
  if (!blocked || url != main_request_) return;
  for (auto it = unclassified_.rbegin(); it != unclassified_.rend(); ++it) {
    if (!it->navigation.redirect || it->main_request != url || !ruled(it->navigation.url)) continue;
    const std::string target = it->navigation.url;
    (void)main_frame_request(target, hook);
    return;
  }
}

}  // namespace vantoro::platform
