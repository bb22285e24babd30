/*
 * Starts the application with the GTK shell's entry point, or, when built without GTK, reports
 * that and exits with 2.
 */
#include <cstdio>

#include "app/run.hpp"

#ifdef QUORVEL_WITH_GTK
#include "platform/shell/gtk/gtk_shell.hpp"
#endif

int main(int argc, char** argv) {
#ifdef QUORVEL_WITH_GTK
  quorvel::app::run(argc, argv, &quorvel::platform::shell::gtk::run_application);
#else
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "quorvel was built without its window (QUORVEL_BUILD_GUI=OFF)\n");
  return 2;
#endif
}
