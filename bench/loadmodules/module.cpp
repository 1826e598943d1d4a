// The module the loader bench loads: one export that calls into its dependency.
extern "C" int BenchDependencyAnswer();

extern "C" __attribute__((visibility("default"))) int BenchModuleAnswer()
{
    return BenchDependencyAnswer() + 1;
}
