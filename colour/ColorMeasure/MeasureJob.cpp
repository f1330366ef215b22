// qvmeasure's job entries: measuring a printed page through the printer's
// measuring back end. The one back end is the simulated colour printer's
// control service (port 8085, "measure R,G,B ..."); a printer that does not
// answer it so cannot measure (QVM_E_NOT_SUPPORTED).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include "qvmeasure.h"

namespace {

constexpr uint16_t kControlPort = 8085;
constexpr uint32_t kRgb = 0x52474220u;  // "RGB "

struct JobState {
    std::vector<float> values;  // the last page rendered, RGB per patch
    uint32_t colourSpace = 0;
    void* process = nullptr;
    qvm_exchange_proc exchange = nullptr;
    std::string measured;       // CGATS text of the last measurement
    bool pending = false;
};

std::mutex gMutex;
std::map<void*, JobState> gJobs;

// The sim's table ("R,G,B\tX\tY\tZ\tL\ta\tb\tdensity" a row) as CGATS text;
// empty when the answer is no such table of count rows.
std::string Cgats(const std::string& body, uint32_t count) {
    std::istringstream lines(body);
    std::ostringstream out;
    out << "CGATS.17\nNUMBER_OF_FIELDS 8\nBEGIN_DATA_FORMAT\nSAMPLE_ID XYZ_X XYZ_Y XYZ_Z LAB_L LAB_A LAB_B D_VIS\n"
           "END_DATA_FORMAT\nNUMBER_OF_SETS "
        << count << "\nBEGIN_DATA\n";
    uint32_t rows = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        size_t at = 0;
        for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) fields.push_back(line.substr(at, tab - at));
        fields.push_back(line.substr(at));
        if (fields.size() != 8) return {};
        out << ++rows;
        for (size_t i = 1; i < 8; ++i) {
            char* end = nullptr;
            std::strtod(fields[i].c_str(), &end);
            if (end == fields[i].c_str() || *end) return {};
            out << ' ' << fields[i];
        }
        out << '\n';
    }
    if (rows != count) return {};
    out << "END_DATA\n";
    return out.str();
}

}  // namespace

// Keeps a printed page's device values for its measurement.
void QvmRemember(const qvm_chart* chart, const qvm_values* values, uint32_t patches) {
    if (!chart->job) return;
    std::lock_guard lock(gMutex);
    JobState& s = gJobs[chart->job];
    s.values.assign(values->values, values->values + size_t(patches) * chart->channels);
    s.colourSpace = chart->colour_space;
    s.process = chart->process;
    s.exchange = chart->exchange;
}

QVM_API int32_t QVMEASURE_GetMediaInfo(void* job, qvm_media_list* media) {
    if (!job || !media) return QVM_E_ARGUMENT;
    return QVM_E_NOT_SUPPORTED;
}

QVM_API int32_t QVMEASURE_GetStatus(void* job, int32_t* state, int32_t* process, int32_t* kind, float* value) {
    if (!job || !state || !process || !kind || !value) return QVM_E_ARGUMENT;
    *state = 0;  // ready: the raster goes out as it is written
    *process = 0;
    *kind = 0;
    *value = 0;
    return 0;
}

// Measures the page's patches (the last page rendered for job).
QVM_API int32_t QVMEASURE_MeasurementStart(void* job, const qvm_layout* layout, uint32_t, uint32_t, uint32_t,
                                           uint32_t, uint32_t, uint32_t patches, uint32_t, uint32_t) {
    if (!job || !layout) return QVM_E_ARGUMENT;
    JobState s;
    {
        std::lock_guard lock(gMutex);
        auto it = gJobs.find(job);
        if (it == gJobs.end() || !it->second.exchange || it->second.colourSpace != kRgb) return QVM_E_NOT_SUPPORTED;
        s = it->second;
    }
    if (patches == 0 || s.values.size() < size_t(patches) * 3) return QVM_E_PRECONDITION;
    std::string command = "measure";
    for (uint32_t i = 0; i < patches; ++i) {
        char patch[64];
        std::snprintf(patch, sizeof patch, " %.0f,%.0f,%.0f", double(s.values[i * 3]), double(s.values[i * 3 + 1]),
                      double(s.values[i * 3 + 2]));
        command += patch;
    }
    const std::string request = "POST /control HTTP/1.1\r\nHost: printer\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(command.size()) + "\r\n\r\n" + command;
    std::vector<char> answer(64 * 1024 + size_t(patches) * 128);
    const int32_t n = s.exchange(s.process, kControlPort, request.data(), uint32_t(request.size()), answer.data(),
                                 uint32_t(answer.size()));
    if (n < 0) return QVM_E_NOT_SUPPORTED;  // no measuring service on this printer
    const std::string http(answer.data(), size_t(n));
    const size_t body = http.find("\r\n\r\n");
    if (http.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return QVM_E_NOT_SUPPORTED;
    std::string text = Cgats(http.substr(body + 4), patches);
    if (text.empty()) return QVM_E_NOT_SUPPORTED;
    std::lock_guard lock(gMutex);
    JobState& kept = gJobs[job];
    kept.measured = std::move(text);
    kept.pending = true;
    return 0;
}

QVM_API int32_t QVMEASURE_MeasurementEnd(void* job, const char** text, uint32_t* length) {
    if (!job || !text || !length) return QVM_E_ARGUMENT;
    std::lock_guard lock(gMutex);
    auto it = gJobs.find(job);
    if (it == gJobs.end() || !it->second.pending) return QVM_E_PRECONDITION;
    it->second.pending = false;
    *text = it->second.measured.c_str();
    *length = uint32_t(it->second.measured.size());
    return 0;
}

QVM_API int32_t QVMEASURE_Cancel(void* job) { return job ? 1 : QVM_E_ARGUMENT; }

// Forgets a job (its end).
QVM_API int32_t QVMEASURE_JobEnded(void* job) {
    std::lock_guard lock(gMutex);
    gJobs.erase(job);
    return 0;
}
