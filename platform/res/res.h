// A module's resources: strings, menus and images that qv_resources (cmake)
// builds from a resource description into the module's ".qvres" section.
// They are read from the module's file, so a module opened as data
// (LoadLibraryExW with LOAD_LIBRARY_AS_DATAFILE) never runs its code.
// docs/resources.md.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/types.h"

#define MAKEINTRESOURCEW(i) ((LPCWSTR)(uintptr_t)(WORD)(i))
#define MAKEINTRESOURCEA(i) ((LPCSTR)(uintptr_t)(WORD)(i))
#define IS_INTRESOURCE(p) (((uintptr_t)(p) >> 16) == 0)
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

namespace qv::res {

// One entry of a menu resource: an item, a separator or a popup with its own entries.
struct MenuEntry {
    enum Kind { Item, Separator, Popup } kind = Item;
    UINT id = 0;
    std::u16string text;
    bool grayed = false, checked = false, isDefault = false;
    std::vector<MenuEntry> entries;
};

class Resources {
public:
    // What a description built in says; false and a message for text that is no description.
    bool Parse(std::string_view text, std::string* error = nullptr);
    const std::u16string* String(UINT id) const;
    const std::vector<BYTE>* Image(UINT id) const;
    const std::vector<MenuEntry>* Menu(UINT id) const;

private:
    std::map<UINT, std::u16string> strings_;
    std::map<UINT, std::vector<BYTE>> images_;
    std::map<UINT, std::vector<MenuEntry>> menus_;
};

// The resources of a module file (a module without any has none); null
// with ERROR_BAD_FORMAT for a file that is no module, ERROR_FILE_NOT_FOUND
// for none.
std::shared_ptr<const Resources> OfFile(const std::string& path);
// Those of a module handle: one opened as data, or a loaded module's file
// (null: the program).
std::shared_ptr<const Resources> Of(HMODULE module);

namespace detail {
// The data handles LoadLibraryExW makes and FreeLibrary ends.
HMODULE OpenData(const std::string& path);
bool IsData(HMODULE module);
bool CloseData(HMODULE module);
}  // namespace detail

}  // namespace qv::res

extern "C" {
// String id of the module into buf (cch characters with the terminator);
// the length copied, 0 with ERROR_RESOURCE_NAME_NOT_FOUND for no such string.
int LoadStringW(HINSTANCE inst, UINT id, LPWSTR buf, int cch);
}
