// libFuzzer's entry: one case of the FPGA programming engine per input.
#include "fpga_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fpgafuzz::run(data, size);
    return 0;
}
