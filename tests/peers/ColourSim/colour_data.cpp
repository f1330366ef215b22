/*
 * Builds small RGB ICC profiles in memory with Little CMS and works out from one of them what a
 * patch would measure. Medium and reference profiles both come from RgbProfile and differ in
 * gamma, primaries and description. Measure builds the reference profile anew on each call and
 * runs the patches through it to XYZ, then derives Lab and density from that XYZ. Little CMS
 * failures that are checked come back as an empty string or list.
 */
#include "colour_data.h"

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace qvcfsim {

namespace {

using Profile = std::unique_ptr<void, decltype(&cmsCloseProfile)>;

// A matrix-and-curve RGB profile with white D50, the given primaries and one
// gamma for the three channels.
std::string RgbProfile(double gamma, const cmsCIExyYTRIPLE& primaries, const char* description) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 5003);
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves), &cmsCloseProfile);
    // The profile holds its own copy of the curve, so the curve can go before the check below and
    // is freed on the failure path too.
    cmsFreeToneCurve(curve);
    if (!profile) return {};
    cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    // With no buffer this call only gives the size needed; the second call fills the string.
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size)) return {};
    std::string bytes(size, '\0');
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
    // The same bytes every time: the header's creation date is a fixed one
    // (2026-01-01, six big-endian numbers from offset 24).
    const unsigned char date[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    // The date takes bytes 24 to 35, hence the minimum of 36.
    if (bytes.size() >= 36) std::memcpy(&bytes[24], date, sizeof date);
    return bytes;
}

const cmsCIExyYTRIPLE kPrimaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
// A printer's gamut is smaller than a display's.
const cmsCIExyYTRIPLE kPrinterPrimaries = {{0.6200, 0.3300, 1.0}, {0.3200, 0.5600, 1.0}, {0.1600, 0.0900, 1.0}};

}  // namespace

std::string MediumProfile(const std::string& mediumId) {
    // The remainder is 0 to 7, so gamma runs from 1.8 to 2.5: a remainder of 3 gives 2.1. Two
    // media may share a gamma; their descriptions still differ.
    const double gamma = 1.8 + static_cast<double>(std::hash<std::string>{}(mediumId) % 8) / 10.0;
    return RgbProfile(gamma, kPrimaries, ("qvcfsim " + mediumId).c_str());
}

std::string ReferenceProfile() {
    return RgbProfile(2.2, kPrinterPrimaries, "qvcfsim reference printer");
}

bool IsProfile(const std::string& bytes) {
    Profile profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())), &cmsCloseProfile);
    return profile != nullptr;
}

std::vector<Measurement> Measure(const std::vector<std::vector<double>>& patches) {
    const std::string reference = ReferenceProfile();
    Profile device(cmsOpenProfileFromMem(reference.data(), static_cast<cmsUInt32Number>(reference.size())),
                   &cmsCloseProfile);
    Profile xyz(cmsCreateXYZProfile(), &cmsCloseProfile);
    std::vector<Measurement> out;
    if (!device || !xyz) return out;
    cmsHTRANSFORM t = cmsCreateTransform(device.get(), TYPE_RGB_DBL, xyz.get(), TYPE_XYZ_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (!t) return out;
    for (const auto& p : patches) {
        Measurement m{};
        double rgb[3];
        for (int i = 0; i < 3; ++i) {
            // A short patch is filled up with zeros and extra values are ignored: {128} is
            // measured as 128, 0, 0.
            m.rgb[i] = i < static_cast<int>(p.size()) ? p[i] : 0;
            // Little CMS takes RGB doubles as 0 to 1.
            rgb[i] = m.rgb[i] / 255.0;
        }
        cmsCIEXYZ XYZ;
        cmsDoTransform(t, rgb, &XYZ, 1);
        cmsCIELab Lab;
        cmsXYZ2Lab(cmsD50_XYZ(), &Lab, &XYZ);
        m.xyz[0] = XYZ.X;
        m.xyz[1] = XYZ.Y;
        m.xyz[2] = XYZ.Z;
        m.lab[0] = Lab.L;
        m.lab[1] = Lab.a;
        m.lab[2] = Lab.b;
        // The floor keeps the logarithm finite: Y = 0.1 gives density 1, and Y = 0 gives 6.
        m.density = -std::log10(XYZ.Y > 1e-6 ? XYZ.Y : 1e-6);
        out.push_back(m);
    }
    cmsDeleteTransform(t);
    return out;
}

std::vector<std::vector<double>> ProfilingChart() {
    std::vector<std::vector<double>> chart;
    // Three levels per channel make 27 patches, with blue changing fastest, from black first to
    // white last.
    for (double r : {0.0, 128.0, 255.0})
        for (double g : {0.0, 128.0, 255.0})
            for (double b : {0.0, 128.0, 255.0}) chart.push_back({r, g, b});
    return chart;
}

}  // namespace qvcfsim
