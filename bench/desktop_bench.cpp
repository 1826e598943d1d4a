// The status monitor's window against the emulated USB printer.
//  - A full repaint: the platform's render of the whole window into the display's 32-bit pixels,
//    what the X backend puts when the window is first shown, beside a plain copy of that many
//    pixels (goal: within 5 times, and under 16 ms).
//  - Its CPU while idle between polls: the real program started as tools/run-desktop.sh starts it
//    (on the X display DISPLAY names; run the bench under xvfb-run), left alone for some seconds,
//    its CPU time over the real time beside a process that only sleeps (goal: under 1% of a core).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "paint.h"
#include "ratio_report.h"
#include "window_fixture.h"

namespace {

class StatusWindow : public MainFormTest {
public:
    void TestBody() override {}
    HWND Open()
    {
        SetUp();
        // "-t": another copy running on this machine (a test's) does not keep it from starting.
        return Start(u"-t");
    }
    void Close() { TearDown(); }
};

StatusWindow* gWindow = nullptr;
HWND gHandle = nullptr;
std::vector<double> gRepaintSeconds;

HWND Window()
{
    if (gWindow == nullptr) {
        gWindow = new StatusWindow;
        gHandle = gWindow->Open();
    }
    return gHandle;
}

void BM_RepaintStatusWindow(benchmark::State& state)
{
    if (Window() == nullptr) {
        state.SkipWithError("the status monitor's window did not open");
        return;
    }
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    for (auto _ : state) {
        double seconds = 0;
        // Timed on the window's own thread, where the display renders it.
        qvui::RunOn(gHandle, [&] {
            const auto start = std::chrono::steady_clock::now();
            qvui::RenderDisplayPixels(gHandle, pixels, width, height);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        benchmark::DoNotOptimize(pixels.data());
        state.SetIterationTime(seconds);
        gRepaintSeconds.push_back(seconds);
    }
    state.counters["pixels"] = double(width) * height;
}
BENCHMARK(BM_RepaintStatusWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(3);

void BM_CopyWindowPixels(benchmark::State& state)
{
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    if (Window() == nullptr || !qvui::RunOn(gHandle, [&] { qvui::RenderDisplayPixels(gHandle, pixels, width, height); }) ||
        pixels.empty()) {
        state.SkipWithError("the status monitor's window did not open");
        return;
    }
    std::vector<uint32_t> to(pixels.size());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), pixels.data(), pixels.size() * sizeof(uint32_t));
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(to.data());
}
BENCHMARK(BM_CopyWindowPixels)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(3);

// ---- idle CPU of the real program ----------------------------------------------------------------
pid_t Spawn(const std::vector<std::string>& args, const std::string& log)
{
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        if (!log.empty() && (freopen(log.c_str(), "a", stdout) == nullptr || freopen(log.c_str(), "a", stderr) == nullptr))
            _exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

void Stop(pid_t group)
{
    kill(-group, SIGTERM);
    int status = 0;
    waitpid(group, &status, 0);
}

// A file of /proc; empty when its process is gone, also when it ends while the file is read (the
// read then fails, which the stream throws).
std::string ProcFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    try {
        return std::string((std::istreambuf_iterator<char>(in)), {});
    } catch (const std::exception&) {
        return {};
    }
}

// The CPU time (user and system) a process has taken, in seconds; -1 when it is gone.
double CpuSeconds(pid_t pid)
{
    const std::string text = ProcFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// The process of that name whose parent is `parent`; 0 while there is none.
pid_t ChildNamed(pid_t parent, const std::string& name)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = ProcFile(entry.path() / "stat");
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && text.substr(open + 1, close - open - 1) == name.substr(0, 15)) return std::stoi(pid);
    }
    return 0;
}

constexpr int kIdleSeconds = 10;

// Reports the percentage of one core `pid` takes over kIdleSeconds of real time.
void MeasureIdle(benchmark::State& state, pid_t pid)
{
    double percent = 0;
    for (auto _ : state) {
        const double cpu = CpuSeconds(pid);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double after = CpuSeconds(pid);
        if (cpu < 0 || after < 0) {
            state.SkipWithError("the process ended");
            return;
        }
        percent = 100.0 * (after - cpu) / real;
        state.SetIterationTime(real);
    }
    state.counters["cpu_percent"] = percent;
}

void BM_IdleStatusMonitor(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X display: run the bench under xvfb-run");
        return;
    }
    char pattern[] = "/tmp/qv-idle-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string root = pattern;
    setenv("QV_BUILD", QV_BUILD_DIR, 1);
    const pid_t script = Spawn({"bash", QV_SOURCE_DIR "/tools/run-desktop.sh", "--root", root, "status"}, root + ".log");
    // Settled once the program polls the printer: its first status read is in the printer's report.
    pid_t monitor = 0;
    for (int i = 0; i < 1200 && monitor == 0; ++i) {
        std::ifstream report(root + "/printer.log");
        const std::string text((std::istreambuf_iterator<char>(report)), {});
        if (text.find("\"event\":\"command\"") != std::string::npos) monitor = ChildNamed(script, "QV4100StatusTool");
        if (monitor == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (monitor == 0) {
        state.SkipWithError("the status monitor did not start polling");
    } else {
        // Its start-up (libraries, first pages, first pictures) is over a few polls later.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        MeasureIdle(state, monitor);
    }
    Stop(script);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::filesystem::remove(root + ".log", ignored);
}
BENCHMARK(BM_IdleStatusMonitor)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

// The baseline: a process that only sleeps, measured the same way.
void BM_IdleSleeper(benchmark::State& state)
{
    const pid_t sleeper = Spawn({"sleep", std::to_string(kIdleSeconds + 30)}, "");
    MeasureIdle(state, sleeper);
    Stop(sleeper);
}
BENCHMARK(BM_IdleSleeper)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    const int result = benchratio::Main(argc, argv,
                                        {{"BM_RepaintStatusWindow/repeats:3/manual_time", "BM_CopyWindowPixels/repeats:3/manual_time", 5.0}});
    if (!gRepaintSeconds.empty()) {
        std::sort(gRepaintSeconds.begin(), gRepaintSeconds.end());
        const double median = gRepaintSeconds[gRepaintSeconds.size() / 2] * 1000;
        std::printf("  full repaint of the status monitor's window: %.2f ms (goal < 16 ms: %s)\n", median,
                    median < 16 ? "met" : "NOT met");
    }
    std::printf("  idle CPU: see cpu_percent of BM_IdleStatusMonitor beside BM_IdleSleeper (goal < 1%% of one core)\n");
    if (gWindow != nullptr) gWindow->Close();
    return result;
}
