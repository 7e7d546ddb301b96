/*
 * Runs a configuration builder on a joined pthread with an explicit stack size; one Job on the
 * caller's stack carries the builder in and the result out.
 */
#include "startup/config_thread.h"

#include <pthread.h>

#include "common/panic.h"

namespace vantoro {
namespace {

struct Job {
  const std::function<config::AppConfig()>* make;
  std::optional<config::AppConfig> result;
};

void* config_thread(void* arg) {
  auto* job = static_cast<Job*>(arg);
  run_guarded([job] { job->result = (*job->make)(); });
  return nullptr;
}

}  // namespace

std::optional<config::AppConfig> make_config_on_large_stack(
    const std::function<config::AppConfig()>& make) {
  Job job{&make, std::nullopt};
  pthread_attr_t attr;
  bool created = pthread_attr_init(&attr) == 0;
  pthread_t thread{};
  if (created) {
    created = pthread_attr_setstacksize(&attr, kConfigThreadStack) == 0 &&
              pthread_create(&thread, &attr, config_thread, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!created) panic("unable to create thread with 8MiB stack");
  // The thread writes through a pointer to `job`, so it must have ended before `job` is read or
  // destroyed.
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace vantoro
