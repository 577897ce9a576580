// Stand-in for the file system's NU_Read in the short-read test only (linked with
// --wrap=NU_Read): while armed, a read answers `missing` bytes fewer than it got, as a card
// whose file changed under the reader would.
#ifndef TARN_TESTS_DSP_NU_READ_SHORT_H
#define TARN_TESTS_DSP_NU_READ_SHORT_H

namespace dsp_test {

extern int shortReadMissing;  // 0: reads pass unchanged
extern int shortReads;        // reads shortened so far

}  // namespace dsp_test

#endif
