// ICC profiles made with lcms2 for the tests and benchmarks, as bytes.
#pragma once
#include <lcms2.h>

#include <string>

namespace tickettest {

// The profile's bytes; the profile is closed.
inline std::string ProfileBytes(cmsHPROFILE h) {
    cmsUInt32Number size = 0;
    std::string bytes;
    if (h && cmsSaveProfileToMem(h, nullptr, &size)) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(h, bytes.data(), &size)) bytes.clear();
    }
    if (h) cmsCloseProfile(h);
    return bytes;
}

// sRGB at an ICC version, of a device class.
inline std::string SrgbProfile(double version, cmsProfileClassSignature kind = cmsSigDisplayClass) {
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsSetProfileVersion(h, version);
    cmsSetDeviceClass(h, kind);
    return ProfileBytes(h);
}

}  // namespace tickettest
