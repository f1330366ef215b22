// What the dispatch handlers share: reading an item through the archive
// protocol handler, the per-user language, the test switches riding on the
// log level, the module's folder and a few text helpers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/hresult.h"

namespace xdh {

// No item larger than this is read into memory.
inline constexpr size_t kMaxItemBytes = 16u << 20;

// Log level bits that change behaviour (a level of 8 or more is a mask).
inline constexpr uint32_t kLocalizationTestMode = 0x200;
inline constexpr uint32_t kKeepBlankElement = 0x400;
bool TestSwitch(uint32_t bit);

// The item's bytes through "ZEZOD.ArchiveProtocolHandler": S_OK, or the
// failing HRESULT of Start or Read (E_FAIL when the handler cannot be made).
// An item larger than kMaxItemBytes throws a CPException naming the URL
// without its token.
HRESULT ReadItem(std::u16string_view url, std::string& bytes);
// Whether Start of the URL succeeds.
bool ItemExists(std::u16string_view url);
// UTF-16 when a byte-order mark or a zero byte shows it, else UTF-8.
std::u16string DecodeItem(const std::string& bytes);
// The catalogue reader: a drive path gets "qvpufile:///"; after a failed
// read the other of ".xml"/".dtd", or both appended to a name without an
// extension, are tried; url becomes the one read.
bool ReadCatalogText(std::u16string& url, std::u16string& text);
// The document reader: the text, or the failing HRESULT.
HRESULT ReadDocumentText(std::u16string_view url, std::u16string& text);

// The access token presented for the installation's language archives:
// HKLM "Software\Corvanne\Tessaly\XMLDispatchHandlers" "LanguageArchiveToken"
// when set (empty: none), else the module's AppID in registry form.
std::u16string LanguageArchiveToken();

// The user's language: HKLM "Software\Corvanne\Tessaly\Lang", the value
// named after the lower-cased logon name, else the default value, else "en-us".
std::u16string UserLanguage();
// The key's default value alone, else "en-us".
std::u16string MachineDefaultLanguage();

// The folder of this module with a final "\".
std::u16string ModuleFolder();

// A URL or path for a log line: every ":" + token of a path component left out.
std::string LoggableUrl(std::u16string_view url);

// Text helpers.
void ReplaceAll(std::u16string& s, std::u16string_view what, std::u16string_view with);
bool EndsWithNoCase(std::u16string_view s, std::u16string_view end);
std::u16string SlashesToBackslashes(std::u16string s);

}  // namespace xdh
