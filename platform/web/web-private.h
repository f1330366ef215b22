// What the web layer's files share.
#pragma once
#include <thread>

namespace qv::web {

// The thread that first made the web context: GTK's and the handlers'.
std::thread::id UiThread();

}  // namespace qv::web
