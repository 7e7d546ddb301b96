#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "common/panic.h"

namespace vantoro::platform::gtk::main_thread {
namespace {

std::atomic<std::thread::id> g_main_id{};
std::atomic<bool> g_running{false};
std::atomic<bool> g_ended{false};

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  guarded("main-thread task", *task);
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void adopt_current_thread() { g_main_id = std::this_thread::get_id(); }
bool is_current() { return std::this_thread::get_id() == g_main_id.load(); }
void mark_running() { g_running = true; }
void mark_ended() { g_ended = true; }
bool running() { return g_running && !g_ended; }
bool ended() { return g_ended; }

bool post(std::function<void()> task) {
  if (g_ended) return false;
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, heap, drop_task);
  return true;
}

void guarded(const char* what, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    panic(std::string(what) + ": " + e.what());
  } catch (...) {
    panic(std::string(what) + ": unknown exception");
  }
}

}  // namespace vantoro::platform::gtk::main_thread
