// The dialogs on a display: message boxes as GTK message dialogs, the file
// dialogs as native file choosers, the console's controls as GTK widgets.
// Each runs a GetMessageW loop while it waits, as the original's modal loops.
#include <algorithm>
#include <map>
#include <vector>
#include "base/strconv.h"
#include "ui/dialogs-private.h"
#include "ui/frame.h"
#include "sync/sync.h"

namespace qv::ui::detail {
namespace {

// h's top-level window of this process, or null.
std::shared_ptr<Window> RootOf(HWND h) {
    auto w = h ? LocalWindow(h) : nullptr;
    while (w && !w->topLevel()) w = LocalWindow(w->parent);
    return w;
}

// Its GTK window when it is this thread's, or null.
GtkWindow* OwnerWindow(HWND h) {
    auto w = RootOf(h);
    GtkWidget* g = w ? OwnGtk(*w) : nullptr;
    return g ? GTK_WINDOW(g) : nullptr;
}

struct Wait {
    int response = GTK_RESPONSE_NONE;
    bool done = false;
};

void OnResponse(GObject*, int response, gpointer data) {
    auto* w = static_cast<Wait*>(data);
    w->response = response;
    w->done = true;
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);  // wakes the loop below
}

// Serves the thread's messages until `dialog` (a GtkDialog or a
// GtkNativeDialog, already shown) answers; `keep` may refuse an answer (the
// dialog stays). The owner is disabled meanwhile. A WM_QUIT ends the wait
// (GTK_RESPONSE_NONE) and is posted again.
template <typename Keep>
int RunModal(gpointer dialog, HWND owner, Keep keep) {
    Wait w;
    gulong id = g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &w);
    auto top = RootOf(owner);
    HWND root = top ? top->handle() : nullptr;
    bool disabled = root && IsWindowEnabled(root) && EnableWindow(root, FALSE) == FALSE;
    bool quit = false;
    WPARAM quitCode = 0;
    for (;;) {
        while (!w.done) {
            MSG m;
            BOOL r = GetMessageW(&m, nullptr, 0, 0);
            if (r == 0) {
                quit = true;
                quitCode = m.wParam;
            }
            if (r <= 0) break;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (quit || !w.done || keep(w.response)) break;
        w.done = false;
    }
    g_signal_handler_disconnect(dialog, id);
    if (disabled) EnableWindow(root, TRUE);
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
    return w.done ? w.response : GTK_RESPONSE_NONE;
}

struct ButtonSet {
    int ids[3];
    int onClose;  // the answer of Esc and the close box; 0: neither closes it
};
const ButtonSet kSets[] = {{{IDOK, 0, 0}, IDOK},
                           {{IDOK, IDCANCEL, 0}, IDCANCEL},
                           {{IDABORT, IDRETRY, IDIGNORE}, 0},
                           {{IDYES, IDNO, IDCANCEL}, IDCANCEL},
                           {{IDYES, IDNO, 0}, 0},
                           {{IDRETRY, IDCANCEL, 0}, IDCANCEL}};

const char* Label(int id) {
    switch (id) {
    case IDOK: return "_OK";
    case IDCANCEL: return "_Cancel";
    case IDABORT: return "_Abort";
    case IDRETRY: return "_Retry";
    case IDIGNORE: return "_Ignore";
    case IDYES: return "_Yes";
    default: return "_No";
    }
}

GtkMessageType Kind(UINT type) {
    switch (type & 0xF0) {
    case MB_ICONHAND: return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION: return GTK_MESSAGE_QUESTION;
    case MB_ICONEXCLAMATION: return GTK_MESSAGE_WARNING;
    case MB_ICONASTERISK: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
    }
}

// Cuts "pattern;pattern" into the filter.
void AddPatterns(GtkFileFilter* f, const std::string& patterns) {
    size_t at = 0;
    while (at <= patterns.size()) {
        size_t end = patterns.find(';', at);
        if (end == std::string::npos) end = patterns.size();
        std::string one = patterns.substr(at, end - at);
        one.erase(0, one.find_first_not_of(' '));
        one.erase(one.find_last_not_of(' ') + 1);
        if (!one.empty()) gtk_file_filter_add_pattern(f, one.c_str());
        at = end + 1;
    }
}

// The message boxes shown, innermost last; the UI thread's only.
std::vector<GtkWidget*> gBoxes;

class GtkDialogs final : public DialogProvider {
public:
    int MessageBox(const MessageBoxQuery& q) override {
        unsigned set = q.type & 0xF;
        const ButtonSet& b = kSets[set < 6 ? set : 0];
        GtkWindow* owner = OwnerWindow(q.owner);
        GtkWidget* d = gtk_message_dialog_new(owner, owner ? GTK_DIALOG_MODAL : GtkDialogFlags(0), Kind(q.type),
                                              GTK_BUTTONS_NONE, "%s", qv::ToUtf8(q.text).c_str());
        gtk_window_set_title(GTK_WINDOW(d), qv::ToUtf8(q.caption).c_str());
        gtk_window_set_position(GTK_WINDOW(d), owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
        for (int id : b.ids)
            if (id) gtk_dialog_add_button(GTK_DIALOG(d), Label(id), id);
        int def = DefaultButton(q.type);
        gtk_dialog_set_default_response(GTK_DIALOG(d), def);
        if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), def)) gtk_widget_grab_focus(button);
        gtk_window_set_deletable(GTK_WINDOW(d), b.onClose != 0);
        // Esc and the close box answer through "response"; the box is ours to destroy.
        g_signal_connect(d, "delete-event", G_CALLBACK(gtk_true), nullptr);
        gtk_window_set_keep_above(GTK_WINDOW(d), (q.type & MB_TOPMOST) != 0);
        gtk_widget_show_all(d);
        gtk_window_present(GTK_WINDOW(d));
        gBoxes.push_back(d);
        int r = RunModal(d, q.owner, [&](int response) { return response > 0 || b.onClose; });
        gBoxes.erase(std::find(gBoxes.begin(), gBoxes.end(), d));
        gtk_widget_destroy(d);
        return r > 0 ? r : b.onClose ? b.onClose : def;
    }

    bool FileName(const FileQuery& q, std::u16string* chosen) override {
        std::string title = qv::ToUtf8(q.title);
        if (title.empty()) title = q.save ? "Save As" : "Open";
        GtkFileChooserNative* n =
            gtk_file_chooser_native_new(title.c_str(), OwnerWindow(q.owner),
                                        q.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(n);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(n), q.owner != nullptr);
        gtk_file_chooser_set_do_overwrite_confirmation(fc, q.save && (q.flags & OFN_OVERWRITEPROMPT));
        DWORD index = 0;
        for (const auto& [name, pattern] : q.filters) {
            GtkFileFilter* f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, qv::ToUtf8(name).c_str());
            AddPatterns(f, qv::ToUtf8(pattern));
            gtk_file_chooser_add_filter(fc, f);  // takes the floating reference
            if (++index == q.filterIndex || (index == 1 && q.filterIndex == 0)) gtk_file_chooser_set_filter(fc, f);
        }
        std::string file = qv::ToUtf8(q.file), dir = qv::ToUtf8(q.initialDir);
        size_t slash = file.find_last_of('/');
        if (slash != std::string::npos) {
            if (dir.empty()) dir = file.substr(0, slash);
            file.erase(0, slash + 1);
        }
        if (!dir.empty()) gtk_file_chooser_set_current_folder(fc, dir.c_str());
        if (!file.empty()) {
            if (q.save) {
                gtk_file_chooser_set_current_name(fc, file.c_str());
            } else {
                std::string full = (dir.empty() ? std::string(".") : dir) + "/" + file;
                gtk_file_chooser_set_filename(fc, full.c_str());
            }
        }
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(n));
        int r = RunModal(n, q.owner, [](int) { return true; });
        bool ok = r == GTK_RESPONSE_ACCEPT;
        if (ok) {
            gchar* name = gtk_file_chooser_get_filename(fc);
            ok = name != nullptr;
            if (ok) *chosen = qv::ToUtf16(name);
            g_free(name);
        } else if (r == GTK_RESPONSE_NONE) {
            gtk_native_dialog_hide(GTK_NATIVE_DIALOG(n));
        }
        g_object_unref(n);
        return ok;
    }

    void Console(HWND console, bool shown) override {
        if (shown) ConsoleWidgets(console);
    }
};

// ---- the console's widgets ------------------------------------------------------
// Each control's widget, on the UI thread; a widget leaves when destroyed.
std::map<HWND, GtkWidget*> gViews;
bool gSyncing = false;  // a control's change is being shown: not the user's

std::string TextOf(HWND h) {
    int n = static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    std::u16string t(static_cast<size_t>(n) + 1, u'\0');
    t.resize(static_cast<size_t>(GetWindowTextW(h, t.data(), n + 1)));
    return qv::ToUtf8(t);
}

HWND ControlOf(gpointer widget) { return static_cast<HWND>(g_object_get_data(G_OBJECT(widget), "qv-control")); }

void OnViewGone(GtkWidget* widget, gpointer) {
    auto it = gViews.find(ControlOf(widget));
    if (it != gViews.end() && it->second == widget) gViews.erase(it);
}

void Bind(GtkWidget* widget, HWND control) {
    g_object_set_data(G_OBJECT(widget), "qv-control", control);
    gViews[control] = widget;
    g_signal_connect(widget, "destroy", G_CALLBACK(OnViewGone), nullptr);
}

void OnEntryChanged(GtkEditable* e, gpointer) {
    if (gSyncing) return;
    SetWindowTextW(ControlOf(e), qv::ToUtf16(gtk_entry_get_text(GTK_ENTRY(e))).c_str());
}

void OnButtonClicked(GtkButton* b, gpointer) {
    HWND control = ControlOf(b);
    SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(IDC_CONSOLE_EXECUTE, BN_CLICKED),
                 reinterpret_cast<LPARAM>(control));
}

GtkWidget* Field(GtkWidget* grid, int row, const char* label, HWND control) {
    GtkWidget* l = gtk_label_new(label);
    gtk_widget_set_halign(l, GTK_ALIGN_START);
    GtkWidget* e = gtk_entry_new();
    gtk_widget_set_hexpand(e, TRUE);
    gtk_entry_set_text(GTK_ENTRY(e), TextOf(control).c_str());
    Bind(e, control);
    g_signal_connect(e, "changed", G_CALLBACK(OnEntryChanged), nullptr);
    gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), e, 1, row, 1, 1);
    return e;
}

GtkTreeView* ListView(HWND list) {
    auto it = gViews.find(list);
    return it == gViews.end() ? nullptr : GTK_TREE_VIEW(it->second);
}

}  // namespace

void ConsoleWidgets(HWND console) {
    GtkWidget* container = FrameContainer(console);
    if (!container || gtk_bin_get_child(GTK_BIN(container))) return;
    HWND list = GetDlgItem(console, IDC_CONSOLE_LIST), target = GetDlgItem(console, IDC_CONSOLE_TARGET),
         scriptlet = GetDlgItem(console, IDC_CONSOLE_SCRIPTLET), execute = GetDlgItem(console, IDC_CONSOLE_EXECUTE);
    if (!list || !target || !scriptlet || !execute) return;
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 6);

    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "", gtk_cell_renderer_text_new(), "text", 0,
                                                nullptr);
    Bind(view, list);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_widget_set_hexpand(scroll, TRUE);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_grid_attach(GTK_GRID(grid), scroll, 0, 0, 2, 1);

    Field(grid, 1, "Target", target);
    Field(grid, 2, "Scriptlet", scriptlet);
    GtkWidget* button = gtk_button_new_with_label(TextOf(execute).c_str());
    Bind(button, execute);
    g_signal_connect(button, "clicked", G_CALLBACK(OnButtonClicked), nullptr);
    gtk_widget_set_halign(button, GTK_ALIGN_END);
    gtk_grid_attach(GTK_GRID(grid), button, 0, 3, 2, 1);

    gtk_container_add(GTK_CONTAINER(container), grid);
    gtk_widget_show_all(grid);
    // The lines written before it was shown.
    std::vector<std::u16string> lines;
    for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; ++i) {
        std::u16string t(static_cast<size_t>(SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), 0)) + 1, u'\0');
        t.resize(static_cast<size_t>(SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t.data()))));
        lines.push_back(std::move(t));
    }
    ConsoleListChanged(list, lines, -1);
}

void ConsoleTextChanged(HWND control) {
    if (!GtkReady()) return;
    auto it = gViews.find(control);
    if (it == gViews.end()) return;
    std::string text = TextOf(control);
    gSyncing = true;
    if (GTK_IS_ENTRY(it->second)) {
        if (text != gtk_entry_get_text(GTK_ENTRY(it->second))) gtk_entry_set_text(GTK_ENTRY(it->second), text.c_str());
    } else if (GTK_IS_BUTTON(it->second)) {
        gtk_button_set_label(GTK_BUTTON(it->second), text.c_str());
    }
    gSyncing = false;
}

void ConsoleListChanged(HWND list, const std::vector<std::u16string>& lines, int selected) {
    if (!GtkReady()) return;
    GtkTreeView* view = ListView(list);
    if (!view) return;
    GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(view));
    gtk_list_store_clear(store);
    for (const auto& line : lines) gtk_list_store_insert_with_values(store, nullptr, -1, 0, qv::ToUtf8(line).c_str(), -1);
    GtkTreeSelection* sel = gtk_tree_view_get_selection(view);
    gtk_tree_selection_unselect_all(sel);
    if (selected >= 0 && static_cast<size_t>(selected) < lines.size()) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(selected, -1);
        gtk_tree_selection_select_path(sel, path);
        gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
        gtk_tree_path_free(path);
    }
}

void EndShownBoxes() {
    if (!GtkReady()) return;
    // A response only marks its box answered; each loop ends on its own.
    for (GtkWidget* d : gBoxes) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
}

DialogProvider* DisplayDialogs() {
    static GtkDialogs gtk;
    return GtkReady() ? &gtk : nullptr;
}

}  // namespace qv::ui::detail
