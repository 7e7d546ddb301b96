// Building the application configuration on a thread of its own with an 8 MiB stack, which the
// shell assembly waits for before it builds the application.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "config/app_config.h"

namespace vantoro {

inline constexpr std::size_t kConfigThreadStack = 8u << 20;

/// Runs `make` on a new thread with a stack of kConfigThreadStack bytes and waits for it. Nothing
/// when the thread ended abnormally (a panic or exception, already reported through the fatal-error
/// hook). A thread that cannot be created is a panic: "unable to create thread with 8MiB stack".
std::optional<config::AppConfig> make_config_on_large_stack(
    const std::function<config::AppConfig()>& make = config::make_app_config);

}  // namespace vantoro
