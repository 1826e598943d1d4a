// The status monitor's window against the emulated USB printer: a full repaint of its picture
// (what the display puts after an expose of the whole window) beside a plain copy of the window's
// pixels as the display holds them (4 bytes a pixel), and the monitor's CPU while it idles
// between its polls, as a percentage of one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "ratio_report.h"
#include "window_fixture.h"

namespace {

class StatusWindow : public MainFormTest {
public:
    void TestBody() override {}
    HWND Open()
    {
        SetUp();
        return Start();
    }
    void Close() { TearDown(); }
};

StatusWindow* gWindow = nullptr;
HWND gHandle = nullptr;
int gWidth = 0, gHeight = 0;

HWND Window()
{
    if (gWindow == nullptr) {
        gWindow = new StatusWindow;
        gHandle = gWindow->Open();
        qvui::WindowPicture picture;
        if (gHandle != nullptr && qvui::Picture(gHandle, picture)) gWidth = picture.width, gHeight = picture.height;
    }
    return gHandle;
}

void BM_RepaintStatusWindow(benchmark::State& state)
{
    if (Window() == nullptr) {
        state.SkipWithError("the status monitor's window did not open");
        return;
    }
    qvui::WindowPicture picture;
    for (auto _ : state) {
        qvui::Picture(gHandle, picture);
        benchmark::DoNotOptimize(picture.rgb.data());
    }
    state.counters["pixels"] = double(gWidth) * gHeight;
}
BENCHMARK(BM_RepaintStatusWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyWindowPixels(benchmark::State& state)
{
    Window();
    const size_t bytes = size_t(gWidth > 0 ? gWidth : 607) * size_t(gHeight > 0 ? gHeight : 514) * 4;
    std::vector<BYTE> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyWindowPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

double ProcessSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Ten seconds of the open window left alone (five of its two-second polls): the process's CPU
// time over the real time, in percent of one core.
void BM_IdleBetweenPolls(benchmark::State& state)
{
    if (Window() == nullptr) {
        state.SkipWithError("the status monitor's window did not open");
        return;
    }
    double percent = 0;
    for (auto _ : state) {
        const double cpu = ProcessSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        percent = 100.0 * (ProcessSeconds() - cpu) / real;
    }
    state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_IdleBetweenPolls)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    const int result = benchratio::Main(argc, argv, {{"BM_RepaintStatusWindow/real_time", "BM_CopyWindowPixels/real_time", 5.0}});
    if (gWindow != nullptr) gWindow->Close();
    return result;
}
