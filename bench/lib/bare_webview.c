/* The floor under the program's window: a bare GTK window with one web view showing a static page,
 * with the web view settings the program uses (or the engine's defaults with --defaults).
 * Built and run by the page benchmarks. Not a test.
 *
 *   bare_webview [--defaults] <html file>
 */
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

/* As the program decides: a DRM render node this process may open, and no software GL asked for. */
static gboolean gpu_available(void) {
  const char* soft = getenv("LIBGL_ALWAYS_SOFTWARE");
  if (soft && *soft && strcmp(soft, "0") != 0 && strcmp(soft, "false") != 0) return FALSE;
  DIR* dir = opendir("/dev/dri");
  if (!dir) return FALSE;
  gboolean found = FALSE;
  struct dirent* e;
  while (!found && (e = readdir(dir))) {
    if (strncmp(e->d_name, "renderD", 7) != 0) continue;
    char path[300];
    snprintf(path, sizeof path, "/dev/dri/%s", e->d_name);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      found = TRUE;
    }
  }
  closedir(dir);
  return found;
}

int main(int argc, char** argv) {
  gboolean defaults = argc > 2 && strcmp(argv[1], "--defaults") == 0;
  const char* file = argv[argc - 1];
  /* As the program does without a GPU: GTK's GL and the web view's DMA-BUF probe off, and this
   * process's EGL dispatch reads an empty driver list at its first call (the web process still
   * finds its driver). */
  gboolean software = !defaults && !gpu_available();
  if (software) {
    setenv("GDK_GL", "disable", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  if (software && !getenv("__EGL_VENDOR_LIBRARY_FILENAMES")) {
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", 1);
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    const char* (*query)(void*, int) = egl ? (const char* (*)(void*, int))dlsym(egl, "eglQueryString") : NULL;
    if (query) query(NULL, 0x3055 /* EGL_EXTENSIONS */);
    unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  }
  gtk_init(&argc, &argv);
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  if (!defaults) {
    webkit_memory_pressure_settings_set_memory_limit(pressure, 192);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 10.0);
  }
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, NULL));
  webkit_memory_pressure_settings_free(pressure);
  WebKitSettings* settings = webkit_settings_new();
  if (!defaults) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (!gpu_available())
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gchar* html = NULL;
  if (!g_file_get_contents(file, &html, NULL, NULL)) return 1;
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "file:///");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
