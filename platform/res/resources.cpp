// Resources read from a module's ".qvres" section: the text of its
// resource description, images written in hexadecimal.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/strconv.h"
#include "fs/fs.h"
#include "res/res.h"

namespace qv::res {
namespace {

constexpr const char* kSection = ".qvres";

// A line's words: bare words, and quoted texts with \" \\ \n \t unescaped.
struct Word {
    std::string text;
    bool quoted = false;
};
// Fails only for a quote left open. A line such as item 7 "A\tB" grayed gives four words, the
// third quoted and holding a real tab. After a backslash, characters other than n and t stand for
// themselves, which covers \" and \\.
bool Split(std::string_view line, std::vector<Word>& out) {
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') { ++i; continue; }
        Word w;
        // A quoted word may be empty, a bare one cannot be. Parse relies on this when it looks at
        // the first character of a bare word.
        if (line[i] == '"') {
            w.quoted = true;
            for (++i;; ++i) {
                if (i >= line.size()) return false;
                char c = line[i];
                if (c == '"') { ++i; break; }
                if (c == '\\' && i + 1 < line.size()) {
                    c = line[++i];
                    c = c == 'n' ? '\n' : c == 't' ? '\t' : c;
                }
                w.text += c;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w.text += line[i++];
        }
        out.push_back(std::move(w));
    }
    return true;
}

bool Id(const Word& w, UINT& id) {
    // Five digits at most keep stoul from overflowing or throwing. The range check then refuses 0
    // and 65536 to 99999, while "00007" passes as 7.
    if (w.quoted || w.text.empty() || w.text.size() > 5 || !std::all_of(w.text.begin(), w.text.end(), ::isdigit)) return false;
    id = static_cast<UINT>(std::stoul(w.text));
    return id >= 1 && id <= 0xFFFF;
}

// Two digits make one byte, so "4D5a" gives 0x4D and 0x5A. On a bad digit out may already hold the
// bytes before it, so callers must drop it when this returns false.
bool Hex(const std::string& s, std::vector<BYTE>& out) {
    if (s.size() % 2) return false;
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    out.reserve(s.size() / 2);
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<BYTE>(hi << 4 | lo));
    }
    return true;
}

// The flags after an item's or popup's text.
bool Flags(const std::vector<Word>& w, size_t from, MenuEntry& e) {
    // Flags may come in any order and may repeat; an unknown or quoted word refuses the whole
    // line.
    for (size_t i = from; i < w.size(); ++i) {
        if (w[i].quoted) return false;
        if (w[i].text == "grayed") e.grayed = true;
        else if (w[i].text == "checked") e.checked = true;
        else if (w[i].text == "default") e.isDefault = true;
        else return false;
    }
    return true;
}

// The ".qvres" section of an ELF file: its bytes, or false when the file is
// no ELF file (an ELF file without the section has none).
bool ReadSection(int fd, std::string& out) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    // What a header claims lies inside the file, or the file is none.
    auto inside = [&](uint64_t offset, uint64_t size) { return offset <= fileSize && size <= fileSize - offset; };
    Elf64_Ehdr eh;
    if (pread(fd, &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr))
        return false;
    // e_shnum has 16 bits, so this allocation stays small even before the table's place in the
    // file is checked.
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    const ssize_t shBytes = static_cast<ssize_t>(sh.size() * sizeof(Elf64_Shdr));
    if (sh.empty() || eh.e_shstrndx >= sh.size() || !inside(eh.e_shoff, static_cast<uint64_t>(shBytes)) || pread(fd, sh.data(), static_cast<size_t>(shBytes), static_cast<off_t>(eh.e_shoff)) != shBytes)
        return false;
    const Elf64_Shdr& names = sh[eh.e_shstrndx];
    // Checked before the string below is sized, so a false size in the header cannot ask for more
    // memory than the file is long.
    if (!inside(names.sh_offset, names.sh_size)) return false;
    std::string strtab(names.sh_size, '\0');
    if (pread(fd, strtab.data(), strtab.size(), static_cast<off_t>(names.sh_offset)) != static_cast<ssize_t>(strtab.size())) return false;
    for (const Elf64_Shdr& s : sh) {
        // The name offset must lie in the table. The string's own terminator stops strcmp even
        // when the table's last name has none. A NOBITS section holds no bytes in the file, so it
        // is passed over.
        if (s.sh_name >= strtab.size() || strcmp(strtab.c_str() + s.sh_name, kSection) != 0 || s.sh_type == SHT_NOBITS) continue;
        if (!inside(s.sh_offset, s.sh_size)) return false;
        out.resize(s.sh_size);
        return pread(fd, out.data(), out.size(), static_cast<off_t>(s.sh_offset)) == static_cast<ssize_t>(out.size());
    }
    // out is still empty here, and Parse turns empty text into a Resources with no entries, so
    // such a module is valid.
    return true;
}

// mu guards both the map and the counter. The counter only grows, so the value of a closed handle
// is not given to a later one.
struct DataHandles {
    std::mutex mu;
    std::map<uintptr_t, std::shared_ptr<const Resources>> open;
    uintptr_t next = 1;
};
DataHandles& Handles() {
    static DataHandles* h = new DataHandles;  // outlives modules that free theirs at exit
    return *h;
}

}  // namespace

bool Resources::Parse(std::string_view text, std::string* error) {
    // The pointers stay valid because only the innermost list grows: a parent's vector gets its
    // next entry after the popup inside it has been popped. The outermost list sits in a map node,
    // which does not move.
    std::vector<std::vector<MenuEntry>*> open;  // the entry lists of the menu and popups not yet ended
    size_t lineNo = 0;
    auto fail = [&](const char* what) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    size_t at = 0;
    // The <= gives empty text one pass and handles a last line without a newline; a final newline
    // just adds an empty line, which is skipped.
    while (at <= text.size()) {
        size_t end = text.find_first_of("\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNo;
        // Each module's description ends with a NUL where the section joins them.
        line = line.substr(0, line.find('\0'));
        std::vector<Word> w;
        if (!Split(line, w)) return fail("a text without its closing quote");
        if (w.empty() || (!w[0].quoted && w[0].text[0] == '#')) continue;
        // A quoted first word gets an empty key, so "end" in quotes does not close a menu but
        // fails as unknown.
        const std::string& key = w[0].quoted ? std::string() : w[0].text;
        UINT id = 0;
        if (!open.empty()) {
            MenuEntry e;
            if (key == "end" && w.size() == 1) {
                // Closes the innermost list, so a popup inside a menu needs an end of its own
                // before the menu's.
                open.pop_back();
                continue;
            }
            if (key == "separator" && w.size() == 1) {
                e.kind = MenuEntry::Separator;
            } else if (key == "item" && w.size() >= 3 && Id(w[1], e.id) && w[2].quoted && Flags(w, 3, e)) {
                e.text = qv::ToUtf16(w[2].text);
            } else if (key == "popup" && w.size() >= 2 && w[1].quoted && Flags(w, 2, e)) {
                e.kind = MenuEntry::Popup;
                e.text = qv::ToUtf16(w[1].text);
            } else {
                return fail("not an item, separator, popup or end of a menu");
            }
            open.back()->push_back(std::move(e));
            // The pointer is taken from the stored entry, after the move, because e itself is gone
            // when this pass ends.
            if (open.back()->back().kind == MenuEntry::Popup) open.push_back(&open.back()->back().entries);
            continue;
        }
        if (w.size() < 2 || !Id(w[1], id)) return fail("not a resource with an id from 1 to 65535");
        if (key == "string" && w.size() == 3 && w[2].quoted) {
            // emplace keeps the first string and reports the clash. After a failure the object
            // still holds what earlier lines gave it, so OfFile throws the whole object away.
            if (!strings_.emplace(id, qv::ToUtf16(w[2].text)).second) return fail("a second string of that id");
        } else if (key == "image" && w.size() == 3 && !w[2].quoted) {
            std::vector<BYTE> bytes;
            if (!Hex(w[2].text, bytes)) return fail("an image not built in");
            if (!images_.emplace(id, std::move(bytes)).second) return fail("a second image of that id");
        } else if (key == "menu" && w.size() == 2) {
            auto [it, added] = menus_.emplace(id, std::vector<MenuEntry>{});
            if (!added) return fail("a second menu of that id");
            open.push_back(&it->second);
        } else {
            return fail("not a string, image or menu");
        }
    }
    if (!open.empty()) return fail("a menu without its end");
    return true;
}

// The pointer leads into the map, so a caller must hold the Resources for as long as it uses the
// text.
const std::u16string* Resources::String(UINT id) const {
    auto it = strings_.find(id);
    return it == strings_.end() ? nullptr : &it->second;
}
const std::vector<BYTE>* Resources::Image(UINT id) const {
    auto it = images_.find(id);
    return it == images_.end() ? nullptr : &it->second;
}
const std::vector<MenuEntry>* Resources::Menu(UINT id) const {
    auto it = menus_.find(id);
    return it == menus_.end() ? nullptr : &it->second;
}

// Reads and parses the file anew on each call; nothing is cached here. The section is copied out
// first, so the descriptor is closed before parsing starts.
std::shared_ptr<const Resources> OfFile(const std::string& path) {
    int fd = open(qv::fs::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::string section;
    bool elf = ReadSection(fd, section);
    close(fd);
    auto r = std::make_shared<Resources>();
    if (!elf || !r->Parse(section)) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    return r;
}

std::shared_ptr<const Resources> Of(HMODULE module) {
    if (detail::IsData(module)) {
        DataHandles& h = Handles();
        std::lock_guard<std::mutex> l(h.mu);
        auto it = h.open.find(reinterpret_cast<uintptr_t>(module));
        // The shared pointer is copied while the lock is held, so a CloseData on another thread
        // cannot free the resources under the caller.
        if (it != h.open.end()) return it->second;
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    char16_t file[4096];
    DWORD n = GetModuleFileNameW(module, reinterpret_cast<LPWSTR>(file), 4096);
    // A length that fills the buffer is treated as a cut path and refused rather than opened.
    if (!n || n >= 4096) return nullptr;
    return OfFile(qv::ToUtf8(std::u16string_view(file, n)));
}

namespace detail {

// Data handles are odd values, which no loaded module's handle is.
bool IsData(HMODULE module) { return (reinterpret_cast<uintptr_t>(module) & 1) != 0; }

HMODULE OpenData(const std::string& path) {
    // The file is read before the lock is taken, so other handles stay usable meanwhile, and a
    // file that fails uses up no handle value.
    auto r = OfFile(path);
    if (!r) return nullptr;
    DataHandles& h = Handles();
    std::lock_guard<std::mutex> l(h.mu);
    // The low bit marks a data handle for IsData: the first is 1 << 1 | 1, which is 3, the next 5.
    uintptr_t handle = (h.next++ << 1) | 1;
    h.open.emplace(handle, std::move(r));
    return reinterpret_cast<HMODULE>(handle);
}

bool CloseData(HMODULE module) {
    DataHandles& h = Handles();
    std::lock_guard<std::mutex> l(h.mu);
    // False for a handle that is unknown or already closed. This drops the table's share only;
    // resources a caller still holds live on.
    return h.open.erase(reinterpret_cast<uintptr_t>(module)) == 1;
}

}  // namespace detail
}  // namespace qv::res

extern "C" int LoadStringW(HINSTANCE inst, UINT id, LPWSTR buf, int cch) {
    if (!buf || cch < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Emptied before the lookup, so a caller that ignores the return value still finds a
    // terminated string after a failure.
    buf[0] = 0;
    auto r = qv::res::Of(inst);
    const std::u16string* s = r ? r->String(id) : nullptr;
    if (!s) {
        // Without r the error set while looking for the module is left in place, so it is not
        // replaced by the one for a missing string.
        if (r) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // A text too long is cut: with cch 5, "Settings" is copied as "Sett" plus the terminator and 4
    // is returned. An empty string that exists also returns 0, but no error is set for it here.
    const size_t n = std::min(s->size(), static_cast<size_t>(cch - 1));
    std::copy(s->begin(), s->begin() + static_cast<std::ptrdiff_t>(n), buf);
    buf[n] = 0;
    return static_cast<int>(n);
}
