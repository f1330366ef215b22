#include "common/SecuredArchiveName.h"
#include <cwctype>
#include "common/CSHA1.h"

std::u16string SecuredArchiveLockText(std::u16string_view archivePath) {
    std::u16string text = u"qvpusam:///";
    for (char16_t c : archivePath) text += c == u'/' ? u'\\' : c;
    text += u":mutex";
    for (char16_t& c : text) c = static_cast<char16_t>(std::towlower(c));
    return text;
}

std::u16string SecuredArchiveLockName(std::u16string_view archivePath) {
    std::u16string text = SecuredArchiveLockText(archivePath);
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    CSHA1 sha;
    sha.Update(bytes.data(), bytes.size());
    sha.Final();
    return sha.ReportHashWide();
}
