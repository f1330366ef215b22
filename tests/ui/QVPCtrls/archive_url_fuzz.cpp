// libFuzzer harness of the archive URL handler's text work: any UTF-16
// text (two bytes a unit) as a URL, decoded, split, normalised, redacted,
// typed, and combined with a second URL (after the first NUL unit). Beyond
// the sanitizers: normalising makes no path climb out that did not name
// "..", and is done in one pass.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ArchiveUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    const size_t nul = text.find(u'\0');
    const std::u16string url = text.substr(0, nul);
    const std::u16string other = nul == std::u16string::npos ? u"" : text.substr(nul + 1);

    std::u16string decoded;
    if (!browser::Unescape(url, decoded)) decoded = url;
    browser::HasEncodedSeparators(url);
    const browser::RequestParts parts = browser::SplitRequest(decoded);
    std::u16string path = parts.urlBase;
    browser::NormalizePath(path);
    if (browser::ClimbsOut(path) && !browser::ClimbsOut(parts.urlBase)) std::abort();
    std::u16string again = path;
    browser::NormalizePath(again);
    if (again != path) std::abort();
    browser::Redacted(decoded);
    browser::RedactedUtf8(decoded);
    browser::ExtensionOf(path);
    browser::IsDocument(path);
    browser::MimeTypeOf(path);
    browser::IsServicesScript(path);
    std::u16string out;
    browser::SecurityUrl(url, out);
    browser::CombineUrl(url, other, out);
    uint32_t answer = 0;
    browser::QueryInfoAnswer(static_cast<int>(size % 32), answer);
    return 0;
}
