// JobHandler: what every workflow job handler shares. It keeps the init
// string's properties, gets the description of its service address from the
// process-wide synthesizer's description factory, and answers
// RetrieveJobEvents with the SupportedEvents document built from the events
// and alerts the description declares for its service. Job control, Start
// and Stop belong to the concrete handler.
#pragma once
#include <string>
#include "LoadableModule.h"
#include "TicketInterfaces.h"
#include "WFService.h"
#include "com/object.h"

class JobHandler : public LoadableModule {
public:
    // The document before Init has filled it.
    static constexpr char16_t kEmptySupportedEvents[] =
        u"<?xml version='1.0' encoding='UTF-8'?><SupportedEvents><Events/><Alerts/></SupportedEvents>";

    JobHandler();
    ~JobHandler() override;

    // The properties, the description and the SupportedEvents document:
    // S_OK, or E_FAIL with the cause in the log.
    HRESULT Init(BSTR initString);
    // The whole SupportedEvents document; the accessor's result unchanged.
    HRESULT RetrieveJobEvents(BSTR* jobEvents);

protected:
    virtual HRESULT FinalConstruct() { return S_OK; }
    virtual void FinalRelease() { description = nullptr; }

    qv::ComPtr<IXMLSimpleAccessor> spareAccessor;
    qv::ComPtr<IXMLSimpleAccessor> supportedEvents;
    // The service's description, null until Init has got it.
    qv::ComPtr<IUnknown> description;

private:
    // Puts the service's section (the element with all its children) in the
    // place of the document's own; false when it is there and cannot be put.
    bool Include(IXDMAccess* xdm, const std::u16string& id, const char16_t* section, const char* none);
};
