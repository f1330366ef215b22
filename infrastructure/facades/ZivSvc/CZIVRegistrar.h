// "RADIZ.ZIVRegistrar": named values in categories that scripts keep across
// runs, as one category list document in the secured archive
// "ZIVRegistrar" of the per-user product folder. Each change takes the
// archive's lock, reads the stored list afresh, changes it and saves it,
// so registrars in several processes lose none of each other's changes;
// queries read the copy of the last load. Apartment-threaded, no lock of
// its own.
#pragma once
#include <string>
#include "IZivArchives.h"
#include "TicketInterfaces.h"
#include "ZivSvc.h"
#include "common/Logging.h"

namespace zivsvc {

class CZIVRegistrar final : public qv::AggregatableComObject<CZIVRegistrar, qv::DispatchImpl<CZIVRegistrar, IASIRegistrar>> {
public:
    // Fails when the archive cannot be opened, or holds a list that cannot
    // be read (a changed archive is refused and left as it is).
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    CZIVRegistrar(qv::ComPtr<ISecureArchiveManager> archive, qv::ComPtr<IXMLSimpleAccessor> doc, std::u16string path,
                  qv::ObjectLog log);
    QV_DECL_IASIRegistrar

private:
    ~CZIVRegistrar() override;
    HRESULT DoRegister(std::u16string_view category, std::u16string_view name, std::u16string_view value);
    HRESULT DoUnregister(std::u16string_view category, std::u16string_view name);
    HRESULT DoQuery(std::u16string_view category, std::u16string_view name, std::u16string& answer);
    template <class F> HRESULT Change(F&& apply);

    qv::ComPtr<ISecureArchiveManager> archive_;
    qv::ComPtr<IXMLSimpleAccessor> doc_;
    std::u16string path_;
    qv::ObjectLog log_;
};

}  // namespace zivsvc
