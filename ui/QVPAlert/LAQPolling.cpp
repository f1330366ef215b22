// The local alert queue's device polling: the poll timer on the queue's
// window, the screen-saver skip, and the worker that reads the device and
// hands the document to the tray.
#include "IPUXDMAccessEx.h"
#include "LocalAlertQueue.h"
#include "PUService.h"
#include "QVPUtils.h"
#include "ZivSvc.h"
#include "common/CPComPtr.h"
#include "common/DeviceNamespaces.h"
#include "common/ScriptletText.h"
#include "common/StaticDeviceData.h"
#include "desk/screensaver.h"

namespace alert {
namespace laq {
namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kRestartPoll = WM_USER + 1;

// The namespace prefixes of every read, written without white space and
// followed by one blank.
const std::u16string& Prefixes() {
    static const std::u16string text = [] {
        static const char16_t* const kMaps[][2] = {
            {u"xdm", u"/schemas/imaging/con/xdm/1.1/"},
            {u"dd", u"/schemas/imaging/con/dictionaries/1.0/"},
            {u"bsi", u"/schemas/imaging/con/bsi/2003/08/21"},
            {u"pwg", u"/schemas/imaging/con/pwg/sm/1.0/"},
            {u"alert", u"/schemas/imaging/con/capabilities/1.1/"},
            {u"alerts", u"/schemas/imaging/con/alerts/2006/01/13/"},
        };
        std::u16string s = u"<Prefixes>";
        for (const auto& m : kMaps)
            s += u"<PrefixMap><Prefix>" + std::u16string(m[0]) + u"</Prefix><URL>" + qv::devicens::kHost + m[1] + u"</URL></PrefixMap>";
        return s + u"</Prefixes> ";
    }();
    return text;
}

// The test switch HKLM "...\Test" "GetData_Alerts": only a REG_DWORD 0 turns reading off.
bool ReadingTurnedOff() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\Test", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, value = 1, size = sizeof value;
    const bool off =
        RegQueryValueExA(key, "GetData_Alerts", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && value == 0;
    RegCloseKey(key);
    return off;
}

// The worker: the device's document by the request's XPath, handed to the
// tray's script object, then the queue's window asked to poll again.
void ReadDevice(GetDataRequest& r) {
    static const char kName[] = "CDSOLocalAlertQueue::LAQGetDataThread";
    qv::ui::Run(kName, [&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const HRESULT result = qv::ui::RunIn(qv::ui::kMapping, kName, [&] {
            HRESULT hr = S_OK;
            QV_LOG(0x2000, "%s - GetData for %S", kName, r.queueId.c_str());
            qv::ComPtr<IPUXDMAccessEx> access;
            if (r.access) r.access->QueryInterface(IID_IPUXDMAccessEx, access.put_void());
            qv::Bstr document;
            if (r.standAlone) {
                document = qv::Bstr(r.standAloneDocument);
                QV_LOG(0x200, "%s - STANDALONE GetData(%S)", kName, r.queueId.c_str());
            } else if (!access) {
                qv::ComPtr<IPUListServices> list;
                hr = qv::CreateByProgId(VIPROGID_PUListServices, list);
                if (hr == S_OK && !list) hr = E_FAIL;
                if (hr == S_OK) hr = list->GetServiceByAddress(qv::Bstr(r.address), r.service.put());
                if (hr == S_OK && !r.service) hr = S_FALSE;
                if (hr == S_OK) hr = qv::CreateByProgId(u"RADIZ.ASIPUXDMAccessEx", access);
                if (hr == S_OK && !access) hr = E_FAIL;
                if (hr == S_OK) r.access = access;
            }
            if (hr == S_OK && !r.standAlone) {
                QV_LOG(0x840, "%s - calling GetData(%S)", kName, r.queueId.c_str());
                qv::Bstr exc;
                hr = access->GetData(r.service.get(), qv::Bstr(r.xdmPath), qv::Bstr(r.xdmPrefixes), exc.put(), document.put());
                QV_LOG(0x840, "%s - GetData(%S) result %#08x for %S", kName, r.queueId.c_str(), static_cast<unsigned>(hr), r.xdmPath.c_str());
            }
            if (hr != S_OK) {
                // The next read takes the address again and makes its objects anew.
                r.access = nullptr;
                r.service = nullptr;
                r.address.clear();
                LogError(kName, hr, kSource, __LINE__);
            } else {
                const bool tray = r.context == u"alertclient";
                const std::u16string script =
                    qv::ScriptCallText(u"TTMAlertClient", tray ? u"DeliverInternal" : u"DeliverXDM", r.queueId, document.view()) + u";";
                qv::ComPtr<IUtilities> utilities;
                if (r.utilities) r.utilities->QueryInterface(IID_IUtilities, utilities.put_void());
                if (!utilities) {
                    hr = qv::CreateByProgId(u"ZEZOD.Utilities", utilities);
                    if (hr == S_OK && !utilities) hr = E_FAIL;
                    if (hr == S_OK) r.utilities = utilities;
                }
                if (hr == S_OK) {
                    hr = utilities->RemoteScriptCall(qv::Bstr(u"QVPU:ttmicon"), qv::Bstr(script), VARIANT_FALSE);
                    if (hr == S_FALSE) hr = S_OK;
                }
                if (hr != S_OK) LogError(kName, hr, kSource, __LINE__);
            }
            return hr;
        });
        if (r.restart && !r.queueGone) PostMessageW(r.restart, kRestartPoll, 0, 0);
        CoUninitialize();
        return result;
    });
}

}  // namespace

bool CDSOLocalAlertQueue::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId) {
    switch (msg) {
    case WM_TIMER:
        result = OnTimer(wParam);
        return true;
    case kRestartPoll:
        SetPollTimer();
        result = 0;
        return true;
    case WM_DESTROY:
        KillTimer(hwnd, kPollTimer);
        break;  // the shared block leaves too
    case ddm::kMsgDataChanged: {
        bool handled = false;
        result = OnDataUpdate(handled);
        if (handled) return true;
        break;
    }
    default:
        break;
    }
    return CDMSharedMemMgr::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
}

HRESULT CDSOLocalAlertQueue::SetPollTimer() {
    static const char kName[] = "CDSOLocalAlertQueue::SetPollTimer";
    // A failure is logged and the timer's callers go on.
    return Run(kName, [&] {
        qv::ui::RunIn(qv::ui::kMapping, kName, [&] {
            // No interval means no polling: the system would take 0 for its shortest period.
            if (pollInterval_ == 0) {
                KillTimer(Window(), kPollTimer);
                QV_LOG(2, "%s - no pollInterval, not polling", kName);
            } else if (!Window() || !::SetTimer(Window(), kPollTimer, pollInterval_, nullptr)) {
                QV_LOG(1, "%s - pollInterval timer failed to set (%u), continuing", kName, static_cast<unsigned>(pollInterval_));
            } else {
                QV_LOG(0x2000, "%s - pollInterval timer set to %u", kName, static_cast<unsigned>(pollInterval_));
            }
        });
    });
}

LRESULT CDSOLocalAlertQueue::OnTimer(WPARAM id) {
    static const char kName[] = "CDSOLocalAlertQueue::OnTimer";
    if (id != kPollTimer) {
        // An unknown timer's call ends without its exit line.
        qv::BoundaryEntry(qv::ui::kBoundary, kName);
        QV_LOG(1, "%s - unknown timer", kName);
        return 0;
    }
    Run(kName, [&] {
        HRESULT hr = S_OK;
        KillTimer(Window(), kPollTimer);
        const bool saver = qv::desk::ScreenSaverActive();
        // A limit of 0 skips nothing.
        if (saver && idleSkipLimit_ != 0 && idleSkipCount_ % idleSkipLimit_ != 0) {
            QV_LOG(0x2000, "%s - skipping MergeXDMData from %s (%u of %u)", kName, qv::ToUtf8(id_.view()).c_str(),
                    static_cast<unsigned>(idleSkipCount_), static_cast<unsigned>(idleSkipLimit_));
            // Skipped ticks keep coming, so the read comes round again.
            SetPollTimer();
        } else {
            hr = LAQGetData(version_ >= 2 ? VARIANT_TRUE : VARIANT_FALSE);
            QV_LOG(0x2000, "%s - MergeXDMData from %s, result %#08x", kName, qv::ToUtf8(id_.view()).c_str(), static_cast<unsigned>(hr));
            if (hr != S_OK) {
                hr = SetPollTimer();
                QV_LOG(0x2000, "%s - LAQGetData failed from %s - setting poll timer, result %#08x", kName,
                        qv::ToUtf8(id_.view()).c_str(), static_cast<unsigned>(hr));
            }
            idleSkipCount_ = 0;
            hr = S_OK;
        }
        if (saver) ++idleSkipCount_;
        return hr;
    });
    return 0;
}

HRESULT CDSOLocalAlertQueue::LAQGetData(VARIANT_BOOL bFull) {
    static const char kName[] = "CDSOLocalAlertQueue::LAQGetData";
    if (ReadingTurnedOff()) {
        QV_LOG(1, "%s - Turning OFF GetData", kName);
        return S_OK;
    }
    return Run(kName, [&] { return GetData(bFull); });
}

HRESULT CDSOLocalAlertQueue::GetData(VARIANT_BOOL full) {
    static const char kName[] = "CDSOLocalAlertQueue::LAQGetData";
    if (getDataThread_.Running()) {
        QV_LOG(2, "%s - LAQGetDataThread probably active (BOOL=%d, CODE=%u, LAQ=%S) ", kName, 1, 259u, Txt(id_));
        return S_OK;
    }
    GetDataRequest& r = getDataThread_.Request();
    if (r.address.empty()) {
        r.context = context_;
        if (const HRESULT hr = DeviceText(u"address", r.address); hr != S_OK) return hr;
        r.queueId = id_.str();
        r.xdmPath = full ? alertsGetDataXPath_ : alertsOnlyXPath_;
        r.xdmPrefixes = Prefixes();
        r.standAloneDocument.clear();
        r.restart = InTray() ? nullptr : Window();
    }
    r.standAlone = qv::ui::LogAdmits(0x200);
    if (r.standAlone) {
        QV_LOG(0x200, "%s - STANDALONE SetupDone", kName);
        if (const HRESULT hr = ReadStandAlone(r); hr != S_OK) return hr;
        QV_LOG(0x200, "%s - STANDALONE SetupDone", kName);
    }
    if (getDataThread_.Start(&ReadDevice)) {
        QV_LOG(1, "%s - async GetData thread for %S", kName, Txt(id_));
    } else {
        QV_LOG(1, "%s - Unable to create thread %S", kName, Txt(id_));
    }
    return S_OK;
}

// An attribute of the device element as text; a value that is not text is E_FAIL.
HRESULT CDSOLocalAlertQueue::DeviceText(const char16_t* attribute, std::u16string& text) {
    static const char kName[] = "CDSOLocalAlertQueue::LAQGetData";
    IDOMFXObject* device = DeviceEntry();
    if (!device) {
        LogError(kName, E_UNEXPECTED, kSource, __LINE__);
        return E_UNEXPECTED;
    }
    qv::Variant value;
    HRESULT hr = device->GetAttribute(qv::Bstr(attribute), 1, value.put());
    if (SUCCEEDED(hr) && value.v.vt != VT_BSTR) hr = E_FAIL;
    if (FAILED(hr)) {
        LogError(kName, hr, kSource, __LINE__);
        return hr;
    }
    text = std::u16string(qv::View(value.v.bstrVal));
    return S_OK;
}

// The device's model from its "serviceuri" (the part after the first "/",
// up to the next; "_" read as a blank) names "plugins\" + model + ".xdm" in
// the installation, read through a copy of the queue's loader rooted there.
HRESULT CDSOLocalAlertQueue::ReadStandAlone(GetDataRequest& r) {
    static const char kName[] = "CDSOLocalAlertQueue::LAQGetData";
    std::u16string uri;
    HRESULT hr = DeviceText(u"serviceuri", uri);
    if (hr != S_OK) return hr;
    // The device's text names the file: only a plain name inside "plugins".
    const std::u16string model = qv::StaticDeviceModel(uri);
    if (model.empty()) {
        QV_LOG(1, "%s - STANDALONE model of %S is not a plain name", kName, Txt(id_));
        LogError(kName, E_INVALIDARG, kSource, __LINE__);
        return E_INVALIDARG;
    }
    r.standAloneDocument.clear();
    qv::ComPtr<IDOMFXModuleLoader> loader;
    if (loader_ && (hr = loader_->Clone(loader.put())) == S_OK && !loader) hr = E_POINTER;
    if (!loader_) hr = E_UNEXPECTED;
    const std::u16string root = u"QVPUFILE:///" + installFolder_;
    if (hr == S_OK) hr = loader->put_RootPath(qv::Bstr(root));
    qv::Bstr data;
    if (hr == S_OK) hr = loader->GetItem(qv::Bstr(root + u"plugins\\" + model + u".xdm"), 5, data.put());
    if (hr != S_OK) {
        LogError(kName, hr, kSource, __LINE__);
        return hr;
    }
    r.standAloneDocument = data.str();
    return S_OK;
}

HRESULT CDSOLocalAlertQueue::SetAttribute(BSTR Attribute, VARIANT newVal) {
    static const char kName[] = "CDSOLocalAlertQueue::SetAttribute";
    return Run(kName, [&] {
        HRESULT hr = S_OK;
        hr = AlertDataSource::SetAttribute(Attribute, newVal);
        if (hr != S_OK) {
            LogError(kName, hr, kSource, __LINE__);
        } else if (newVal.vt == VT_BSTR && qv::EqualsNoCaseAscii(qv::View(Attribute), u"pollInterval") && context_ == u"toolbox") {
            uint64_t v = 0;
            for (char16_t c : qv::View(newVal.bstrVal)) {
                if (c < u'0' || c > u'9' || v > 0xffffffffu) break;
                v = v * 10 + (c - u'0');
            }
            pollInterval_ = v > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(v);
            SetPollTimer();
        }
        return hr;
    });
}

}  // namespace laq
}  // namespace alert
