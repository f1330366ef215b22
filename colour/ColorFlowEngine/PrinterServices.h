// The printer's web services the print process asks, over the caller's
// device streams: the SKU data (model, number, serial).
#pragma once
#include <map>
#include <string>
#include "Engine.h"
#include "PrinterStream.h"

namespace qvcolorflow {

// The printer's SKU data by the literal of each name
// ("SKU-MODEL-DESCRIPTION"...); 0, or the failure's result (I/O error,
// invalid data).
cw_result ReadSku(qvcf::PrinterStreamProvider* device, std::map<std::string, std::string>* sku);

}  // namespace qvcolorflow
