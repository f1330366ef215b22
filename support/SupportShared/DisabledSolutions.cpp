#include "DisabledSolutions.h"
#include "RegisteredApplications.h"
#include "SupportStores.h"
#include "XmlFilters.h"
#include "common/XMLWriter.h"

namespace qv::support {
namespace {

constexpr char16_t kRoot[] = u"DisSol";
constexpr char16_t kEntry[] = u"Sol";
// The family's one store description.
constexpr const char* kDescription = RegisteredApplications::kDescription;

class Ids : public SaxHandler {
public:
    std::vector<std::u16string> ids;
    HRESULT OnEndElement(std::u16string_view name, std::u16string_view text) override {
        if (name == u"SID") ids.emplace_back(text);
        return S_OK;
    }
};

class Adder : public AdderFilter {
public:
    Adder(std::u16string_view sid, std::u16string_view cid) : AdderFilter(kRoot), sid_(sid), cid_(cid) {}

protected:
    void AppendContent(XMLWriter& w) override {
        w.StartElement(kEntry);
        w.WriteTextElement(u"SID", sid_);
        w.WriteTextElement(u"CID", cid_);
        w.EndElement();
    }

private:
    std::u16string_view sid_, cid_;
};

// The store's text and IDs, once the caller's lock is held.
HRESULT Read(StoreLock& lock, const std::string& path, std::u16string& text, std::vector<std::u16string>& ids) {
    if (FAILED(lock.result())) return lock.result();
    HRESULT hr = ProtectedFile(kDescription).Read(path, text);
    if (FAILED(hr)) return hr;
    Ids reader;
    if (FAILED(hr = ParseXmlWithSax(text, reader))) return hr;
    ids = std::move(reader.ids);
    return S_OK;
}

}  // namespace

std::string DisabledSolutions::Path() const { return StorePath({u"qvpsds." + app_}); }

HRESULT DisabledSolutions::Disable(std::u16string_view sid, std::u16string_view cid) const {
    StoreLock lock(kMutex, INFINITE);
    std::u16string text;
    std::vector<std::u16string> ids;
    HRESULT hr = Read(lock, Path(), text, ids);
    if (FAILED(hr)) return hr;
    for (const auto& id : ids)
        if (id == sid) return kAlreadyDisabled;
    Adder adder(sid, cid);
    if (FAILED(hr = adder.Run(text))) return hr;
    return ProtectedFile(kDescription).Write(Path(), adder.Output());
}

HRESULT DisabledSolutions::Enable(std::u16string_view sid) const {
    StoreLock lock(kMutex, INFINITE);
    std::u16string text;
    std::vector<std::u16string> ids;
    HRESULT hr = Read(lock, Path(), text, ids);
    if (FAILED(hr)) return hr;
    RemoverFilter remover(kRoot, kEntry);
    remover.AddCriterion(u"SID", std::u16string(sid));
    if (FAILED(hr = remover.Run(text))) return hr;
    if (!remover.Removed()) return kNotDisabled;
    return ProtectedFile(kDescription).Write(Path(), remover.Output());
}

HRESULT DisabledSolutions::List(std::vector<std::u16string>& ids) const {
    StoreLock lock(kMutex, INFINITE);
    std::u16string text;
    return Read(lock, Path(), text, ids);
}

}  // namespace qv::support
