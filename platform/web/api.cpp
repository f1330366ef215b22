// The table of the view's calls for modules that load qvweb on demand (lazy.h).
#include "web/lazy.h"

// Gives modules that load this library at run time one exported C symbol, through which they reach
// the view's functions as a table of pointers. Entries are matched to Api's members by position,
// so both orders must change together.
extern "C" __attribute__((visibility("default"))) const qv::web::Api* qv_web_api() {
    using namespace qv::web;
    // Static, so the returned pointer stays valid while the library is loaded.
    static const Api api{
        [](GtkContainer* parent, const Options& options) { return new View(parent, options); },
        [](View* v) { delete v; },
        [](View* v, const std::string& url) { v->Navigate(url); },
        [](View* v) { v->Stop(); },
        [](View* v, unsigned level) { v->Reload(level); },
        [](const View* v) { return v->Url(); },
        [](View* v, const std::string& code, View::ScriptDone done) { v->ExecScript(code, std::move(done)); },
        [](View* v, const PrintJob& job, View::PrintDone done) { v->Print(job, std::move(done)); },
        [](View* v) { v->Close(); },
        [](View* v, IDispatch* external) { v->SetExternal(external); },
        &PrinterExists,
        &BlockedByDefault,
    };
    return &api;
}
