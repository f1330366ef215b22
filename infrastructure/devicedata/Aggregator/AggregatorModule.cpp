// The qvliAggregator manifest and entry points.
#include "CPUXDMAccessEx.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_Aggregator, .threading = qv::Threading::None, .create = &aggregator::CPUXDMAccessEx::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliAggregator", .classes = kClasses, .appId = &APPID_AggregatorApp, .appName = u"Aggregator",
          .typeLib = &LIBID_AggregatorLib)
