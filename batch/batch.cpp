#include "batch/batch.h"

int batch(const char *)
{
    // No interpreter yet: no run can complete.
    return 1;
}
