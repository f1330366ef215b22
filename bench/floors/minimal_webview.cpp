// A minimal WebKitGTK program: one window, one view, one URL.
// minimal_webview <url> <fd>: writes a byte to fd at the first load's end
// and ends. minimal_webview <url> <fd> <n>...: reloads the page; after n
// reloads (each n in turn) writes a byte to fd and waits for one back, and
// ends after the last.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <vector>

namespace {

struct Run {
    int fd;
    std::vector<int> counts;
    int loads = 0;
    size_t next = 0;
};

void OnLoad(WebKitWebView* view, WebKitLoadEvent e, gpointer p) {
    auto* run = static_cast<Run*>(p);
    if (e != WEBKIT_LOAD_FINISHED) return;
    if (run->counts.empty()) {
        if (write(run->fd, "L", 1) != 1) _exit(3);
        gtk_main_quit();
        return;
    }
    if (run->loads++ == run->counts[run->next]) {
        // The web process is this program's child: the parent reads both.
        if (write(run->fd, "L", 1) != 1) _exit(3);
        char go = 0;
        if (read(run->fd, &go, 1) != 1) _exit(3);
        if (++run->next == run->counts.size()) {
            gtk_main_quit();
            return;
        }
    }
    webkit_web_view_reload(view);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    Run run{std::atoi(argv[2]), {}};
    for (int i = 3; i < argc; ++i) run.counts.push_back(std::atoi(argv[i]));
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoad), &run);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    _exit(0);
}
