#include "common/ComGuard.h"
#include <string>
#include "com/object.h"
#include "base/strconv.h"

namespace qv {

const char* FindErrorText(std::span<const ErrorText> list, HRESULT code) {
    for (const ErrorText& t : list)
        if (t.code == code) return t.text;
    return nullptr;
}

void ReportFailure(const ErrorSource& where, HRESULT code, const char* what) {
    std::string text = what ? what : "";
    if (text.empty()) {
        const char* known = FindErrorText(where.texts, code);
        text = known ? known : "";
    }
    QV_LOG(where.logLevel, "%s failed (0x%08X): %s", where.source ? ToUtf8(where.source).c_str() : "",
           static_cast<unsigned>(code), text.c_str());
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put())) || !create) return;
    std::u16string desc = ToUtf16(text);
    if (where.iid) create->SetGUID(*where.iid);
    if (where.source) create->SetSource(const_cast<LPOLESTR>(where.source));
    create->SetDescription(desc.data());
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(info))) SetErrorInfo(0, info.get());
}

}  // namespace qv
