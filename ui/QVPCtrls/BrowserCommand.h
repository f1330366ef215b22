// The browser application's command line: a page address and an optional
// features string, each a blank-delimited or double-quoted token; and the
// script text that hands a second start's command line to a running window.
#pragma once
#include <string>
#include <string_view>

namespace browser {

struct BrowserCommand {
    std::u16string address;
    std::u16string features;
};
BrowserCommand ParseBrowserCommand(std::u16string_view commandLine);

// "try{_OnNewInstance_('<command line>','<id>');}catch(e){}", both values
// as script string literals (every character a literal needs escaped).
std::u16string HandOverScript(std::u16string_view commandLine, std::u16string_view id);

// The folder of the launcher path: the text before its last component
// ("/" or "\" between components); "" for a path without either.
std::string LauncherFolder(const std::string& launcher);

}  // namespace browser
