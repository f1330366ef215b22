#include "DataAccessor.h"
#include "common/Logging.h"

namespace qv {

void DataAccessorConstructed() {
    QV_LOG(5, "%s - Entering", "DataAccessor::DataAccessor");
    QV_LOG(5, "%s - Exiting (res: %#x)", "DataAccessor::DataAccessor", 0u);
}

}  // namespace qv
