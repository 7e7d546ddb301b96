// The shell's entry point: hands the process to the boot flow on the GTK platform.
#include "platform/gtk/gtk_platform.h"
#include "startup/run.h"

int main(int argc, char** argv) {
  auto platform = vantoro::platform::gtk::make_platform(argc, argv);
  return vantoro::run(*platform, argc, argv);
}
