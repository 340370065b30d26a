#pragma once
// The floor of the report benchmarks: the plain table report written by a small C program that reads
// the benchmark's CSV with stdio and writes the report's bytes with stdio, as fast as plain C does it.
#ifdef __cplusplus
extern "C" {
#endif

// Reads `csvPath` (the benchmark's rows) and writes the plain table report to `outPath`; 0 on
// success, -1 when a file cannot be read or written or a line is malformed.
int qz_floor_report(const char* csvPath, const char* outPath);

#ifdef __cplusplus
}
#endif
