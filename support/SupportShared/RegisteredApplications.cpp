#include "RegisteredApplications.h"
#include <vector>
#include "SupportHelpers.h"
#include "SupportStores.h"
#include "XmlFilters.h"
#include "base/strconv.h"

namespace qv::support {
namespace {

constexpr char16_t kRoot[] = u"ZephraRegisteredApplications";
constexpr char16_t kEntry[] = u"Application";

// Every entry, in document order; each Application's own three texts.
class Lister : public SaxHandler {
public:
    std::vector<RegisteredApplication> entries;

    HRESULT OnStartElement(std::u16string_view name, ISAXAttributes*) override {
        if (name == kEntry) current_ = {};
        return S_OK;
    }
    HRESULT OnEndElement(std::u16string_view name, std::u16string_view text) override {
        if (name == u"Name") current_.name = text;
        else if (name == u"UUID") current_.uuid = text;
        else if (name == u"ProgID") current_.progId = text;
        else if (name == kEntry) entries.push_back(current_);
        return S_OK;
    }

private:
    RegisteredApplication current_;
};

class Adder : public AdderFilter {
public:
    explicit Adder(const RegisteredApplication& app) : AdderFilter(kRoot), app_(app) {}

protected:
    void AppendContent(XMLWriter& w) override {
        w.StartElement(kEntry);
        w.WriteTextElement(u"Name", app_.name);
        w.WriteTextElement(u"UUID", app_.uuid);
        w.WriteTextElement(u"ProgID", app_.progId);
        w.EndElement();
    }

private:
    const RegisteredApplication& app_;
};

// The store's text, or the failure that reading it gave.
HRESULT ReadStore(std::u16string& text) { return ProtectedFile(RegisteredApplications::kDescription).Read(RegisteredApplications::Path(), text); }

// The store's text for a rewrite, once the caller's lock is held.
HRESULT ReadForUpdate(const StoreLock& lock, std::u16string& text) {
    if (FAILED(lock.result())) return lock.result();
    // A missing folder reads as an unreadable store: made first.
    if (FAILED(EnsureDirectoryExists(SupportDataFolder()))) return E_FAIL;
    return ReadStore(text);
}

// Drops the entries of name from text; the new text in out.
HRESULT Without(std::u16string_view text, std::u16string_view name, std::string& out, int* removed) {
    RemoverFilter remover(kRoot, kEntry);
    remover.AddCriterion(u"Name", std::u16string(name));
    HRESULT hr = remover.Run(text);
    out = remover.Output();
    if (removed) *removed = remover.Removed();
    return hr;
}

}  // namespace

std::string RegisteredApplications::Path() { return StorePath({u"qvpsra"}); }

std::optional<RegisteredApplication> RegisteredApplications::Find(std::u16string_view name) {
    if (name.empty()) return std::nullopt;
    std::u16string text;
    if (FAILED(ReadStore(text))) return std::nullopt;
    Lister lister;
    if (FAILED(ParseXmlWithSax(text, lister))) return std::nullopt;
    for (auto& e : lister.entries)
        if (e.name == name) return e;
    return std::nullopt;
}

HRESULT RegisteredApplications::Register(const RegisteredApplication& app) {
    if (app.name.empty()) return E_INVALIDARG;
    StoreLock lock(RegisteredApplications::kMutex);
    std::u16string text;
    HRESULT hr = ReadForUpdate(lock, text);
    if (FAILED(hr)) return hr;
    std::string kept;
    hr = Without(text, app.name, kept, nullptr);
    if (FAILED(hr)) return hr;
    Adder adder(app);
    hr = adder.Run(qv::ToUtf16(kept));
    if (FAILED(hr)) return hr;
    return ProtectedFile(kDescription).Write(Path(), adder.Output());
}

HRESULT RegisteredApplications::Add(const RegisteredApplication& app) {
    if (app.name.empty() || app.uuid.empty() || app.progId.empty()) return E_INVALIDARG;
    StoreLock lock(RegisteredApplications::kMutex);
    std::u16string text;
    HRESULT hr = ReadForUpdate(lock, text);
    if (FAILED(hr)) return hr;
    Lister lister;
    if (!text.empty() && FAILED(hr = ParseXmlWithSax(text, lister))) return hr;
    for (const auto& e : lister.entries) {
        if (e.name == app.name) return e.uuid == app.uuid ? kSame : kNameTaken;
        if (e.uuid == app.uuid) return kUuidTaken;
    }
    Adder adder(app);
    if (FAILED(hr = adder.Run(text))) return hr;
    return ProtectedFile(kDescription).Write(Path(), adder.Output());
}

HRESULT RegisteredApplications::Unregister(std::u16string_view name) {
    StoreLock lock(kMutex);
    if (FAILED(lock.result())) return lock.result();
    std::u16string text;
    HRESULT hr = ReadStore(text);
    if (hr != S_OK) return hr;
    std::string kept;
    int removed = 0;
    hr = Without(text, name, kept, &removed);
    if (FAILED(hr)) return hr;
    if (!removed) return S_FALSE;
    return ProtectedFile(kDescription).Write(Path(), kept);
}

}  // namespace qv::support
