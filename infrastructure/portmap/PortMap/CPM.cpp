/*
 * Gives the port map its COM face: the methods forward to one PortMapCore and turn what it throws
 * into an HRESULT. Add, GetMatchingDevices, Remove, Update and Clear run through Call, which
 * writes the method's log lines around the core operation, while BeginPass and EndPass go straight
 * through qv::Guard and log nothing here. The lock named in the log lines is not taken at this
 * level; the core takes its locks inside the operation.
 */
#include "CPM.h"

#include "common/ComGuard.h"

namespace portmap {
namespace {

const qv::ErrorText kTexts[] = {
    {QV_E_PORTMAP_FULL, "the port map holds as many devices as it can; no more can be added"},
};
const qv::ErrorSource kErrors{u"RADIZ.PortMap", &IID_IPortMap, 2, kTexts};

// The log lines of one method, in the order they are written.
struct Lines {
    const char* entry;
    const char* beforeLock;
    const char* afterLock;
    // The one text used as a format itself: it must hold exactly one %s, for the exception's
    // message. The others are printed as plain arguments.
    const char* exception;
    const char* beforeUnlock;
    const char* exit;
};

// Runs one core operation between the method's log lines. The core's
// CPException gives the result: a failure (with the error object set) or
// S_FALSE for a query without match.
template <class Op> HRESULT Call(const Lines& lines, Op&& op) {
    QV_LOG(3, "%s", lines.entry);
    QV_LOG(3, "%s", lines.beforeLock);
    QV_LOG(4, "%s", lines.afterLock);
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        try {
            op();
            return S_OK;
        } catch (const CPException& e) {
            QV_LOG(2, lines.exception, e.what());
            // A query without match arrives here as S_FALSE and is returned as a plain result,
            // with no error object. A failure code is thrown on, so that Guard, outside this try,
            // reports it.
            if (SUCCEEDED(e.code())) return e.code();
            throw;
        }
    });
    // Reached after a failed operation too, since Guard has turned the core's exception into hr by
    // then.
    QV_LOG(4, "%s", lines.beforeUnlock);
    QV_LOG(3, "%s", lines.exit);
    return hr;
}

}  // namespace

HRESULT CPM::Add(IContent* deviceContent) {
    static const Lines k{"Entering CPM::Add()", "Entering CPM::Add(() before Lock().", "CPM::Add(() after Lock().",
                         "CPM::Add(() got exception: %s", "CPM::Add(() before Unlock().",
                         "CPM::Add(() after Unlock(), about to exit."};
    return Call(k, [&] { core_.Add(deviceContent); });
}

HRESULT CPM::GetMatchingDevices(IContent* deviceContent, IIterator** deviceList) {
    static const Lines k{"Entering CPM::GetMatchingDevices()", "Entering CPM::GetMatchingDevices(() before Lock().",
                         "CPM::GetMatchingDevices(() after Lock().", "CPM::GetMatchingDevices(() got exception: %s",
                         "CPM::GetMatchingDevices(() before Unlock().",
                         "CPM::GetMatchingDevices(() after Unlock(), about to exit."};
    return Call(k, [&] { core_.GetMatchingDevices(deviceContent, deviceList); });
}

HRESULT CPM::Remove(IContent* deviceContent) {
    static const Lines k{"Entering CPM::Remove()", "Entering CPM::Remove() before Lock().", "CPM::Remove() after Lock().",
                         "CPM::Remove() got exception: %s", "CPM::Remove() before Unlock().",
                         "CPM::Remove() after Unlock(), about to exit."};
    return Call(k, [&] { core_.Remove(deviceContent); });
}

HRESULT CPM::Update(IContent* deviceContent) {
    static const Lines k{"Entering CPM::Update()", "Entering CPM::Update() before Lock().", "CPM::Update() after Lock().",
                         "CPM::Update() got exception: %s", "CPM::Update() before Unlock().",
                         "CPM::Update() after Unlock(), about to exit."};
    return Call(k, [&] { core_.Update(deviceContent); });
}

HRESULT CPM::Clear() {
    static const Lines k{"Entering CPM::Clear()", "Entering CPM::Clear() before Lock().", "CPM::Clear() after Lock().",
                         "CPM::Clear() got exception: %s", "CPM::Clear() before Unlock().",
                         "CPM::Clear() after Unlock(), about to exit."};
    return Call(k, [&] { core_.scrubAllPorts(); });
}

// Passes are counted in the core, so a BeginPass that succeeded needs its own EndPass; one that
// failed was not counted.
HRESULT CPM::BeginPass() {
    return qv::Guard(kErrors, [&] {
        core_.BeginPass();
        return S_OK;
    });
}

HRESULT CPM::EndPass() {
    return qv::Guard(kErrors, [&] {
        core_.EndPass();
        return S_OK;
    });
}

}  // namespace portmap
