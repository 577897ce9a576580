// The DSP loaders: a program file from a drive pushed into its DSP through the CPLD channel
// with up to five attempts, and the exchange of status, up-stream and down-stream records
// with a running DSP, each record closed by an 8-bit sum.
#ifndef TARN_DEVICES_CPUDSP_H
#define TARN_DEVICES_CPUDSP_H

#include "board/tarn.h"

// The exchange records: plain bytes, one CPLD block each. SUM_AT is the sum's byte, the
// 8-bit sum of every byte before it.
template <unsigned int Size, unsigned int SumAt>
struct dspRecord {
    static constexpr unsigned int SIZE = Size, SUM_AT = SumAt;
    unsigned char bytes[Size];
};
using statusDataBase = dspRecord<25, 22>;
using upData = dspRecord<653, 652>;
using downData = dspRecord<659, 658>;
using statusDataEx = dspRecord<46, 43>;
using dowDataEx = dspRecord<1422, 1421>;  // up- and down-stream alike
using statusDataSb = dspRecord<10, 7>;
using dowDataSb = dspRecord<130, 129>;

// Every destructor of the loaders is defined out of line: an inline one would be copied into
// each object that destroys a loader, and a copy in code that is not bound to the card's
// heap (a test's) could be the one the linker keeps for the system's delete as well.
class tarnDsp {
public:
    tarnDsp() = default;
    virtual ~tarnDsp();
    virtual void reset() = 0;
    // Non-zero once the DSP has finished taking its program.
    virtual int isDspDownLoadEnd() = 0;
    // 1 done, negative failed.
    virtual int downLoadStart(unsigned char *image, unsigned int length) = 0;

    // 0 loaded, 1 failed. The drive ("C:") must begin with an upper-case letter.
    int downLoad(const char *drive, const char *directory, const char *name);
    // 0 open, 1 failed with every step undone.
    int fileOpen(const char *drive, const char *directory, const char *name);
    int fileClose(const char *drive);
    // One attempt: 0 loaded, 1 failed.
    int load();

    static int checksum(unsigned char *data, int length);
    static void hDump(const unsigned char *data, unsigned int length);
    static void dumpData(const unsigned char *data, unsigned int length);

protected:
    // The polled download with interrupts masked throughout.
    static int downLoadMasked(unsigned char *image, unsigned int length, tarn::tarnDSP dsp);

private:
    int fd = -1;
    int becameFileUser = 0;
};

// The main DSP ("cdsp.bin").
class tarnDspBase : public tarnDsp {
public:
    ~tarnDspBase() override;
    void reset() override;
    int isDspDownLoadEnd() override;
    int downLoadStart(unsigned char *image, unsigned int length) override;

    // 0 good, -1 transfer failed, -2 sum wrong.
    static int statusRead(statusDataBase &record);
    static int upStreemRequest(upData &record);
    // Fills in the sum; 0 sent, -1 transfer failed.
    static int downStreemRequest(downData &record);
    static int isUpStreemExist(const statusDataBase &status);
    static int isDownStreemExist(const downData &record);
    static void enableDumpData(unsigned int up, unsigned int on);

    static int dumpUpStreem;
    static int dumpDownStreem;
};

// The OMBEL unit's DSP ("edsp.bin").
class tarnDspOmbel : public tarnDsp {
public:
    ~tarnDspOmbel() override;
    void reset() override;
    int isDspDownLoadEnd() override;
    int downLoadStart(unsigned char *image, unsigned int length) override;

    static int statusRead(statusDataEx &record);
    static int upStreemRequest(dowDataEx &record);
    static int downStreemRequest(dowDataEx &record);
    static int isUpStreemExist(const statusDataEx &status);
    static int isDownStreemExist(const dowDataEx &record);

    static int isExec;
};

// The sub DSP ("sdsp.bin"); it has no reset line of its own.
class tarnDspSub : public tarnDsp {
public:
    ~tarnDspSub() override;
    void reset() override;
    int isDspDownLoadEnd() override;
    int downLoadStart(unsigned char *image, unsigned int length) override;

    static int statusRead(statusDataSb &record);
    static int upStreemRequest(dowDataSb &record);
    static int downStreemRequest(dowDataSb &record);
    static int isUpStreemExist(const statusDataSb &status);
    static int isDownStreemExist(const dowDataSb &record);

    static int isExec;
};

#endif
