// What the overlap fixtures share: whether two calls on a job ever ran at once.
#pragma once
#define OVERLAP_API extern "C" __attribute__((visibility("default")))
// Marks a call as running for about micros microseconds.
OVERLAP_API void OverlapCall(unsigned micros);
// How many calls found another one running.
OVERLAP_API int OverlapCount();
