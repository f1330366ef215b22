// Apartments are bookkept per thread, not enforced: the first CoInitialize(Ex)
// answers S_OK, later ones of the same model S_FALSE (and are counted), a
// different model RPC_E_CHANGED_MODE.
#include "com/com.h"

namespace {
struct Apartment {
    unsigned count = 0;
    DWORD model = 0;  // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED while count > 0
};
thread_local Apartment tApartment;
}  // namespace

extern "C" {

HRESULT CoInitializeEx(LPVOID, DWORD coinit) {
    DWORD model = coinit & COINIT_APARTMENTTHREADED;
    Apartment& a = tApartment;
    if (a.count == 0) {
        a.model = model;
        a.count = 1;
        return S_OK;
    }
    if (a.model != model) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    Apartment& a = tApartment;
    if (a.count > 0) --a.count;
}

}  // extern "C"
