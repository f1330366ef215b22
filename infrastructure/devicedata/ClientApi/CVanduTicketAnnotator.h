// "RADIZ.TicketAnnotator": marks features of a loaded ticket as succeeded
// or changed through the template "AnnotateFeature.xslt" installed beside
// this module. Apartment-threaded, no locks: callers do not share it.
#pragma once
#include <string>
#include <unordered_map>
#include "ClientApi.h"
#include "TicketInterfaces.h"
#include "common/Component.h"

namespace clientapi {

class CVanduTicketAnnotator final
    : public qv::ComObject<CVanduTicketAnnotator, qv::DispatchImpl<CVanduTicketAnnotator, IVanduTicketAnnotator>> {
public:
    CVanduTicketAnnotator();
    QV_DECL_IVanduTicketAnnotator

    // The XPath of the features AnnotateFeature selects, with the caller's
    // name and namespace as literals.
    std::u16string FeatureXPath(std::u16string_view featureName, std::u16string_view ns) const;
    // The template's parameters ("," in a value written as "&#44;").
    std::u16string TemplateArgs(std::u16string_view comment, LONG type) const;

private:
    ~CVanduTicketAnnotator() override;
    // Binds "ticket" to the root element's namespace, records every
    // declaration of the accessor and sets the context to the values.
    void PrepareTicket();
    void Record(const std::u16string& prefix, const std::u16string& uri);

    std::u16string annotatorId_;
    qv::ComPtr<IXMLSimpleAccessor> accessor_;
    std::unordered_map<std::u16string, std::u16string> prefixToUri_;
    std::unordered_map<std::u16string, std::u16string> uriToPrefix_;
};

// The folder of this module followed by the template's name.
std::u16string AnnotateTemplatePath();

}  // namespace clientapi
