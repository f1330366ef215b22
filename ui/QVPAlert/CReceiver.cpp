// "ZEZOD.AlertReceiver": the consumer the event manager makes for each of
// the alert client's events. It hands the document, as the argument of the
// tray script's TTMAlertClient.Deliver, to the tray's icon window.
#include "AlertClasses.h"
#include "CommonUse.h"
#include "QVPAlert.h"
#include "UiLog.h"
#include "com/dispatch.h"
#include "common/ComText.h"
#include "common/ScriptletText.h"
#include "ui/ui.h"

namespace alert {
namespace {

constexpr char kDeliver[] = "CReceiver::Deliver";

class CReceiver final : public qv::AggregatableComObject<CReceiver, qv::DispatchImpl<CReceiver, IReceiver>, IPUComBaseClient> {
public:
    // IReceiver::Deliver and IPUComBaseClient::Deliver; exceptionInfo is left alone.
    HRESULT Deliver(BSTR eventInfo, BSTR*) override {
        return qv::ui::Run(kDeliver, [&] { return Hand(eventInfo); });
    }

private:
    ~CReceiver() override = default;

    static HRESULT Hand(BSTR eventInfo) {
        if (DebugDumpsWanted()) WriteDebugDump(u"CReceiver", ";Event", ".txt", eventInfo);
        if (!eventInfo) {
            QV_LOG(1, "%s - Error: eventInfo was NULL", kDeliver);
            return E_INVALIDARG;
        }
        // The platform finds only the user's own windows and checks the
        // peer of the socket the message crosses.
        HWND tray = FindWindowW(u"QVPU:ttmicon", nullptr);
        if (!tray) {
            QV_LOG(1, "%s - Error: unable to find TTM window for SendMessage", kDeliver);
            return E_FAIL;
        }
        const std::u16string script = qv::AlertDeliverScript(qv::View(eventInfo));
        COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), const_cast<char16_t*>(script.c_str())};
        const LRESULT reply = SendMessageW(tray, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        if (reply < 0) {
            QV_LOG(1, "%s - Error: problem with SendMessage %#x", kDeliver, static_cast<unsigned>(reply));
            return E_FAIL;
        }
        // The tray answers 1 for a text it took; 0 is a window that did not.
        if (reply == 0) {
            QV_LOG(1, "%s - Error: the TTM window did not take the event", kDeliver);
            return E_FAIL;
        }
        return S_OK;
    }
};

}  // namespace

HRESULT CreateReceiverClass(IUnknown* outer, REFIID riid, void** ppv) { return CReceiver::CreateInstance(outer, riid, ppv); }

}  // namespace alert
