/*
 * Builds the parent service description from the ini file's address, and returns it without an
 * address when the file has none.
 */
#include "FileDiscoveryAgent.h"
#include "DiscoveryLog.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/cpMutex.h"
#include "fs/fs.h"

namespace discovery {

namespace {
constexpr const char* kIniFile = "qvos.ini";
}

CPComPtr<IServiceDescription> FileDiscoveryAgent::GetService() {
    QV_TRACE_SCOPE("FileDiscoveryAgent::GetService");
    CPComPtr<IServiceDescription> service;
    HRESULT hr = qv::CreateByProgId(VIPROGID_ServiceDescription, service);
    if (FAILED(hr) || !service) {
        QV_LOG(1, "FileDiscoveryAgent::GetService -- ERROR -- CreateInstance for Service Description returned %i", hr);
        return nullptr;
    }
    // A missing file, section or key yields the empty default, which leads to the warning branch.
    // A value longer than 499 characters is cut to fit the buffer.
    char location[500] = {};
    GetPrivateProfileStringA("QVOSLocation", "loc", "", location, sizeof location, kIniFile);
    if (location[0]) {
        qv::Bstr address(qv::ToUtf16(location));
        service->put_address(address);
    } else {
        QV_LOG(3, "Warning:  No address found in %s", kIniFile);
    }
    return service;
}

}  // namespace discovery
