#include "TransportDescriptor.h"
#include "common/ComGuard.h"
#include "common/Logging.h"

namespace transdesc {

namespace {
void Require(bool ok, const char* what) {
    if (!ok) qv::Fail(TD_E_NULLPARAMETER, what);
}

// A text member as a getter hands it out, saying when it is empty.
const std::u16string& Got(const std::u16string& value, const char* emptyLine) {
    if (value.empty()) QV_LOG(2, "%s", emptyLine);
    return value;
}
}  // namespace

TransportDescriptor::TransportDescriptor() { QV_LOG(1, "TD::TransportDescriptor constructing one"); }
TransportDescriptor::~TransportDescriptor() { QV_LOG(1, "TD::~TransportDescriptor destroying one"); }

void TransportDescriptor::Set(std::u16string_view address, std::u16string_view protocol, SERVTYPE servType,
                              DATAMETHOD dataMethod) {
    mAddress = address;
    mProtocol = protocol;
    mServType = servType;
    mDataMethod = dataMethod;
    QV_LOG(4, "TD::set, just assigned mAddress, mServType and mDataMethod");
    Require(!mAddress.empty(), "NULL PARAMETER: mAddress");
}

void TransportDescriptor::SetSession(std::u16string_view session) {
    mSession = session;
    Require(!mSession.empty(), "NULL PARAMETER: mSession");
}

void TransportDescriptor::SetSessionID(std::u16string_view sessionId) {
    Require(!sessionId.empty(), "NULL PARAMETER: mSessionID");
    mSessionID = sessionId;
}

void TransportDescriptor::SetJobURI(std::u16string_view jobUri) {
    mJobURI = jobUri;
    Require(!mJobURI.empty(), "NULL PARAMETER: mJobURI");
}

const std::u16string& TransportDescriptor::Address() const { return Got(mAddress, "TD::GetAddress, mAddress is NULL or empty"); }
const std::u16string& TransportDescriptor::Protocol() const { return Got(mProtocol, "TD::GetProtocol, mProtocol is NULL or empty"); }
SERVTYPE TransportDescriptor::Serv() const {
    if (mServType == SERV_NOT_SET) QV_LOG(2, "TD::GetServ, mServType is SERV_NOT_SET");
    return mServType;
}
DATAMETHOD TransportDescriptor::Meth() const {
    if (mDataMethod == METH_NOT_SET) QV_LOG(2, "TD::GetMeth, mDataMethod is METH_NOT_SET");
    return mDataMethod;
}
const std::u16string& TransportDescriptor::Session() const { return Got(mSession, "TD::GetSession, mSession is NULL or empty"); }
const std::u16string& TransportDescriptor::SessionID() const { return Got(mSessionID, "TD::GetSessionID, mSessionID is NULL or empty"); }
const std::u16string& TransportDescriptor::JobURI() const { return Got(mJobURI, "TD::GetJobURI, mJobURI is NULL or empty"); }

std::u16string_view ServText(SERVTYPE s) {
    switch (s) {
    case ISINK: return u"ISink";
    case ISOURCE: return u"ISource";
    case SIMPLE_IN: return u"Simple_In";
    case SIMPLE_OUT: return u"Simple_Out";
    case SERV_NOT_SET: return u"Serv_not_set";
    }
    return {};
}

std::u16string_view MethText(DATAMETHOD m) {
    switch (m) {
    case PULL: return u"Pull";
    case PUSH: return u"Push";
    case API_PULL: return u"Api_Pull";
    case API_PUSH: return u"Api_Push";
    case METH_NOT_SET: return u"Meth_not_set";
    }
    return {};
}

std::u16string TransportDescriptor::Contents(std::u16string_view message) const {
    std::u16string text(message);
    text += u"\nContents of TransportDescriptor are now: \n";
    text += u"\nmAddress: " + mAddress;
    text += u"\nmProtocol: " + mProtocol;
    text += u"\nmServType: ";
    text += ServText(mServType);
    text += u"\nmDataMethod: ";
    text += MethText(mDataMethod);
    return text;
}

void TransportDescriptor::Display(std::u16string_view message) const {
    QV_LOG(4, "TD::display, Displaying");
    if (LogAdmits(4)) {
        std::u16string text = Contents(message);
        LogMessage(4, "%S", text.c_str());
    }
}

}  // namespace transdesc
