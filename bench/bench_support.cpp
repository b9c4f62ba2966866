#include "bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

extern char** environ;

namespace {

// What a run leaves behind when it is stopped by SIGINT, SIGTERM or SIGHUP: its folders, and the
// outside programs it started. Each of those runs in a process group of its own, so that what it
// starts in turn (xargs and the vips processes under it) can be ended with it; the handler ends
// those groups, then a cleaner of its own removes the folders once this process and the groups
// are gone (this process's other threads may still be writing into them until it dies), and the
// signal ends the run as it would have. Only calls that are safe in a signal handler are used
// there: the names to remove and the groups are kept ready in fixed tables.
constexpr int kMostTracked = 64;
std::atomic<pid_t> peerGroups[kMostTracked];
std::atomic<const char*> runFolders[kMostTracked];
std::atomic<int> runFolderCount{0};

void TrackPeer(pid_t pid)
{
    for (std::atomic<pid_t>& slot : peerGroups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid))
            return;
    }
}

void ForgetPeer(pid_t pid)
{
    for (std::atomic<pid_t>& slot : peerGroups) {
        pid_t same = pid;
        if (slot.compare_exchange_strong(same, 0))
            return;
    }
}

void Pause(long nanoseconds)
{
    timespec t{0, nanoseconds};
    nanosleep(&t, nullptr);
}

void EndPeerGroups()
{
    for (std::atomic<pid_t>& slot : peerGroups)
        if (const pid_t group = slot.load())
            kill(-group, SIGKILL);
}

// Waits until none of the peers' groups has a process left (at most about two seconds).
void WaitForPeerGroups()
{
    for (int tries = 0; tries < 200; ++tries) {
        bool left = false;
        for (std::atomic<pid_t>& slot : peerGroups)
            if (const pid_t group = slot.load())
                left = left || kill(-group, 0) == 0;
        if (!left)
            return;
        Pause(10'000'000);
    }
}

void OnStopSignal(int signal)
{
    const int savedErrno = errno;
    EndPeerGroups();
    const pid_t self = getpid();
    const int count = std::min(runFolderCount.load(), kMostTracked);
    // _Fork, not fork: it runs no fork handlers and takes no lock a stopped thread might hold.
    if (count > 0 && _Fork() == 0) {
        // The cleaner: out of the terminal's group, so that a second Ctrl-C does not stop it.
        setpgid(0, 0);
        for (int tries = 0; tries < 3000 && getppid() == self; ++tries)
            Pause(10'000'000);
        // The peers' group leaders were this process's children: now that it is gone, they are
        // reaped by the system and their groups empty.
        EndPeerGroups();
        WaitForPeerGroups();
        const char* argv[kMostTracked + 4] = {"rm", "-rf", "--"};
        int n = 3;
        for (int i = 0; i < count; ++i)
            if (const char* folder = runFolders[i].load())
                argv[n++] = folder;
        argv[n] = nullptr;
        execv("/bin/rm", const_cast<char* const*>(argv));
        execv("/usr/bin/rm", const_cast<char* const*>(argv));
        _exit(127);
    }
    ::signal(signal, SIG_DFL);
    errno = savedErrno;
    raise(signal);
}

// Installed once, before the first folder or peer; a signal the run was started ignoring (a
// background job's SIGINT, nohup's SIGHUP) stays ignored.
void CatchStopSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = OnStopSignal;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, nullptr);
        }
    });
}

// Starts a command (no shell) and returns its process id, or 0 when it could not be started. With
// `output` (the write end of a pipe, `unused` its read end) the command's standard output goes
// there and its errors to /dev/null.
pid_t StartCommand(const std::vector<std::string>& args, bool quiet, int output = -1, int unused = -1)
{
    if (args.empty())
        return 0;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        posix_spawn_file_actions_addclose(&actions, unused);
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // A process group of its own (see OnStopSignal).
    CatchStopSignals();
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return 0;
    TrackPeer(pid);
    return pid;
}

bool EndedWell(pid_t pid)
{
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    ForgetPeer(pid);
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool RunCommand(const std::vector<std::string>& args, bool quiet)
{
    const pid_t pid = StartCommand(args, quiet);
    return pid != 0 && EndedWell(pid);
}

bool RunCommandOutput(const std::vector<std::string>& args, std::string* output)
{
    output->clear();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = StartCommand(args, true, ends[1], ends[0]);
    close(ends[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(ends[0], buffer, sizeof buffer);
        if (got > 0)
            output->append(buffer, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(ends[0]);
    return pid != 0 && EndedWell(pid);
}

bool OnPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= folders.size()) {
        const size_t end = std::min(folders.find(':', begin), folders.size());
        const std::string folder = end > begin ? folders.substr(begin, end - begin) : ".";
        if (access((folder + "/" + tool).c_str(), X_OK) == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

bool RunCommandsTogether(const std::vector<std::vector<std::string>>& commands, bool quiet)
{
    std::vector<pid_t> started;
    bool ok = true;
    for (const std::vector<std::string>& args : commands) {
        const pid_t pid = StartCommand(args, quiet);
        ok = ok && pid != 0;
        if (pid != 0)
            started.push_back(pid);
    }
    // Every one started is waited for, even after a failure: none is left running.
    for (const pid_t pid : started)
        ok = EndedWell(pid) && ok;
    return ok;
}

bool ToolAvailable(const std::vector<std::string>& probe)
{
    return RunCommand(probe, true);
}

bool TimeCommand(benchmark::State& state, const std::vector<std::string>& args, const char* failure)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = RunCommand(args, true);
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError(failure);
            return false;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    return true;
}

bool WritePpm16(const std::filesystem::path& path, const PixelBuffer* image)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image->width << " " << image->height << "\n65535\n";
    std::vector<uint8_t> row(static_cast<size_t>(image->width) * 6);
    for (int y = 0; y < image->height; ++y) {
        const Bgra16Pixel* p = Bgra16Row(image, y);
        for (int x = 0; x < image->width; ++x) {
            const uint16_t v[3] = {p[x].r, p[x].g, p[x].b};
            for (int c = 0; c < 3; ++c) {
                row[static_cast<size_t>(x) * 6 + c * 2] = static_cast<uint8_t>(v[c] >> 8);
                row[static_cast<size_t>(x) * 6 + c * 2 + 1] = static_cast<uint8_t>(v[c]);
            }
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    return static_cast<bool>(out);
}

namespace {

// The folders this run made, removed with what they hold when the program ends: a run of a
// benchmark that writes photo-sized files would otherwise leave hundreds of megabytes behind.
class RunFolders {
public:
    ~RunFolders()
    {
        for (const std::filesystem::path& folder : folders_) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    void Add(const std::filesystem::path& folder)
    {
        folders_.push_back(folder);
        // Kept for the stop signal's handler, which may not allocate: for the life of the program.
        const int slot = runFolderCount.load();
        if (slot < kMostTracked) {
            runFolders[slot] = strdup(folder.c_str());
            runFolderCount = slot + 1;
        }
    }

private:
    std::vector<std::filesystem::path> folders_;
};

}  // namespace

std::filesystem::path MakeBenchFolder(const char* prefix)
{
    // Made before the first folder, it is destroyed after any static that holds one of them: what
    // that static still has to do in its folder as the program ends comes first.
    static RunFolders made;
    CatchStopSignals();
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return {};
    made.Add(pattern);
    return pattern;
}

std::string ConvertForVips(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& conversions)
{
    std::string error;
    for (const auto& [netpbm, native] : conversions) {
        if (error.empty() && !RunCommand({"vips", "copy", netpbm.string(), native.string()}))
            error = "vips could not convert the comparison files";
        std::filesystem::remove(netpbm);
    }
    return error;
}

bool VipsReady(benchmark::State& state, const std::string& setupError)
{
    static const bool available = ToolAvailable({"vips", "--version"});
    if (!available) {
        state.SkipWithError("vips not found: install libvips-tools (./scripts/install-deps.sh libvips-tools)");
        return false;
    }
    if (!setupError.empty()) {
        state.SkipWithError(setupError.c_str());
        return false;
    }
    return true;
}

void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double ResidentMiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::string(field).size())) / 1024.0;
    return 0;
}
