// ITypeInfo over a member table: attributes, function descriptions, names.
// One object per table, kept for the life of the process.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>
#include "com/dispatch.h"
#include "com/object.h"

namespace qv::disp {
namespace {

// GetDocumentation's answer: the name alone, no help.
HRESULT Documentation(const char16_t* text, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) {
    // Each output is optional, so a caller may pass null for what it does not want.
    if (name) *name = SysAllocString(text);
    if (doc) *doc = nullptr;
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    return S_OK;
}

// A new TYPEATTR for guid of the given kind, freed with std::free; null without memory.
TYPEATTR* NewTypeAttr(const GUID& guid, TYPEKIND kind, WORD implTypes) {
    // calloc leaves the fields not set below at zero, so a caller has to fill in cFuncs and
    // cbSizeVft if it has any. The block must go back through std::free, as both ReleaseTypeAttr
    // methods do.
    auto* a = static_cast<TYPEATTR*>(std::calloc(1, sizeof(TYPEATTR)));
    if (!a) return nullptr;
    a->guid = guid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->typekind = kind;
    a->cImplTypes = implTypes;
    a->cbAlignment = alignof(void*);
    a->wMajorVerNum = 1;
    return a;
}

// Presents one InterfaceDesc as a dispatch interface. flat_ fixes the numbering that GetFuncDesc
// uses, while GetNames and GetDocumentation go by member id. The object keeps a reference to the
// description and pointers into its member lists, so these must outlive it and must not be changed
// or moved.
class TypeInfo final : public ComObject<TypeInfo, ITypeInfo> {
public:
    explicit TypeInfo(const InterfaceDesc& d) : desc_(d) {
        // Base members first, as a derived interface lists them.
        std::vector<const InterfaceDesc*> chain;
        // Inserting at the front turns the walk from derived to base around: for C based on B
        // based on A, the chain ends up as A, B, C.
        for (const InterfaceDesc* p = &d; p; p = p->base()) chain.insert(chain.begin(), p);
        for (const InterfaceDesc* p : chain)
            for (const Member& m : p->members) flat_.push_back(&m);
    }

    HRESULT GetTypeAttr(TYPEATTR** out) override {
        if (!out) return E_INVALIDARG;
        TYPEATTR* a = NewTypeAttr(desc_.iid, TKIND_DISPATCH, 1);
        if (!a) return E_OUTOFMEMORY;
        a->cFuncs = static_cast<WORD>(flat_.size());
        // Seven slots are those of IDispatch itself: three from IUnknown and four of its own. The
        // members in flat_ do not add to this size.
        a->cbSizeVft = 7 * sizeof(void*);
        *out = a;
        return S_OK;
    }
    void ReleaseTypeAttr(TYPEATTR* a) override { std::free(a); }

    // A trailing parameter marked as return value is taken off the parameter list and reported as
    // the function's result type. With three parameters, the last one so marked, cParams is 2 and
    // elemdescFunc carries the type of the third. The result is one allocation and must be given
    // back to ReleaseFuncDesc, which also frees the default values.
    HRESULT GetFuncDesc(UINT index, FUNCDESC** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (index >= flat_.size()) return TYPE_E_ELEMENTNOTFOUND;
        const Member& m = *flat_[index];
        size_t n = m.params.size();
        // Testing n first keeps back() from being called on an empty list.
        bool hasRet = n && (m.params.back().flags & PARAMFLAG_FRETVAL);
        size_t shown = hasRet ? n - 1 : n;
        // One block: the description, its parameters, then their default values.
        size_t size = sizeof(FUNCDESC) + shown * sizeof(ELEMDESC) + shown * sizeof(VARIANT);
        // Zeroed memory matters here: fields that are not set below read as 0 or null, among them
        // the default pointer of a parameter without a default.
        auto* block = static_cast<char*>(std::calloc(1, size));
        if (!block) return E_OUTOFMEMORY;
        auto* fd = reinterpret_cast<FUNCDESC*>(block);
        auto* elems = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
        auto* defs = reinterpret_cast<VARIANT*>(block + sizeof(FUNCDESC) + shown * sizeof(ELEMDESC));
        fd->memid = m.id;
        fd->funckind = FUNC_DISPATCH;
        fd->invkind = static_cast<INVOKEKIND>(m.kind);
        fd->callconv = CC_STDCALL;
        fd->cParams = static_cast<SHORT>(shown);
        // Converts a slot number to a byte offset: slot 7 with 8-byte pointers gives 56. A
        // negative index is reported as offset 0.
        fd->oVft = static_cast<SHORT>(m.vtblIndex < 0 ? 0 : m.vtblIndex * static_cast<SHORT>(sizeof(void*)));
        fd->lprgelemdescParam = shown ? elems : nullptr;
        fd->elemdescFunc.tdesc.vt = hasRet ? m.params.back().vt : static_cast<VARTYPE>(VT_VOID);
        fd->elemdescFunc.paramdesc.wParamFlags = hasRet ? m.params.back().flags : 0;
        SHORT opt = 0;
        for (size_t i = 0; i < shown; ++i) {
            const Param& p = m.params[i];
            // An out parameter is passed by address, so its type gains VT_BYREF: a VT_I4 output
            // shows as VT_I4 | VT_BYREF.
            elems[i].tdesc.vt = (p.flags & PARAMFLAG_FOUT) ? static_cast<VARTYPE>(p.vt | VT_BYREF) : p.vt;
            elems[i].paramdesc.wParamFlags = p.flags;
            if (p.flags & PARAMFLAG_FOPT) ++opt;
            // Done for each parameter, with or without a default, because ReleaseFuncDesc clears
            // the whole array.
            VariantInit(&defs[i]);
            if (p.defaultValue) {
                VARIANT text;
                text.vt = VT_BSTR;
                text.bstrVal = SysAllocString(p.defaultValue);
                // Defaults are stored as text and converted to the parameter's type, so "5" for a
                // VT_I4 parameter becomes the integer 5. For a VT_VARIANT parameter, or when the
                // conversion fails, the text itself is kept as the default.
                if (p.vt == VT_VARIANT || FAILED(VariantChangeType(&defs[i], &text, 0, p.vt))) VariantCopy(&defs[i], &text);
                VariantClear(&text);
                // Points into the same block, so it is valid only until ReleaseFuncDesc.
                elems[i].paramdesc.pparamdescexDefault = &defs[i];
            }
        }
        fd->cParamsOpt = opt;
        *out = fd;
        return S_OK;
    }
    void ReleaseFuncDesc(FUNCDESC* fd) override {
        if (!fd) return;
        auto* block = reinterpret_cast<char*>(fd);
        // Finds the default values again from cParams with the layout GetFuncDesc used. A change
        // to that layout must be made in both places, and a caller must not alter cParams.
        auto* defs = reinterpret_cast<VARIANT*>(block + sizeof(FUNCDESC) + fd->cParams * sizeof(ELEMDESC));
        for (SHORT i = 0; i < fd->cParams; ++i) VariantClear(&defs[i]);
        std::free(block);
    }

    // Fills in the member's name, then its parameter names in order, up to maxNames. For a method
    // with three parameters and maxNames of 2, the caller gets the method name and the first
    // parameter, and count is 2.
    HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        const Member* m = byId(memid);
        if (!m) return TYPE_E_ELEMENTNOTFOUND;
        if (maxNames == 0) return S_OK;
        names[(*count)++] = SysAllocString(m->name);
        for (const Param& p : m->params) {
            // Stops at the return value because GetFuncDesc does not list it as a parameter
            // either.
            if (*count >= maxNames || (p.flags & PARAMFLAG_FRETVAL)) break;
            // A nameless parameter still takes a place, so that later names stay lined up with
            // their parameters.
            names[(*count)++] = SysAllocString(p.name ? p.name : u"");
        }
        return S_OK;
    }

    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        // The qualifier is needed: inside the class the plain name would find this method and not
        // the namespace function.
        return disp::GetIDsOfNames(desc_, names, count, ids);
    }

    HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
        if (!instance) return E_INVALIDARG;
        return disp::Invoke(desc_, instance, memid, flags, params, result, excep, argErr);
    }

    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
        const char16_t* text = nullptr;
        if (memid == MEMBERID_NIL) {
            text = desc_.name;
        } else {
            const Member* m = byId(memid);
            if (!m) return TYPE_E_ELEMENTNOTFOUND;
            text = m->name;
        }
        return Documentation(text, name, doc, helpContext, helpFile);
    }

    // The base interface is the only implemented type, and its handle is 0. GetRefTypeInfo accepts
    // just that handle and turns it into the base's own type info.
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
        if (!ref) return E_INVALIDARG;
        if (index != 0 || !desc_.base()) return TYPE_E_ELEMENTNOTFOUND;
        *ref = 0;
        return S_OK;
    }
    HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
        if (!flags) return E_INVALIDARG;
        *flags = 0;
        return index == 0 && desc_.base() ? S_OK : TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (ref != 0 || !desc_.base()) return TYPE_E_ELEMENTNOTFOUND;
        // Goes through the cache, so asking for the same base again yields the same object with
        // one more reference.
        return disp::GetTypeInfo(*desc_.base(), out);
    }

private:
    // Linear search in base-first order: if a derived interface reuses an id, the base member is
    // the one found.
    const Member* byId(MEMBERID id) const {
        for (const Member* m : flat_)
            if (m->id == id) return m;
        return nullptr;
    }

    const InterfaceDesc& desc_;
    std::vector<const Member*> flat_;

private:
    ~TypeInfo() override = default;
};

// A class: no members of its own, only the interfaces it implements and raises.
class ClassTypeInfo final : public ComObject<ClassTypeInfo, ITypeInfo> {
public:
    explicit ClassTypeInfo(const ClassDesc& d) : desc_(d) {}

    HRESULT GetTypeAttr(TYPEATTR** out) override {
        if (!out) return E_INVALIDARG;
        TYPEATTR* a = NewTypeAttr(desc_.clsid, TKIND_COCLASS, static_cast<WORD>(desc_.types.size()));
        if (!a) return E_OUTOFMEMORY;
        *out = a;
        return S_OK;
    }
    void ReleaseTypeAttr(TYPEATTR* a) override { std::free(a); }
    HRESULT GetFuncDesc(UINT, FUNCDESC** out) override {
        if (out) *out = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    void ReleaseFuncDesc(FUNCDESC*) override {}
    HRESULT GetNames(MEMBERID, BSTR*, UINT, UINT* count) override {
        if (count) *count = 0;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetIDsOfNames(LPOLESTR*, UINT count, MEMBERID* ids) override {
        // Marks each id as unknown, so a caller that looks at the array and not at the result
        // finds no stale values.
        for (UINT i = 0; ids && i < count; ++i) ids[i] = MEMBERID_NIL;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
        if (memid != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
        return Documentation(desc_.name, name, doc, helpContext, helpFile);
    }
    // The handle is simply the index into desc_.types, which GetRefTypeInfo uses directly after
    // its own range check.
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
        if (!ref) return E_INVALIDARG;
        if (index >= desc_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *ref = index;
        return S_OK;
    }
    HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
        if (!flags) return E_INVALIDARG;
        *flags = 0;
        if (index >= desc_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *flags = desc_.types[index].flags;
        return S_OK;
    }
    HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (ref >= desc_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        return disp::GetTypeInfo(desc_.types[ref].type(), out);
    }

private:
    ~ClassTypeInfo() override = default;
    const ClassDesc& desc_;
};

// One object per description, kept for the life of the process.
template <class Info, class Desc> HRESULT Cached(const Desc& desc, ITypeInfo** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // Statics of a template exist once per instantiation, so interfaces and classes have separate
    // maps and locks. The lock is held while Info is constructed, so a constructor must not ask
    // for another type info of the same kind.
    static std::mutex m;
    // Allocated and not deleted, so no destructor tears the map down at exit while other code may
    // still ask for type info.
    static auto* cache = new std::map<const Desc*, ITypeInfo*>;
    std::lock_guard<std::mutex> l(m);
    // The key is the description's address, not its contents, so a description must stay in place
    // for the whole process. A first lookup inserts null; if the allocation then fails, the null
    // remains and the next call tries again.
    ITypeInfo*& ti = (*cache)[&desc];
    if (!ti) {
        auto* obj = new (std::nothrow) Info(desc);
        if (!obj) return E_OUTOFMEMORY;
        obj->AddRef();  // the cache's reference
        ti = obj;
    }
    // This reference belongs to the caller. Releasing it leaves the cache's own, so the object
    // stays alive.
    ti->AddRef();
    *out = ti;
    return S_OK;
}

}  // namespace

HRESULT GetTypeInfo(const InterfaceDesc& desc, ITypeInfo** out) { return Cached<TypeInfo>(desc, out); }

HRESULT GetClassTypeInfo(const ClassDesc& desc, ITypeInfo** out) { return Cached<ClassTypeInfo>(desc, out); }

}  // namespace qv::disp
