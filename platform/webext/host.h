// The application's side of the web-process extension (qvwebhost): a web
// context configured here loads qvwebext.so into its web processes, and a
// view's pages see the object SetExternal gave as window.external.
#pragma once
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "com/com.h"

namespace qv::webext {

struct Options {
    // Where qvwebext.so is: empty for the folder beside qvwebhost.so's own
    // ("webext/"), where the build and the installation put it.
    std::string extensionsFolder;
    // The schemes whose pages get the COM world (lower case). Tests may
    // name their own; the default is the installation's own content.
    std::vector<std::string> trustedSchemes{"qvpufile", "qvpuzip", "qvpusam"};
};

// Sets the context's extensions folder, the extension's initialization data
// and the paths a sandboxed web process needs (the installation's
// libraries, the registry and the object servers' sockets). Call before the
// context's first view loads anything. False when the extension is missing
// or the application's object server cannot be started.
bool Configure(WebKitWebContext* context, const Options& options = Options());

// The object the view's pages see as window.external (null: none). The
// view keeps a reference until it goes or another is set. Calls from pages
// are served on this (the UI) thread by its GLib main loop.
void SetExternal(WebKitWebView* view, IDispatch* external);

}  // namespace qv::webext
