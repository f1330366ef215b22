// The failure texts of job detection; every failure is E_FAIL unless the
// call that failed gave its own code.
#pragma once

namespace jobwatch::errors {
inline constexpr char kNoXdmAccess[] = "Could not get IXDMAccess from pIXAServer pointer";
inline constexpr char kInvalidServiceAddress[] = "Invalid Service Address";
inline constexpr char kNoPortMap[] = "Could not create PortMap instance";
inline constexpr char kNoDeviceContent[] = "Could not create DeviceContent instance";
inline constexpr char kNoPortMapEntry[] = "Could not find port map entry";
inline constexpr char kNoDevice[] = "Could not find device content";
inline constexpr char kNoFriendlyName[] = "Friendly Name Not Present";
inline constexpr char kNoPrinterPort[] = "Can't get printer port name";
inline constexpr char kNoPrinterHandle[] = "Printer Handle Not Found";
inline constexpr char kNoEvents[] = "Could not create job detection threads or events";
inline constexpr char kNoStartThread[] = "Could not create jobStartThread";
inline constexpr char kNoEndThread[] = "Could not create jobEndThread";
inline constexpr char kCannotStart[] = "JobDetection was not initialized or is already started";
inline constexpr char kNotStarted[] = "JobDetection was not started";
inline constexpr char kNoListener[] = "Could not get IJobListener interface";
inline constexpr char kClientExists[] = "Client already exists in client map!";
inline constexpr char kNoLocalTime[] = "Could not get local time information";
}  // namespace jobwatch::errors
