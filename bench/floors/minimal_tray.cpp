// A minimal StatusNotifierItem tray on the indicator library:
// minimal_tray <icon> <id>, with a menu of the tray's four entries; ends on
// SIGTERM.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    gtk_init(nullptr, nullptr);
    GtkWidget* menu = gtk_menu_new();
    for (const char* label : {"Devices", "Colour centre", "Support alerts", "Exit"})
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label(label));
    gtk_widget_show_all(menu);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    AppIndicator* indicator = app_indicator_new(argv[2], argv[1], APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator, "QV Printer Utility");
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
#pragma GCC diagnostic pop
    signal(SIGTERM, [](int) { _exit(0); });
    gtk_main();
    return 0;
}
