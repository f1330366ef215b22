// The simulated printer's colour data, made with Little CMS: the ICC
// profile of each medium, the reference output profile its "printer"
// prints through, and what measuring a printed patch gives.
#pragma once
#include <string>
#include <vector>

namespace qvcfsim {

// An RGB output profile of its own for a medium (its tone curve follows the
// medium's name), as ICC bytes.
std::string MediumProfile(const std::string& mediumId);
// The reference output profile as ICC bytes: what a profiling run's chart
// is measured through, and the profile the run leaves to its medium.
std::string ReferenceProfile();
// Whether bytes are an ICC profile Little CMS opens.
bool IsProfile(const std::string& bytes);

// One measured patch: device values (0-255 each) through the reference
// profile, relative colorimetric, into XYZ (white Y = 1, D50), CIE Lab (D50)
// and visual density (-log10 Y).
struct Measurement {
    double rgb[3], xyz[3], lab[3], density;
};
std::vector<Measurement> Measure(const std::vector<std::vector<double>>& patches);

// The chart a profiling run prints: a grid of device values.
std::vector<std::vector<double>> ProfilingChart();

}  // namespace qvcfsim
