// The media benchmarks' program: the usual table, then each of our figures
// beside its reference's with the ratio.
#include "bench/ratio.h"

int main(int argc, char** argv)
{
    return bench_ratio::main(argc, argv);
}
