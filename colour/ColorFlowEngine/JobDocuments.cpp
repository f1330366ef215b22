// The raster job's documents over the common XML writer, which leaves out
// the characters XML 1.0 cannot carry (control characters other than tab,
// line feed and carriage return) instead of writing references to them.
#include "JobDocuments.h"
#include <sstream>
#include "Engine.h"
#include "common/XMLWriter.h"

namespace qvcolorflow {

// Turns plain values into the small XML texts the raster library is given. Each function writes
// one document into a string stream, leaves its root element open until EndDocument and returns
// the text; they share no state and can be called in any order. In the ticket, optional parts
// depend on flags as well as values: a gloss text without glossSupported, for example, leaves no
// trace. PrintMeasure.cpp fills the ticket and passes all three texts on.
std::string JobTicketXml(const JobTicket& t) {
    std::ostringstream out;
    qv::XMLWriter w(out);
    w.StartElement(std::string_view("JobInfo"));
    w.WriteTextElement(std::string_view("PrinterModel"), t.model);
    // The title is cut to its first 29 bytes, and an empty one leaves the element out.
    if (!t.title.empty()) w.WriteTextElement(std::string_view("JobTitle"), t.title.substr(0, 29));
    w.StartElement(std::string_view("PrinterDataProcCallback"));
    // The same 32768 stands in the qvr_job_procs record that OpenJob passes beside this ticket, so
    // a change belongs in both places.
    w.WriteAttribute(std::string_view("cadence"), std::string_view("32768"));
    w.EndElement();
    w.WriteTextElement(std::string_view("MediaSource"), t.source);
    w.StartElement(std::string_view("PrintMode"));
    w.WriteAttribute(std::string_view("type"), std::string_view("Standard"));
    w.StartElement(std::string_view("MediaTypeId"));
    if (!t.builtinUniqueId.empty()) w.WriteAttribute(std::string_view("builtinUniqueId"), t.builtinUniqueId);
    w.WriteString(t.mediumId);
    w.EndElement();
    w.WriteTextElement(std::string_view("Quality"), t.quality);
    if (t.glossSupported) w.WriteTextElement(std::string_view("GlossEnhancer"), t.gloss);
    if (t.extraPassesSupported) w.WriteTextElement(std::string_view("ExtraPasses"), std::string_view(t.extraPasses ? "On" : "Off"));
    if (t.extendedModes) w.WriteTextElement(std::string_view("ExtendedPM"), std::string_view("XPM0"));
    w.EndElement();
    if (t.cmyk) {
        // Advanced is opened when at least one of its two children will follow, so it is never
        // written empty.
        if (t.cmykEmulation || t.unInkLimited) {
            w.StartElement(std::string_view("Advanced"));
            if (t.cmykEmulation) {
                w.StartElement(std::string_view("ContoneCMYKPath"));
                w.WriteAttribute(std::string_view("CMYFactor"), std::string_view("1000"));
                w.WriteAttribute(std::string_view("KFactor"), std::string_view("1000"));
                w.WriteString(std::string_view("CMYKToRGBTransform"));
                w.EndElement();
            }
            if (t.unInkLimited) w.WriteTextElement(std::string_view("UnInkLimitedNative"), std::string_view("On"));
            w.EndElement();
        }
    } else {
        if (t.rgbManagement) w.WriteTextElement(std::string_view("RGBColorManagement"), std::string_view("DeviceRGB"));
        w.WriteTextElement(std::string_view("RGBColorMode"), std::string_view("Color"));
    }
    if (t.accounting) {
        w.StartElement(std::string_view("Accounting"));
        w.WriteTextElement(std::string_view("JobUUID"), t.jobUuid);
        w.EndElement();
    }
    if (t.comments) {
        w.StartElement(std::string_view("Comments"));
        w.WriteTextElement(std::string_view("Comment"), std::string_view(kVersionBanner));
        if (!t.tag.empty()) w.WriteTextElement(std::string_view("Comment"), t.tag);
        w.EndElement();
    }
    w.StartElement(std::string_view("InterceptorPlugin"));
    // The folder must end with a slash, as ModuleFolder returns it, because the file name is
    // appended directly.
    w.WriteAttribute(std::string_view("fullPath"), t.folder + "qvmeasure.so");
    w.EndElement();
    w.EndDocument();
    return out.str();
}

// Both sizes are written as given. The print process passes a height of 0 unless the job is
// print-only.
std::string PageDescriptionXml(uint32_t width, uint32_t height) {
    std::ostringstream out;
    qv::XMLWriter w(out);
    w.StartElement(std::string_view("PageInfo"));
    w.WriteTextElement(std::string_view("Width"), std::to_string(width));
    w.WriteTextElement(std::string_view("Height"), std::to_string(height));
    w.EndDocument();
    return out.str();
}

std::string RasterFormatXml(bool cmyk, uint32_t resolution) {
    std::ostringstream out;
    qv::XMLWriter w(out);
    w.StartElement(std::string_view("RasterFormat"));
    w.WriteAttribute(std::string_view("alignment"), std::string_view("1"));
    w.StartElement(std::string_view("Plane"));
    w.WriteAttribute(std::string_view("order"), std::string_view("0"));
    w.WriteAttribute(std::string_view("hres"), std::to_string(resolution));
    w.WriteAttribute(std::string_view("vres"), std::to_string(resolution));
    // One letter stands for one bit of a pixel: 4 x 8 = 32 for CMYK and 3 x 8 = 24 for RGB. That
    // matches the 4 or 3 bytes per pixel of Surface and of the rows sent later.
    w.WriteAttribute(std::string_view("layout"), std::string_view(cmyk ? "CCCCCCCCMMMMMMMMYYYYYYYYKKKKKKKK"
                                                                        : "RRRRRRRRGGGGGGGGBBBBBBBB"));
    w.EndElement();
    w.EndDocument();
    return out.str();
}

}  // namespace qvcolorflow
