// "ZEZOD.DataManager": a data root of its own (any number per process), over
// the installation's configuration archive and the user's archive.
#include "Classes.h"
#include "DataManagerImpl.h"
#include "QVPDDM.h"
#include "common/Component.h"

namespace ddm {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DataManager", &IID_IDataManager, 1, {}};

class CDataManager final : public DataManagerImpl<CDataManager, IDataManager> {
public:
    static constexpr char kName[] = "CDataManager";
    static const qv::ErrorSource& Errors() { return kErrors; }

    HRESULT get_Environment(IDispatch** out) override { return DataManagerImpl::get_Environment(out); }
    HRESULT get_BasePath(BSTR* out) override { return DataManagerImpl::get_BasePath(out); }
    HRESULT get_Language(BSTR* out) override { return DataManagerImpl::get_Language(out); }
    HRESULT get_ReadyState(LONG* state) override { return DataManagerImpl::get_ReadyState(state); }
    HRESULT msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) override { return DataManagerImpl::msDataSourceObject(qualifier, ppUnk); }

    // The hooks of the shared start-up: no freshness check, no modified flag, no window.
    bool CheckFreshness() const { return false; }
    void ClearModified() {}
    void SetModified() {}
    void TakeIdMap(const VARIANT&) {}
    HRESULT BuildTree(IXMLDOMNode* element, const VARIANT& Param, IDOMFXModuleLoader* archive) {
        return ParseFields(element, Param, qv::Variant::Unknown(archive).v);
    }

private:
    ~CDataManager() override = default;
};

}  // namespace

HRESULT CreateDataManager(IUnknown* outer, REFIID riid, void** ppv) { return CDataManager::CreateInstance(outer, riid, ppv); }

}  // namespace ddm
