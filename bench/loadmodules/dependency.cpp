// The library the timed module depends on; the bench pads its file into a large one.
extern "C" __attribute__((visibility("default"))) int BenchDependencyAnswer()
{
    return 41;
}
