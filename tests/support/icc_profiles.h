// ICC output profiles made with lcms2 for the tests and benchmarks: a class,
// a data colour space and a version of the test's choice, the tags an output
// profile carries (each may be left out), text tags and a characterization
// target text.
#pragma once
#include <lcms2.h>

#include <string>
#include <vector>

namespace qv::test {

struct IccProfileSpec {
    cmsProfileClassSignature kind = cmsSigOutputClass;
    cmsColorSpaceSignature space = cmsSigCmykData;
    double version = 2.1;
    std::string description = "Test output profile";  // empty: no 'desc'
    std::string maker, model;                          // 'dmnd' and 'dmdd' where not empty
    std::string target;                                // 'targ' where not empty
    std::vector<cmsTagSignature> omit;                 // tags left out
};

// An IT8 text with the given header lines ("KEYWORD \"value\"") and rows
// data rows, so a target can be made as long as a test needs.
inline std::string It8Target(const std::vector<std::string>& header, size_t rows = 1) {
    std::string t = "CGATS.17\n";
    for (const auto& line : header) t += line + "\n";
    t += "NUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n";
    t += "NUMBER_OF_SETS " + std::to_string(rows) + "\nBEGIN_DATA\n";
    for (size_t i = 1; i <= rows; ++i) t += std::to_string(i) + " 50.25 -10.5 20.75\n";
    return t + "END_DATA\n";
}

// The profile's bytes; empty when lcms2 could not write it.
inline std::string IccProfileBytes(const IccProfileSpec& spec) {
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    if (!h) return {};
    cmsSetProfileVersion(h, spec.version);
    cmsSetDeviceClass(h, spec.kind);
    cmsSetColorSpace(h, spec.space);
    cmsSetPCS(h, cmsSigLabData);
    auto omitted = [&](cmsTagSignature tag) {
        for (auto t : spec.omit)
            if (t == tag) return true;
        return false;
    };
    auto text = [&](cmsTagSignature tag, const std::string& value) {
        if (value.empty() || omitted(tag)) return;
        cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(mlu, "en", "US", value.c_str());
        cmsWriteTag(h, tag, mlu);
        cmsMLUfree(mlu);
    };
    text(cmsSigProfileDescriptionTag, spec.description);
    text(cmsSigDeviceMfgDescTag, spec.maker);
    text(cmsSigDeviceModelDescTag, spec.model);
    text(cmsSigCharTargetTag, spec.target);
    if (!omitted(cmsSigMediaWhitePointTag)) cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    const cmsUInt32Number channels = cmsChannelsOf(spec.space);
    // Device to Lab and back through the smallest tables, with the curves
    // around them that version 4's table type wants.
    auto table = [&](cmsTagSignature tag, cmsUInt32Number in, cmsUInt32Number out) {
        if (omitted(tag)) return;
        cmsPipeline* p = cmsPipelineAlloc(nullptr, in, out);
        cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, in, nullptr));
        cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, in, out, nullptr));
        cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, out, nullptr));
        cmsWriteTag(h, tag, p);
        cmsPipelineFree(p);
    };
    table(cmsSigAToB0Tag, channels, 3);
    table(cmsSigAToB1Tag, channels, 3);
    table(cmsSigBToA0Tag, 3, channels);
    table(cmsSigBToA1Tag, 3, channels);
    cmsUInt32Number size = 0;
    std::string bytes;
    if (cmsSaveProfileToMem(h, nullptr, &size)) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(h, bytes.data(), &size)) bytes.clear();
    }
    cmsCloseProfile(h);
    return bytes;
}

}  // namespace qv::test
