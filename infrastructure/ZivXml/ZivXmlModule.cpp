// The qvliZivXml module: the four XML facades and their registration.
#include "CXMLAccess.h"
#include "CXMLCacheManager.h"
#include "CXMLDispatch.h"
#include "CxmlData.h"
#include "com/module.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {&CLSID_ASIXMLAccess, u"RADIZ.ASIXMLAccess.1", u"RADIZ.ASIXMLAccess", u"XMLAccess Class", u"Apartment", &CXMLAccess::Create},
    {&CLSID_ASIXMLData, u"RADIZ.ASIXMLData.1", u"RADIZ.ASIXMLData", u"XMLData Class", u"Apartment", &CxmlData::Create},
    {&CLSID_ASIXMLDispatch, u"RADIZ.ASIXMLDispatch.1", u"RADIZ.ASIXMLDispatch", u"XMLDispatch Class", u"Apartment",
     &CXMLDispatch::Create},
    {&CLSID_ASIXMLCacheManager, u"RADIZ.ASIXMLCacheManager.1", u"RADIZ.ASIXMLCacheManager", u"XMLCacheManager Class",
     u"Apartment", &CXMLCacheManager::Create},
};

#define ZIVXML_TYPELIB u"      'TypeLib' = s '{44EC52CF-EF64-4E75-9A51-78E0AECD92D2}'\n"

const char16_t kScript[] =
    u"HKCR\n"
    u"{\n"
    u"  NoRemove AppID\n"
    u"  {\n"
    u"    ForceRemove '{111F4414-B3A5-45BB-9B0E-DF6463199840}' = s 'ASIXMLServices'\n"
    u"    ForceRemove 'qvliZivXml.DLL'\n"
    u"    {\n"
    u"      val AppID = s '{111F4414-B3A5-45BB-9B0E-DF6463199840}'\n"
    u"    }\n"
    u"  }\n"
    u"  NoRemove CLSID\n"
    u"  {\n"
    u"    '{83148762-41A8-4DCE-9313-A02503684146}'\n"
    u"    {\n"
    u"      val AppID = s '{111F4414-B3A5-45BB-9B0E-DF6463199840}'\n"
    ZIVXML_TYPELIB
    u"    }\n"
    u"    '{F759108C-91FC-48E1-870F-580C1850963D}'\n"
    u"    {\n"
    u"      val AppID = s '{111F4414-B3A5-45BB-9B0E-DF6463199840}'\n"
    ZIVXML_TYPELIB
    u"    }\n"
    u"    '{E3B0A66E-FF40-4AEE-976A-6622A341C7DB}'\n"
    u"    {\n"
    ZIVXML_TYPELIB
    u"    }\n"
    u"    '{F7223DB8-26E3-4052-A7DF-10572D3CB858}'\n"
    u"    {\n"
    ZIVXML_TYPELIB
    u"    }\n"
    u"  }\n"
    u"}\n";

}  // namespace

QV_MODULE(kClasses, kScript)
