#include "TrustedUrl.h"

namespace browser {
namespace {
template <class C> bool StartsWithNoCase(std::basic_string_view<C> text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        C c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<C>(c - 'A' + 'a');
        if (c != static_cast<C>(prefix[i])) return false;
    }
    return true;
}
template <class C> bool Trusted(std::basic_string_view<C> url) {
    for (std::string_view scheme : {"qvpufile:", "qvpusam:", "qvpuzip:"})
        if (StartsWithNoCase(url, scheme)) return true;
    return false;
}
}  // namespace

bool IsTrustedUrl(std::u16string_view url) { return Trusted(url); }
bool IsTrustedUrl(std::string_view url) { return Trusted(url); }
}  // namespace browser
