/*
 * Parses the built-in component list into records through an XML accessor whose methods are called
 * by name. Init loads the whole document into one accessor and asks for each Component by
 * position; loadMap loads that piece of markup into an accessor of its own, so the first keeps its
 * document while the loop goes on. Finished records collect in records_, from which GetProgIDs
 * builds the main routine's list, so Init has to run first.
 */
#include "ComponentHouseData.h"
#include "TicketInterfaces.h"

#include "com/object.h"
#include "common/CallByName.h"
#include "common/ComGuard.h"
#include "common/PlatformServices.h"
#include "base/strconv.h"

namespace componenthouse {

// Init and loadMap find these elements by path, so a renamed element has to change there too. The
// order here is the order in which the main routine loads the classes.
const char16_t kBuiltInComponents[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><CHConfiguration><ComponentList>"
    u"<Component><FriendlyName>PrintersFolder</FriendlyName><ProgID>RADIZ.PrintersFolder.1</ProgID>"
    u"<InitString>What's happening?</InitString><Lifetime>AlwaysLoaded</Lifetime></Component>"
    u"<Component><FriendlyName>EventManager</FriendlyName><ProgID>RADIZ.EventManagerEx.1</ProgID>"
    u"<InitString>EventManagerEx</InitString><Lifetime>AlwaysLoaded</Lifetime></Component>"
    u"<Component><FriendlyName>WFSynthesizer</FriendlyName><ProgID>RADIZ.WFSynthesizer.1</ProgID>"
    u"<InitString></InitString><Lifetime>AlwaysLoaded</Lifetime></Component>"
    u"<Component><FriendlyName>Listener</FriendlyName><ProgID>RADIZ.Listener.1</ProgID>"
    u"<InitString>Listener</InitString><Lifetime>AlwaysLoaded</Lifetime></Component>"
    u"<Component><FriendlyName>ComponentHouseController</FriendlyName><ProgID>RADIZ.CHController.1</ProgID>"
    u"<InitString>What's happening?</InitString><Lifetime>AlwaysLoaded</Lifetime></Component>"
    u"</ComponentList></CHConfiguration>";

namespace {

// The accessor by name: its methods LoadXML(BSTR) and XMLGet(BSTR, ULONG, BSTR*).
class Accessor {
public:
    bool Create() {
        return SUCCEEDED(qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, d_));
    }
    HRESULT LoadXML(const std::u16string& xml) { return qv::CallByName(d_.get(), u"LoadXML", qv::Args().Text(xml)); }
    // Writes to out only on S_OK with a string result; otherwise out keeps what it held, so
    // callers pass a fresh string for each lookup.
    HRESULT XMLGet(const std::u16string& path, ULONG options, std::u16string* out) {
        qv::Variant r;
        HRESULT hr = qv::CallByName(d_.get(), u"XMLGet", qv::Args().Text(path).Number(options), DISPATCH_METHOD, r.put());
        // SysStringLen gives 0 for a null BSTR, so null becomes an empty string, and an embedded
        // null character does not cut the text short.
        if (hr == S_OK && r.v.vt == VT_BSTR) *out = std::u16string(r.v.bstrVal ? r.v.bstrVal : u"", SysStringLen(r.v.bstrVal));
        return hr;
    }

private:
    qv::ComPtr<IDispatch> d_;
};

std::string Narrow(const std::u16string& s) { return qv::ToUtf8(s); }

}  // namespace

bool ComponentHouseData::Init(const std::string& configPath) {
    QV_LOG(3, "Entering CComponentHouseData::Init(), configXMLFilePath: %s", configPath.c_str());
    Accessor acc;
    if (!acc.Create()) {
        QV_LOG(2, "CComponentHouseData::Init(), FAILED to create XMLSimpleAccessor!");
        return false;
    }
    QV_LOG(3, "Entering CComponentHouseData::Init(), CPconfigXMLFilePath: %s", configPath.c_str());
    if (FAILED(acc.LoadXML(kBuiltInComponents))) {
        QV_LOG(2, "CComponentHouseData::Init(), FAILED to LoadXML from config file!");
        return false;
    }
    std::u16string list;
    // Only the result code counts here: without a ComponentList, Init fails before the loop.
    if (acc.XMLGet(u"./ComponentList", 8, &list) != S_OK) {
        QV_LOG(2, "CComponentHouseData::Init(), GetXML FAILED for ComponentList element!");
        return false;
    }
    // Positions start at 1. With the five built-in components, i = 1 to 5 each add a record, the
    // lookup at i = 6 no longer gives S_OK, and Init returns true. The same result at i = 1 means
    // an empty list and counts as failure.
    for (int i = 1;; ++i) {
        std::u16string path = u"./ComponentList/Component[" + qv::ToUtf16(std::to_string(i)) + u"]";
        QV_LOG(4, "CComponentHouseData::Init(), getIndex is now: %d", i);
        QV_LOG(4, "CComponentHouseData::Init(), CPComponentPath: %s", Narrow(path).c_str());
        std::u16string markup;
        HRESULT hr = acc.XMLGet(path, 8, &markup);
        QV_LOG(4, "CComponentHouseData::Init(), CPComponentResult: %s", Narrow(markup).c_str());
        if (hr != S_OK) {
            if (i == 1) {
                QV_LOG(4, "CComponentHouseData::Init(), found no Component elements.");
                return false;
            }
            return true;
        }
        if (!loadMap(markup)) return false;
    }
}

bool ComponentHouseData::loadMap(const std::u16string& componentXml) {
    QV_LOG(3, "CComponentHouseData::loadMap, compNodeXML: %s", Narrow(componentXml).c_str());
    Accessor acc;
    if (!acc.Create()) {
        QV_LOG(2, "CComponentHouseData::loadMap(), FAILED to create XMLSimpleAccessor!");
        return false;
    }
    if (FAILED(acc.LoadXML(componentXml))) {
        QV_LOG(2, "CComponentHouseData::loadMap(), FAILED to LoadXML!");
        return false;
    }
    struct Field {
        const char16_t* path;
        const char* logged;
        const char* missing;
        bool mayBeEmpty;
        std::string* into;
    };
    // The table below points into this record, which joins records_ only after the loop: a
    // component with a missing field leaves records_ as it was.
    auto rec = std::make_unique<ComponentRecord>();
    const Field fields[] = {
        {u"./FriendlyName", "CComponentHouseData::loadMap, CPFriendlyNameResult: %s", "CComponentHouseData::loadMap(), FAILED to get FriendlyName!", false, &rec->friendlyName},
        {u"./ProgID", "CComponentHouseData::loadMap, CPProgIDResult: %s", "CComponentHouseData::loadMap(), FAILED to get ProgID!", false, &rec->progId},
        {u"./InitString", "CComponentHouseData::loadMap, CPInitStringResult: %s", "CComponentHouseData::loadMap(), FAILED to get InitString!", true, &rec->initString},
        {u"./Lifetime", "CComponentHouseData::loadMap, CPLifeTimeResult: %s", "CComponentHouseData::loadMap(), FAILED to get LifeTime!", false, &rec->lifetime},
    };
    for (const Field& f : fields) {
        std::u16string v;
        HRESULT hr = acc.XMLGet(f.path, 0, &v);
        if (hr != S_OK || (v.empty() && !f.mayBeEmpty)) {
            QV_LOG(2, "%s", f.missing);
            return false;
        }
        *f.into = Narrow(v);
        // The table's text is itself the format string, so each entry needs exactly one %s.
        QV_LOG(3, f.logged, f.into->c_str());
    }
    records_.push_back(std::move(rec));
    return true;
}

std::string ComponentHouseData::GetProgIDs() const {
    std::string out;
    // The main routine cuts at each semicolon and ignores what follows the last one, so the final
    // ProgID needs its semicolon too.
    for (const auto& r : records_) out += r->progId + ";";
    QV_LOG(3, "CComponentHouseData::GetProgIDs, result string: %s", out.c_str());
    return out;
}

}  // namespace componenthouse
