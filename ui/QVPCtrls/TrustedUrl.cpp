/*
 * Decides by the scheme at the front of the address alone, ignoring ASCII case; the narrow
 * overload converts and asks the other.
 */
#include "TrustedUrl.h"

#include "base/strconv.h"

namespace browser {

bool IsTrustedUrl(std::u16string_view url) {
    for (std::u16string_view scheme : {u"qvpufile:", u"qvpusam:", u"qvpuzip:"})
        if (qv::StartsWithNoCaseAscii(url, scheme)) return true;
    return false;
}
bool IsTrustedUrl(std::string_view url) { return IsTrustedUrl(qv::ToUtf16(url)); }

}  // namespace browser
