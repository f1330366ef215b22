// The device model's namespaces: the printers' schema host (the host of the
// job-control schema's own namespaces on the wire) with the model's paths.
// Device data read from a printer, the package's reads, the alert client's
// selections and transforms and the simulated printer name these, so one
// document is found where each of them looks; the build reads the host from
// here too (jobcontrol/SoapJobs/CMakeLists.txt).
#pragma once

#define QV_DEVICE_SCHEMA_HOST "schemas.qv-imaging.example"

namespace qv::devicens {

inline constexpr char16_t kHost[] = u"http://" QV_DEVICE_SCHEMA_HOST;
inline constexpr char16_t kXdm[] = u"http://" QV_DEVICE_SCHEMA_HOST "/schemas/imaging/con/xdm/1.1/";
inline constexpr char16_t kDictionaries[] = u"http://" QV_DEVICE_SCHEMA_HOST "/schemas/imaging/con/dictionaries/1.0/";
inline constexpr char16_t kAlerts[] = u"http://" QV_DEVICE_SCHEMA_HOST "/schemas/imaging/con/alerts/2006/01/13";

}  // namespace qv::devicens
