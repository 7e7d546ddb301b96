#include "startup/core.h"

#include "platform/platform.h"

namespace vantoro {

Core::Core(std::string base_url, std::string access_token, std::unique_ptr<process::Child> gateway)
    : base(std::move(base_url)),
      token(std::move(access_token)),
      child("child", std::move(gateway)),
      zoom("zoom", 1.0),
      origins("origins", Json::array()),
      upstream("upstream", std::string()) {}

std::shared_ptr<Core> find_core(platform::App& app) { return app.try_state<Core>(); }

std::shared_ptr<Core> core_of(platform::App& app) {
  auto core = app.try_state<Core>();
  if (!core) panic("core: state is not registered");
  return core;
}

}  // namespace vantoro
