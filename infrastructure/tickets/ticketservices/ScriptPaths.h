// What page scripts may reach through the script facades: the objects that
// serve a facade (IScriptConfined) read and write only inside the user's
// product folder (its cache included) and also read the installation folder.
// C++ callers keep full paths.
#pragma once
#include <string_view>
#include "TicketInterfaces.h"
#include "com/object.h"

namespace tickets {

// Confines obj when it is one of the module's objects; S_OK, or E_NOINTERFACE.
inline HRESULT ConfineToProductFolders(IUnknown* obj) {
    qv::ComPtr<IScriptConfined> c;
    if (!obj || FAILED(obj->QueryInterface(QV_IID_OF(IScriptConfined), c.put_void())) || !c) return E_NOINTERFACE;
    return c->ConfineToProductFolders();
}

// Whether a script may read or write the file the process opens under path
// (a relative path counts from the current folder); symbolic links and ".."
// are followed before the folders are compared.
bool ScriptMayRead(std::u16string_view path);
bool ScriptMayWrite(std::u16string_view path);

}  // namespace tickets
