// CWFDescriptionFactoryWrapper: "RADIZ.WFDescriptionFactory" over the plain DescriptionPool.
#pragma once
#include "DescriptionPool.h"
#include "WFDescriptionFactory.h"
#include "com/dispatch.h"
#include "common/Logging.h"

namespace flowfactory {

class CWFDescriptionFactoryWrapper final
    : public qv::ComObject<CWFDescriptionFactoryWrapper,
                           qv::DispatchImpl<CWFDescriptionFactoryWrapper, IWFDescriptionFactory>> {
public:
    QV_DECL_IWFDescriptionFactory

private:
    ~CWFDescriptionFactoryWrapper() override = default;
    DescriptionPool pool_;
    qv::ObjectLog log_{"RADIZ.WFDescriptionFactory"};
};

}  // namespace flowfactory
