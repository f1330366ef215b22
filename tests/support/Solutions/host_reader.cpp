// QvSolutionsHostReader: a list of solutions that lives in the component
// host. Each solution added arrives there as a copy, is read through its
// interfaces and its text written to $QV_ROOT/host-read.txt; Item hands
// the copy back.
#include <unistd.h>
#include <fstream>
#include <vector>
#include "HostServices.h"
#include "com/module.h"
#include "tree_text.h"

QV_DEFINE_GUID(CLSID_QvSolutionsHostReader, "5B0C7E54-3F1A-4D2B-9E6C-8A71D2F04B39");

namespace {

class Reader final : public qv::ComObject<Reader, qv::DispatchImpl<Reader, ISolutions>> {
public:
    QV_DECL_ISolutions

private:
    ~Reader() override = default;
    std::vector<qv::ComPtr<ISolution>> items_;
};

HRESULT Reader::get__NewEnum(IUnknown**) { return E_NOTIMPL; }
HRESULT Reader::get_Item(VARIANT index, ISolution** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index.vt != VT_I4 || index.lVal < 1 || static_cast<size_t>(index.lVal) > items_.size()) return E_INVALIDARG;
    return items_[index.lVal - 1].CopyTo(out);
}
HRESULT Reader::get_Count(LONG* n) {
    if (!n) return E_POINTER;
    *n = static_cast<LONG>(items_.size());
    return S_OK;
}
HRESULT Reader::Add(ISolution* s) {
    if (!s) return E_POINTER;
    const char* root = getenv("QV_ROOT");
    if (!root) return E_FAIL;
    // The process first, so that the test sees where the reading was done.
    std::ofstream(std::string(root) + "/host-read.txt", std::ios::app)
        << getpid() << "\t" << qv::ToUtf8(solutions::test::Describe(s)) << "\n";
    items_.emplace_back(s);
    return S_OK;
}
HRESULT Reader::Remove(VARIANT) { return E_NOTIMPL; }
HRESULT Reader::Clear() {
    items_.clear();
    return S_OK;
}

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_QvSolutionsHostReader, .progId = u"QvTest.SolutionsHostReader.1",
     .viProgId = u"QvTest.SolutionsHostReader", .description = u"Solutions host reader",
     .threading = qv::Threading::Apartment, .create = &Reader::CreateInstance},
};

std::u16string Shared() {
    OLECHAR buf[40];
    StringFromGUID2(APPID_ComponentHost, buf, 40);
    return buf;
}

// The class lives in the component host: its key names the host's AppID.
const std::u16string kScript = u"HKCR\n{\n  NoRemove CLSID\n  {\n"
                               u"    '%CLSID:QvTest.SolutionsHostReader%' { val AppID = s '" + Shared() + u"' }\n"
                               u"  }\n}\n";

}  // namespace

QV_MODULE(.name = u"QvSolutionsHostReader", .classes = kClasses, .script = kScript.c_str())
