/*
 * Turns a device's three texts and its kind into a byte stream and back, and wraps that state in a
 * COM object that marshals itself by value. The sending side writes its state with WriteDevice;
 * the receiving side gets a fresh object whose UnmarshalInterface fills it through ReadDevice.
 * Writer, reader and DeviceStreamSize depend on one layout, so a change of field order or width
 * has to be made in all three together.
 */
#include "Device.h"

#include <cstring>
#include <vector>

#include "SolutionsEngineLib.h"
#include "com/remote.h"
#include "common/Component.h"

namespace engine {

// The 16 bytes are three text lengths and the kind, four bytes apiece. Model "AB", no name and ID
// "XYZ" give 16 + 2 * (2 + 0 + 3) = 26 bytes.
ULONG DeviceStreamSize(const DeviceState& d) {
    auto n = [](const std::optional<std::u16string>& t) { return t ? static_cast<ULONG>(t->size()) : 0u; };
    return 16 + 2 * (n(d.model) + n(d.name) + n(d.id));
}

namespace {

// A stream can report success after taking only part of the data, so the count is compared too.
// Zero bytes succeed without a call, which covers the possibly null data() of an empty vector.
bool WriteAll(IStream* s, const void* p, ULONG n) {
    if (n == 0) return true;
    ULONG written = 0;
    return SUCCEEDED(s->Write(p, n, &written)) && written == n;
}
bool ReadAll(IStream* s, void* p, ULONG n) {
    if (n == 0) return true;
    ULONG got = 0;
    return SUCCEEDED(s->Read(p, n, &got)) && got == n;
}

bool WriteLong(IStream* s, int32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    return WriteAll(s, b, 4);
}
bool ReadLong(IStream* s, int32_t& v) {
    uint8_t b[4];
    if (!ReadAll(s, b, 4)) return false;
    // The bytes are widened to unsigned before the shift, because a top byte of 0x80 or more
    // shifted by 24 does not fit a signed int.
    v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                             static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
}

// An unset text is written as length 0, just like an empty one. Code units go low byte first:
// 0x20AC is stored as AC 20.
bool WriteText(IStream* s, const std::optional<std::u16string>& t) {
    const int32_t n = t ? static_cast<int32_t>(t->size()) : 0;
    if (!WriteLong(s, n)) return false;
    std::vector<uint8_t> bytes(2 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) bytes[2 * i] = static_cast<uint8_t>((*t)[i]), bytes[2 * i + 1] = static_cast<uint8_t>((*t)[i] >> 8);
    return WriteAll(s, bytes.data(), static_cast<ULONG>(bytes.size()));
}
bool ReadText(IStream* s, std::optional<std::u16string>& t) {
    int32_t n = 0;
    // The length is tested before a buffer is sized from it, so a damaged stream cannot cause a
    // huge allocation.
    if (!ReadLong(s, n) || n > kMaxDeviceText) return false;
    std::u16string text;
    if (n > 0) {
        std::vector<uint8_t> bytes(2 * static_cast<size_t>(n));
        if (!ReadAll(s, bytes.data(), static_cast<ULONG>(bytes.size()))) return false;
        text.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    // Assigned only once the whole text has arrived; a failed read leaves t as it was.
    t = std::move(text);
    return true;
}

}  // namespace

HRESULT WriteDevice(IStream* s, const DeviceState& d) {
    if (!s) return E_POINTER;
    if (!WriteText(s, d.model) || !WriteText(s, d.name) || !WriteText(s, d.id) || !WriteLong(s, d.type))
        return STG_E_MEDIUMFULL;
    return S_OK;
}

HRESULT ReadDevice(IStream* s, DeviceState& d) {
    if (!s) return E_POINTER;
    int32_t type = 0;
    if (!ReadText(s, d.model) || !ReadText(s, d.name) || !ReadText(s, d.id) || !ReadLong(s, type))
        return RPC_E_INVALID_DATA;
    // The kind is stored last, so after a failure d.type still has its earlier value.
    d.type = type;
    return S_OK;
}

namespace {

const qv::ErrorSource kErrors{VIPROGID_Device, &IID_IDevice, 1, {}};

// Apartment-bound: every marshalled reference is a copy, so no two threads share one.
class CDevice final : public qv::AggregatableComObject<CDevice, IMarshal, qv::DispatchImpl<CDevice, IDevice>> {
public:
    explicit CDevice(DeviceState d = {}) : d_(std::move(d)) {}
    HRESULT get_FriendlyName(BSTR* out) override { return Get(d_.name, out); }
    HRESULT put_FriendlyName(BSTR v) override { return Put(d_.name, v); }
    HRESULT get_ID(BSTR* out) override { return Get(d_.id, out); }
    HRESULT put_ID(BSTR v) override { return Put(d_.id, v); }
    HRESULT get_IDType(DeviceIDType* out) override {
        if (!out) return E_POINTER;
        *out = static_cast<DeviceIDType>(d_.type);
        return S_OK;
    }
    HRESULT put_IDType(DeviceIDType v) override { return d_.type = v, S_OK; }
    HRESULT get_DeviceModel(BSTR* out) override { return Get(d_.model, out); }
    HRESULT put_DeviceModel(BSTR v) override { return Put(d_.model, v); }

    // Naming its own class makes COM create a Device on the receiving side and call
    // UnmarshalInterface on it, instead of building a proxy.
    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* cls) override {
        if (!cls) return E_POINTER;
        *cls = CLSID_Device;
        return S_OK;
    }
    // COM may size the stream from this number, so it must not be smaller than what
    // MarshalInterface writes.
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override {
        if (!size) return E_POINTER;
        *size = DeviceStreamSize(d_);
        return S_OK;
    }
    HRESULT MarshalInterface(IStream* s, REFIID, void*, DWORD, void*, DWORD) override { return WriteDevice(s, d_); }
    HRESULT UnmarshalInterface(IStream* s, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT hr = ReadDevice(s, d_);
        return FAILED(hr) ? hr : QueryInterface(riid, out);
    }
    // The stream carries a plain copy and no reference, so there is nothing to release here or to
    // disconnect below.
    HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
    HRESULT DisconnectObject(DWORD) override { return S_OK; }

private:
    ~CDevice() override = default;
    // A text never set gives S_OK with a null string; one set to empty gives an allocated empty
    // string, so a caller can tell them apart until the object is marshalled.
    static HRESULT Get(const std::optional<std::u16string>& t, BSTR* out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!t) return S_OK;
        *out = SysAllocStringLen(t->data(), static_cast<UINT>(t->size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    // The length comes from the BSTR itself, so embedded null characters are kept.
    static HRESULT Put(std::optional<std::u16string>& t, BSTR v) {
        if (!v) return E_POINTER;
        t.emplace(v, SysStringLen(v));
        return S_OK;
    }
    DeviceState d_;
};

}  // namespace

// The temporary keeps its reference until the statement ends, so the object outlives the query,
// which adds the caller's own reference.
HRESULT CreateDevice(const DeviceState& d, REFIID riid, void** out) {
    return qv::Guard(kErrors, [&] { return CDevice::Make<IDevice>(d).get()->QueryInterface(riid, out); });
}

HRESULT CreateDeviceInstance(IUnknown* outer, REFIID riid, void** out) { return CDevice::CreateInstance(outer, riid, out); }

}  // namespace engine
