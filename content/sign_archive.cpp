// qvsignarchive ARCHIVE KEYFILE: writes ARCHIVE.sig, the signature of the
// zip ARCHIVE by the private key in KEYFILE (PEM), as the secured archives
// of the installation's <install>/lib/qvliArchives.so verify it. The build
// signs the installation's configuration archive with it. Exits 0 when
// signed, 1 with a line on standard error when not, 2 for a wrong line.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "IArchives.h"
#include "base/strconv.h"
#include "com/object.h"
#include "com/owners.h"
#include "fs/fs.h"

namespace {

int Fail(const std::string& why, HRESULT hr) {
    std::fprintf(stderr, "qvsignarchive: %s (0x%08X)\n", why.c_str(), static_cast<unsigned>(hr));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || argv[1][0] != '/' || argv[2][0] != '/') {
        std::fprintf(stderr, "usage: qvsignarchive /ARCHIVE.zip /KEY.pem\n");
        return 2;
    }
    // The module's class straight from its file: a build has no registry to find it in.
    const std::string module = qv::fs::InstallFolder() + "/lib/qvliArchives.so";
    void* lib = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return Fail(std::string("no archives module: ") + dlerror(), E_FAIL);
    auto classObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(lib, "DllGetClassObject"));
    if (!classObject) return Fail("the archives module has no class objects", E_FAIL);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return Fail("no apartment", E_FAIL);
    int code = 0;
    {
        qv::ComPtr<IClassFactory> factory;
        qv::ComPtr<ISecuredArchive> archive;
        HRESULT hr = classObject(CLSID_SecuredArchive, IID_IClassFactory, factory.put_void());
        if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_ISecuredArchive, archive.put_void());
        if (SUCCEEDED(hr)) hr = archive->put_archive(qv::Bstr(qv::ToUtf16(argv[1])));
        if (FAILED(hr)) code = Fail("no secured archive", hr);
        else if (FAILED(hr = archive->SignArchive(qv::Bstr(qv::ToUtf16(argv[2])))))
            code = Fail(std::string(argv[1]) + " was not signed", hr);
    }
    CoUninitialize();
    // The module stays loaded: its exit handlers run with the process's.
    return code;
}
