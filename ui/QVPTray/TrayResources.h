// The module that holds an element's resources: its path resolved through
// the element's module loader (a file taken out of an archive, say), opened
// as data for as long as this lives.
#pragma once
#include <string>

#include "QVPDOMFX.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "fs/fs.h"
#include "res/res.h"

namespace tray {

class ResourceModule {
public:
    ResourceModule(IDOMFXModuleLoader* loader, const std::u16string& path) {
        const std::u16string file = loader ? Resolve(loader, path) : path;
        if (!file.empty())
            module_ = LoadLibraryExW(reinterpret_cast<LPCWSTR>(file.c_str()), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    ~ResourceModule() {
        if (module_) FreeLibrary(module_);
    }
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;

    HMODULE get() const { return module_; }
    // String resource id, empty when the module or the string is missing.
    std::u16string String(UINT id) const {
        char16_t text[1024];
        int n = module_ ? LoadStringW(module_, id, reinterpret_cast<LPWSTR>(text), 1024) : 0;
        return std::u16string(text, static_cast<size_t>(n > 0 ? n : 0));
    }

    // The file of a module the loader finds, empty for none. A module named
    // "X.dll" is the platform's "X.so" beside it.
    static std::u16string Resolve(IDOMFXModuleLoader* loader, const std::u16string& path) {
        auto find = [&](const std::u16string& p) {
            qv::Bstr resolved;
            return SUCCEEDED(loader->GetItemFilePath(qv::Bstr(p), resolved.put())) ? resolved.str() : std::u16string();
        };
        std::u16string file = find(path);
        const size_t n = path.size();
        if (file.empty() && n > 4 && qv::EqualsNoCaseAscii(std::u16string_view(path).substr(n - 4), u".dll"))
            file = find(path.substr(0, n - 4) + u".so");
        return file;
    }

private:
    HMODULE module_ = nullptr;
};

}  // namespace tray
