// qvlcIccProfile: "RAZAD.ICCProfileAccessor", IICCProfileAccessor over the
// plain ProfileAccessor. Apartment-bound: a page's one thread calls it.
#include <string>

#include "IICCProfileAccessor.h"
#include "ProfileReader.h"
#include "common/Component.h"

namespace {
const qv::ErrorSource kErrors{VIPROGID_ICCProfileAccessorImpl, &IID_IICCProfileAccessor, 1, {}};

using iccprofile::ProfileInfo;

class CICCProfileAccessor final
    : public qv::ComObject<CICCProfileAccessor, qv::DispatchImpl<CICCProfileAccessor, IICCProfileAccessor>> {
public:
    HRESULT put_ProfilePath(BSTR path) override {
        return qv::Guard(kErrors, [&] {
            // A null path is turned away before the accessor is touched, so a profile loaded
            // earlier stays in place.
            if (!path) return E_FAIL;
            // The call gives S_OK whether or not a profile came out of the load. A caller learns
            // that afterwards, from get_isValid or from the E_FAIL of the other getters.
            accessor_.Load(qv::ToUtf8(qv::View(path)));
            return S_OK;
        });
    }
    HRESULT get_cbSize(LONG* size) override {
        if (!size) return E_POINTER;
        *size = accessor_.loaded() ? iccprofile::kRecordSize : 0;
        // With nothing loaded the caller still receives a size of 0 along with E_FAIL, so the
        // output is defined either way.
        return accessor_.loaded() ? S_OK : E_FAIL;
    }
    HRESULT get_mediaID(BSTR* out) override { return Text(out, &ProfileInfo::mediaId); }
    HRESULT get_mediaName(BSTR* out) override { return Text(out, &ProfileInfo::mediaName); }
    HRESULT get_paperCategory(BSTR* out) override { return Text(out, &ProfileInfo::paperCategory); }
    HRESULT get_glossO(BSTR* out) override {
        // UNKNOWN stands for a loaded profile that names no gloss. With no profile loaded, Text
        // answers first with an empty text and E_FAIL, and this lambda never runs.
        return Text(out, [](const ProfileInfo& i) { return i.gloss.empty() ? std::u16string(u"UNKNOWN") : i.gloss; });
    }
    HRESULT get_printQ(BSTR* out) override {
        // The quality goes out as the decimal digits of its number, not as a word.
        return Text(out, [](const ProfileInfo& i) { return qv::ToUtf16(std::to_string(i.printQuality)); });
    }
    HRESULT get_preset(BSTR* out) override { return Text(out, &ProfileInfo::preset); }
    HRESULT get_isQVICC(VARIANT_BOOL* flag) override {
        if (!flag) return E_POINTER;
        *flag = accessor_.loaded() && accessor_.info().isQvIcc ? VARIANT_TRUE : VARIANT_FALSE;
        return accessor_.loaded() ? S_OK : E_FAIL;
    }
    HRESULT get_isValid(VARIANT_BOOL* flag) override {
        if (!flag) return E_POINTER;
        *flag = accessor_.loaded() && accessor_.info().isValid ? VARIANT_TRUE : VARIANT_FALSE;
        // Unlike get_isQVICC, this succeeds with nothing loaded and answers false, so a page can
        // ask it straight after setting a path.
        return S_OK;
    }
    HRESULT get_profileName(BSTR* out) override { return Text(out, &ProfileInfo::profileName); }
    HRESULT put_ColorSpace(BSTR space) override {
        accessor_.SetColorSpace(qv::View(space));
        return S_OK;
    }

private:
    ~CICCProfileAccessor() override = default;
    // The loaded profile's text, else an empty text and E_FAIL.
    template <class Field> HRESULT Text(BSTR* out, Field field) {
        // Field is either a pointer to a ProfileInfo member or a callable taking a ProfileInfo;
        // std::invoke accepts both, which lets plain fields and computed texts share the same null
        // and loaded checks.
        return qv::Guard(kErrors, [&] {
            if (!out) return E_POINTER;
            if (!accessor_.loaded()) {
                qv::ReturnText(u"", out);
                return E_FAIL;
            }
            return qv::ReturnText(std::u16string(std::invoke(field, accessor_.info())), out);
        });
    }
    iccprofile::ProfileAccessor accessor_;
};

// Apartment makes COM bring calls to the thread that owns the object. The class holds no lock
// around accessor_, so a freer threading model would need one.
const qv::ClassEntry kClasses[] = {{QV_CLASS_ICCProfileAccessorImpl, .threading = qv::Threading::Apartment,
                                    .create = &CICCProfileAccessor::CreateInstance,
                                    .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib}};
}  // namespace

QV_MODULE(.name = u"qvlcIccProfile", .classes = kClasses, .appId = &APPID_ICCProfileAccessor,
          .appName = u"ICCProfileAccessor", .typeLib = &LIBID_ICCProfileAccessorLib)
