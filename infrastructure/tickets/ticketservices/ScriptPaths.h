// What page scripts may reach through the script facades: the objects that
// serve a facade (IScriptConfined) read and write only inside the user's
// product folder (its cache included) and also read the installation folder.
// C++ callers keep full paths.
#pragma once
#include "TicketInterfaces.h"
#include "com/object.h"
#include "common/ScriptPaths.h"

namespace tickets {

// Confines obj when it is one of the module's objects; S_OK, or E_NOINTERFACE.
inline HRESULT ConfineToProductFolders(IUnknown* obj) {
    qv::ComPtr<IScriptConfined> c;
    if (!obj || FAILED(obj->QueryInterface(QV_IID_OF(IScriptConfined), c.put_void())) || !c) return E_NOINTERFACE;
    return c->ConfineToProductFolders();
}

// The rule itself is the foundation's, shared with the archive facades.
using qv::ScriptMayRead;
using qv::ScriptMayWrite;

}  // namespace tickets
