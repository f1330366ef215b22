// SOAP calls to the printer's remote-management service (port 8086) over
// the caller's device streams, one context per call.
#include "PrinterServices.h"
#include "ColorFlowAnswers.h"
#include "qvcfH.h"
#include "stdsoap2.h"

namespace qvcolorflow {
namespace {

constexpr const char* kRemote = "http://localhost:8086/RemoteManagement";

// A failed exchange's result, logged.
cw_result Transport(struct soap* soap, const char* service) {
    const bool reset = soap->errnum == qvcf::kStreamReset;
    Log(kError, "SOAP %s error: '%s' WebService - %s", "transport", service, reset ? "I/O Error" : "Invalid/Malformed response");
    return reset ? CW_IO : CW_INVALID_DATA;
}

}  // namespace

cw_result ReadSku(qvcf::PrinterStreamProvider* device, std::map<std::string, std::string>* sku) {
    Log(kInfo, "Querying printer for SKU information");
    if (!device) return CW_IO;
    struct soap soap;
    if (qvcf::InitPrinterSoap(&soap, device) != SOAP_OK) {
        qvcf::DonePrinterSoap(&soap);
        return CW_INTERNAL;
    }
    cw_result r = CW_S_OK;
    {
        qvcf::_RMS__GET_PRINTER_DATA_REQUEST request;
        request.soap_default(&soap);
        request.PrinterDataID = qvcf::RMS__PrinterDataID__GET_DEVICE_SKU_DATA;
        qvcf::_RMS__GET_PRINTER_DATA_RESPONSE answer;
        answer.soap_default(&soap);
        if (qvcf::soap_call___RMS__getPrinterData(&soap, kRemote, nullptr, &request, answer) != SOAP_OK) {
            r = Transport(&soap, "RMWS");
        } else if (!qvcf::RemoteResultOk(answer.result)) {
            Log(kError, "SOAP %s error: '%s' WebService - %s", "remote", "RMWS",
                answer.result ? qvcf::soap_RMS__Result2s(&soap, *answer.result) : "no result");
            r = CW_INVALID_DATA;
        } else if (answer.__union_PrinterData != SOAP_UNION_qvcf__RMS__union_PrinterData_RMS__PrinterDeviceInfo ||
                   !answer.union_PrinterData.RMS__PrinterDeviceInfo) {
            Log(kError, "SOAP %s error: '%s' WebService - %s", "semantic", "RMWS", "Unexpected response");
            r = CW_INVALID_DATA;
        } else {
            for (const auto* d : answer.union_PrinterData.RMS__PrinterDeviceInfo->RMS__DeviceData)
                if (d) (*sku)[qvcf::soap_RMS__PrinterDeviceDetail_name2s(&soap, d->name)] = d->__item;
        }
    }
    qvcf::DonePrinterSoap(&soap);
    return r;
}

}  // namespace qvcolorflow
