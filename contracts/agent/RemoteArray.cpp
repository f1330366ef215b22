#include "RmtJobControl.h"
#include "common/Logging.h"

RemoteArray::~RemoteArray() { delete[] strings_; }

void RemoteArray::Init(RmtString* strings, int32_t count) {
    QV_LOG(3, "Entering RemoteArray::Init()");
    delete[] strings_;
    strings_ = strings;
    count_ = strings ? count : 0;
    for (int32_t i = 0; i < count_; ++i) QV_LOG(4, "RemoteArray::Init() list element is %s", strings_[i].c_str());
    QV_LOG(3, "Exiting RemoteArray::Init()");
}
