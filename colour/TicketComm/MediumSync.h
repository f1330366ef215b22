// A printer's medium as the queues' paper lists hold it.
#pragma once
#include <string>

#include "PaperList.h"
#include "qvccH.h"

namespace ticketcomm {

paperlist::Paper::Profile ProfileOf(const qvcc::EngineOperations__ProfilingTicket& ticket);
paperlist::Paper PaperOf(const qvcc::EngineOperations__Medium& medium);

}  // namespace ticketcomm
