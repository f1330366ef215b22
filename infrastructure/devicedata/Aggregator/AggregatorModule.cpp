// The qvliAggregator manifest and entry points.
#include "CPUXDMAccessEx.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_Aggregator, .progId = u"RADIZ.Aggregator.1", .viProgId = u"RADIZ.Aggregator",
     .description = u"Aggregator Class", .threading = qv::Threading::None,
     .create = &aggregator::CPUXDMAccessEx::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliAggregator", .classes = kClasses, .appId = &APPID_AggregatorApp, .appName = u"Aggregator",
          .typeLib = &LIBID_AggregatorLib)
