// What the local alert queue's intake and merge tests share: the device,
// the queue's id, and a page document with a master queue stand-in.
#pragma once
#include <string>

#include "alert_test.h"

namespace alert::test {

inline constexpr char16_t kLaqDevice[] = u"{0E4F3C2A-1B5D-4E6F-8A9B-C0D1E2F3A4B5}";
inline const std::u16string kLaqId = u"LAQ;" + std::u16string(kLaqDevice);

// The page's objects made by the module map, the master queue a stand-in.
inline HRESULT LoadQueuePage(qv::ComPtr<IDOMFXDocument>& doc, const std::string& userArchive, const std::u16string& xml) {
    return LoadResolvedPage(doc, userArchive,
                            u"<Modules>"
                            u"<Module id='Tray' progid='QvDOMFX.FixtureDataSource'/>"
                            u"<Module id='MasterAlertQueue' progid='QvAlert.MasterFixture'/>"
                            u"<Module id='Device' progid='QvDOMFX.FixtureDataSource'/>"
                            u"<Module id='Fragment' progid='ZEZOD.DSOArchiveFragment'/>"
                            u"<Module id='AlertSettings' progid='ZEZOD.DSOAlertSettings'/>"
                            u"<Module id='LocalAlertQueue' progid='ZEZOD.DSOLocalAlertQueue'/>"
                            u"<Module id='Alert' progid='ZEZOD.DSOXMLElement'/>"
                            u"</Modules>",
                            xml);
}
// The installation's transforms and catalogues, as the installation keeps them.
inline std::string InstallationItem(const char* name) { return qv::test::ReadFile(qv::test::SourceDir() + "/ui/QVPAlert/transforms/" + name); }

// The queue's ProcessDeviceXML result.
inline HRESULT DeliverTo(IDOMFXDocument* doc, const std::u16string& text) {
    HRESULT hr = S_OK;
    Call(ObjectById(doc, kLaqId.c_str()).get(), u"ProcessDeviceXML", DISPATCH_METHOD, {Text(text.c_str())}, &hr);
    return hr;
}

}  // namespace alert::test
