// tarnsim: boots the loader on a simulated card for a person or a script.
#include "boot.h"

int main(int argc, char **argv) {
    sim::Options options;
    int status = sim::parse_options(argc, argv, options);
    if (status >= 0) return status;
    return sim::supervise(options);
}
