// libFuzzer's entry: one case of the file system per input.
#include "fs_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fsfuzz::run(data, size);
    return 0;
}
