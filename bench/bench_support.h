// Helpers the benchmarks share for timing outside tools on the same data in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"

// Runs a command (no shell); true when it exits with 0. Quiet sends its output to /dev/null. The
// command runs in a process group of its own, which SIGINT, SIGTERM or SIGHUP to the run ends with
// it, whatever the command started in turn.
bool RunCommand(const std::vector<std::string>& args, bool quiet = true);
// Runs a command (no shell, in a process group of its own as above) and keeps what it writes to
// its standard output in *output; its errors go to /dev/null. True when it exits with 0.
bool RunCommandOutput(const std::vector<std::string>& args, std::string* output);
// Whether a program of that name is found, executable, in a folder of $PATH.
bool OnPath(const std::string& tool);
// Starts every command at once and waits for all of them; true when each exits with 0.
bool RunCommandsTogether(const std::vector<std::vector<std::string>>& commands, bool quiet = true);

// True when the command can be started and `tool --version`-style probing succeeds.
bool ToolAvailable(const std::vector<std::string>& probe);

// Times the command once per iteration as manual time; on failure skips the benchmark with
// `failure` and returns false.
bool TimeCommand(benchmark::State& state, const std::vector<std::string>& args, const char* failure);

// Writes R, G, B of a Bgra16 image as a 16-bit binary PPM (the outside tools' common input).
bool WritePpm16(const std::filesystem::path& path, const PixelBuffer* image);

// A fresh private folder under the temporary folder ($TMPDIR, else /tmp), or an empty path. It is
// removed with all it holds when the program ends, at a normal exit and when SIGINT, SIGTERM or
// SIGHUP stops it (after the commands it started are ended): files a benchmark keeps between runs
// belong elsewhere.
std::filesystem::path MakeBenchFolder(const char* prefix);

// Converts each Netpbm file to vips's own format (`vips copy`) and removes the Netpbm file. Returns
// an empty text on success, else what went wrong.
std::string ConvertForVips(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& conversions);

// True when vips is installed and the comparison files are ready (setupError empty); otherwise the
// benchmark is skipped with the reason.
bool VipsReady(benchmark::State& state, const std::string& setupError);

// Resets the process's peak resident memory (VmHWM; writing 5 to /proc/self/clear_refs).
void ResetPeakMemory();
// A memory field of /proc/self/status ("VmHWM:", "VmRSS:") in MiB; 0 when it cannot be read.
double ResidentMiB(const char* field);

// One round of a manual-time benchmark: times fn, sets the iteration time and keeps the fastest
// round in *fastestSeconds and the largest peak resident memory above the memory before the round
// in *extraMiB. False, with the benchmark marked failed by failure, when fn returns false.
template <typename Fn>
bool MeasureRound(benchmark::State& state, double* fastestSeconds, double* extraMiB, const char* failure, Fn&& fn)
{
    const double before = ResidentMiB("VmRSS:");
    ResetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    if (!fn()) {
        state.SkipWithError(failure);
        return false;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    *fastestSeconds = *fastestSeconds == 0 ? seconds : std::min(*fastestSeconds, seconds);
    *extraMiB = std::max(*extraMiB, ResidentMiB("VmHWM:") - before);
    return true;
}
