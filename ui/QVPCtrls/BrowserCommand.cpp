#include "BrowserCommand.h"

#include <cwctype>
#include "common/ScriptletText.h"

namespace browser {
namespace {

bool IsWhite(char16_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

std::u16string_view Trimmed(std::u16string_view s) {
    while (!s.empty() && IsWhite(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsWhite(s.back())) s.remove_suffix(1);
    return s;
}

// The first token of text and the position after the delimiter that ended it.
std::u16string_view Token(std::u16string_view text, size_t* next) {
    size_t start = 0;
    char16_t delimiter = u' ';
    if (!text.empty() && text.front() == u'"') {
        while (start < text.size() && text[start] == u'"') ++start;
        delimiter = u'"';
    }
    size_t end = text.find(delimiter, start);
    if (end == std::u16string_view::npos) end = text.size();
    *next = end + 1;
    return text.substr(start, end - start);
}

}  // namespace

BrowserCommand ParseBrowserCommand(std::u16string_view commandLine) {
    BrowserCommand out;
    std::u16string_view text = Trimmed(commandLine);
    size_t next = 0;
    out.address = std::u16string(Token(text, &next));
    if (next >= text.size()) return out;
    if (text[next] == u'"') ++next;
    std::u16string_view rest = Trimmed(text.substr(next));
    out.features = std::u16string(Token(rest, &next));
    return out;
}

std::u16string HandOverScript(std::u16string_view commandLine, std::u16string_view id) {
    return u"try{_OnNewInstance_(" + qv::ScriptStringLiteral(commandLine) + u"," + qv::ScriptStringLiteral(id) +
           u");}catch(e){}";
}

std::string LauncherFolder(const std::string& launcher) {
    size_t end = launcher.find_last_not_of("/\\");
    if (end == std::string::npos) return std::string();
    size_t cut = launcher.find_last_of("/\\", end);
    if (cut == std::string::npos) return std::string();
    size_t folderEnd = launcher.find_last_not_of("/\\", cut);
    return folderEnd == std::string::npos ? launcher.substr(0, 1) : launcher.substr(0, folderEnd + 1);
}

}  // namespace browser
