// "ZEZOD.DOMFXObjectCollection": a free-standing list of DOMFX objects (what
// GetObjectsByType fills); adding an object leaves its parent and document
// as they are, since the collection is no DOMFX object itself.
#include "Classes.h"
#include "DOMFXObjectList.h"
#include "common/Component.h"

namespace domfx {
namespace {

class CDOMFXObjectCollection final
    : public qv::ComObject<CDOMFXObjectCollection, qv::DispatchImpl<CDOMFXObjectCollection, IDOMFXObjectCollectionDisp>,
                           IDOMFXObjectCollection> {
public:
    // The dual interface is answered as IDispatch only.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IDOMFXObjectCollectionDisp) {
            if (ppv) *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return qv::ComObject<CDOMFXObjectCollection, qv::DispatchImpl<CDOMFXObjectCollection, IDOMFXObjectCollectionDisp>, IDOMFXObjectCollection>::QueryInterface(riid, ppv);
    }
    HRESULT Item(VARIANT Id, BSTR Type, IDOMFXObject** pObject) override { return list_.Item(Id, Type, pObject); }
    HRESULT get_Count(ULONG* n) override { return qv::ReturnValue(list_.Count(), n, E_INVALIDARG); }
    HRESULT Add(VARIANT Item, VARIANT Before, VARIANT_BOOL Replace, IDOMFXObject** pObject) override {
        return list_.Add(Item, Before, Replace, pObject);
    }
    HRESULT Remove(VARIANT ItemId, IDOMFXObject** pObject) override { return list_.Remove(ItemId, pObject); }
    HRESULT RemoveAll() override { return list_.RemoveAll(); }

private:
    ~CDOMFXObjectCollection() override = default;
    ObjectList list_{static_cast<IDOMFXObjectCollection*>(this)};
};

}  // namespace

HRESULT CreateObjectCollectionClass(IUnknown* outer, REFIID riid, void** ppv) {
    return CDOMFXObjectCollection::CreateInstance(outer, riid, ppv);
}

}  // namespace domfx
