// QvValueFixture: a text that travels by value (copies, length, UTF-16),
// registered on the by-value allow-list, and a stray that claims to travel
// the same way under a class registered without it.
#include <cstring>
#include "com/dispatch.h"
#include "com/module.h"
#include "com/remote.h"
#include "remote_itf.h"

namespace {

// One class body serves two CLSIDs: the template argument is a pointer to the class id, so each
// instantiation reports its own class in GetUnmarshalClass. MarshalInterface writes a count and
// the text to the stream, and UnmarshalInterface fills another object of the class from those
// bytes, so a copy shares no state with its source.
template <const CLSID* Cls> class Value final : public qv::ComObject<Value<Cls>, IMarshal, qv::DispatchImpl<Value<Cls>, IRemoteValue>> {
public:
    HRESULT get_Text(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
        return S_OK;
    }
    HRESULT put_Text(BSTR t) override {
        // A null BSTR stands for empty text. The length comes from the BSTR and not from a
        // terminator, so embedded zeros are kept.
        text_.assign(t ? t : u"", t ? SysStringLen(t) : 0);
        return S_OK;
    }
    HRESULT get_Copies(LONG* n) override {
        if (!n) return E_POINTER;
        *n = copies_;
        return S_OK;
    }

    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* cls) override {
        if (!cls) return E_POINTER;
        *cls = *Cls;
        return S_OK;
    }
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override {
        // Eight bytes of header plus two per UTF-16 unit, so "abc" needs 8 + 6 = 14. Keep this in
        // step with what MarshalInterface writes.
        if (!size) return E_POINTER;
        *size = static_cast<DWORD>(8 + 2 * text_.size());
        return S_OK;
    }
    HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
        // The count is raised only in the packet, and the source keeps its own. An object at 0
        // sends 1, and that copy sends 2 when it travels on.
        uint32_t head[2] = {static_cast<uint32_t>(copies_ + 1), static_cast<uint32_t>(text_.size())};
        HRESULT hr = stm->Write(head, sizeof head, nullptr);
        return FAILED(hr) ? hr : stm->Write(text_.data(), static_cast<ULONG>(2 * text_.size()), nullptr);
    }
    HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
        uint32_t head[2];
        ULONG got = 0;
        // The length is checked before resize, so a bad header cannot ask for a huge buffer. A
        // read can succeed and still be short, hence the test of got.
        if (FAILED(stm->Read(head, sizeof head, &got)) || got != sizeof head || head[1] > 4096) return RPC_E_INVALID_DATA;
        text_.resize(head[1]);
        if (FAILED(stm->Read(text_.data(), 2 * head[1], &got)) || got != 2 * head[1]) return RPC_E_INVALID_DATA;
        copies_ = static_cast<LONG>(head[0]);
        return this->QueryInterface(riid, ppv);
    }
    // The packet holds plain bytes and no references, so there is nothing to give back.
    HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
    HRESULT DisconnectObject(DWORD) override { return S_OK; }

private:
    ~Value() override = default;
    std::u16string text_;
    LONG copies_ = 0;
};

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_QvRemoteValue, .progId = PROGID_QvRemoteValue, .viProgId = nullptr, .description = u"Remote value",
     .threading = qv::Threading::Both, .create = &Value<&CLSID_QvRemoteValue>::CreateInstance, .flags = qv::kByValue},
    {.clsid = &CLSID_QvRemoteStray, .progId = PROGID_QvRemoteStray, .viProgId = nullptr, .description = u"Remote stray",
     .threading = qv::Threading::Both, .create = &Value<&CLSID_QvRemoteStray>::CreateInstance},
};
}  // namespace

QV_MODULE(.name = u"QvValueFixture", .classes = kClasses)
