// The board class of the main CPU card: the one place where the system touches the card's
// own hardware (programmable-logic register window, lamps, watchdog, switches, reset lines,
// console port), plus board set-up, restart, reset and the fatal stops. Static members only.
#ifndef TARN_BOARD_TARN_H
#define TARN_BOARD_TARN_H

#include <stddef.h>
#include <stdint.h>

#include "board/tarnclk.h"
#include "board/tarnpow.h"
#include "hw.h"
#include "nucleus.h"

class tarn {
public:
    // ---- register window ------------------------------------------------------------
    static constexpr uint32_t FPGA_BASE = 0xFC000000u;
    static constexpr uint32_t FPGA2_BASE = 0xFC010000u;
    static constexpr uint32_t GPIO_DATA = 0xFFE0F008u;  // GPDAT
    static constexpr uint32_t GPPORCR = 0xFFEE0020u;
    static constexpr uint32_t RSTCR = 0xFFEE00B0u;

    static hw::Reg8 fpga(int offset);
    static uint32_t fpga2(int offset);
    static void delayMicroSec(unsigned int us);

    // ---- lamps: a lamp is lit while its bit is 0 -------------------------------------
    static constexpr unsigned char LAMP0 = 0x08;
    static constexpr unsigned char LAMP1 = 0x01;
    static constexpr unsigned char LAMP2 = 0x02;
    static constexpr unsigned char LAMP3 = 0x04;
    static constexpr unsigned char LAMP4 = 0x20;  // the USB lamp, on the GPIO line
    static constexpr unsigned char LAMP5 = 0x10;
    static constexpr unsigned char LAMP_ALL = 0x0F;
    static constexpr unsigned char LAMP_RUN = 0x08;
    static constexpr unsigned char LAMP_FDISK = 0x04;

    static void lampOn(unsigned char mask);
    static void lampOff(unsigned char mask);
    static void lampInvert(unsigned char mask);

    // ---- board watchdog -------------------------------------------------------------
    static void watchdogEnable(unsigned short count);
    static void watchdogDisable();
    static void watchdogRetrigger();
    static void watchdogEnableMilliSec(unsigned int ms);

    // ---- identification -------------------------------------------------------------
    static int fpgaVersion();
    static int boardId();
    static int tarnID();
    static int drelID();
    static const char *tarnName(int id);
    static const char *drelName(int id);
    static unsigned int boardRevision();
    static int mountVoipDB();
    static void information();

    // ---- switches and alarms --------------------------------------------------------
    static int loadReg();
    static void loadReg(unsigned short value);
    static int loadSwitch();
    static int loadSwitch2();
    static int cpudipsw();
    static int isSpecialIsdnMode();
    static int testModeSwitchOn();
    static int comHardWareEnable();
    static int cpuRotarysw();
    static int fanAlerm();

    // ---- reset lines: a level setter and a pulse per line ----------------------------
    static void dspReset(int on);
    static void dspReset();
    static void highWayResetPackage(int on);
    static void resetAllPackages(int on);
    static void exdspReset(int on);
    static void exdspReset();
    static void usbReset(int on);
    static void usbReset();
    static void phyReset(int on);
    static void phyReset();
    static void vmdspReset(int on);

    // ---- CPLD DSP channel (tarn_dsp.cpp) ----------------------------------------------
    // The DSP selector of the transfers; any other value is refused.
    enum tarnDSP : int {
        DSP_OMBEL = 1,
        DSP_SUB = 2,
        DSP_MAIN = 3,
    };
    static constexpr unsigned int DSP_BLOCK_MAX = 2048;

    // 1 done, -1 refused or failed. A block transfer's DSP address is two bytes (the
    // address length is not used).
    static int downLoadDsp(unsigned char *image, unsigned int length, tarnDSP dsp);
    static int writeDsp(unsigned char *address, unsigned int addressLength, unsigned char *data,
                        unsigned int length, tarnDSP dsp);
    static int readDsp(unsigned char *address, unsigned int addressLength, unsigned char *buffer,
                       unsigned int length, tarnDSP dsp);
    // The program requests: non-zero while that DSP waits for its program (the sub DSP's
    // answer is its register bit, 2).
    static int isDspDownLoadEnd();
    static int isExDspDownLoadEnd();
    static int isSbDspDownLoadEnd();
    static int mountOmbel();
    static int mountSbDsp();
    static int dspWREnable();
    static void dspWREnable(int on);

    // Loads every fitted DSP from drive C:; stops the system when one cannot be loaded
    // (devices/cpudsp).
    static void loadDsps();

    // ---- DSP host port (tarn_host.cpp) ------------------------------------------------
    static constexpr int HOST_DATA = static_cast<int>(0xFB000000u);
    static constexpr int HOST_CONTROL = static_cast<int>(0xFB000002u);

    static hw::Reg16 HostDMA(int address);
    static unsigned short HostStatus();
    static void HostCommand(unsigned short word);
    static unsigned short HostReadData();
    static void HostWriteData(unsigned short word);
    // 0 done, -1 no answer from the port.
    static int HostConfig(unsigned short command, unsigned int address, unsigned short count, int last);
    // 0 when the last record was sent, -1 otherwise.
    static int HostDMAdownload(unsigned char *image, unsigned int length);

    // ---- console port ---------------------------------------------------------------
    static int son;  // software console switch

    static int comInitiate();
    static int comWrite(const char *data, int n);
    static int comRead(char *buffer, int n);
    static void comPuts(const char *text);
    // Formats into buffer (at most size bytes, terminator included), writes it with
    // comPuts and answers the length written.
    static int comPrintf(char *buffer, size_t size, const char *format, ...)
        __attribute__((format(printf, 3, 4)));
    static void (*comHandler(void (*callback)()))();
    static void comSoftwareEnable(int on);
    static int comSoftwareEnable();
    static int comSwitchMonitor();
    static int comDSR();
    static int comDCD();
    static void comDTR(int on);

    // ---- processor interrupts (no nesting: intEnable always enables) ------------------
    static void intDisable();
    static void intEnable();

    // ---- USB stick: 1 "UMA00" mounted, -1 not, -2 no mount list ----------------------
    static int usbStorageStatus();

    // ---- MAC address record in the SPI flash (fec: Ethernet controller 0 or 1) -------
    // 0: the controller's 6 bytes are in buffer; 1: null buffer, unreadable record or
    // another controller number (buffer untouched). The record is read once per run.
    static int getmacaddr(unsigned char *buffer, int fec);
    // 0: the record holds the 6 new bytes for that controller, the other unchanged; 1 not.
    static int setmacaddr(unsigned char *buffer, int fec);
    // 1 when the USB stick holds a file "A:\MAIN.BIN".
    static int loadFromUSBDevice();

    // ---- clock forwarders -----------------------------------------------------------
    static pexaDate clockGet();
    static void clockSet(pexaDate date);
    static void clockInitiate();

    // ---- members that answer constants ----------------------------------------------
    enum dpllRegBit {
        DPLL_FREE_RUN = 0x00,
        DPLL_PRIMARY = 0x01,
        DPLL_SECONDARY = 0x02,
        DPLL_HOLDOVER = 0x04,
    };
    static int ombelEnable;

    static int isMaster();
    static int isMigrationMode();
    static int isNightSwitchOn();
    static int isBoardRevisonUunderThisRevision(unsigned int revision);
    static int pal(int index);
    static void palName(char *buffer, unsigned int length);
    static int getOmbelType();
    static int dspdbuType();
    static unsigned short *dspData();
    static void dspdbuAddr(unsigned short address);
    static unsigned short *dspdbuData();
    static const char *vmdbName(int id);
    static void relayControl(int on);
    static void setDPLL(dpllRegBit value);

    // ---- board set-up, CPLD interrupt ------------------------------------------------
    static int boardInitate();
    static void setMasterSlaveMode();
    static int cpldInitiate();
    static void cpldIntLisr(int vector);
    static void cpld_hisr();

    // ---- restart, reset, stops -------------------------------------------------------
    // Restart request bits: without RESTART_NOW the request waits until no power-keep
    // request is held; RESTART_POWER_OFF gives the power-down step instead of a reset.
    enum restartValues : unsigned int {
        RESTART_POWER_OFF = 0x40,
        RESTART_NOW = 0x100,
    };

    static void restart(restartValues value);
    static void removeBattery();
    static void reset();
    [[noreturn]] static void halt(unsigned char steady, unsigned char blink, const char *text);

    // ---- lamp progress timer ---------------------------------------------------------
    static NU_TIMER initialLedTimerCb;
    static int initProgressDone;
    static int intervalTime;  // ticks; 0 = stopped
    static STATUS initProgress(int interval);
    static void initLedTimerHandler(UNSIGNED id);

    // ---- power management ------------------------------------------------------------
    static void powerInitiate();
    static PowerStatus powerStatusGet();
    static void powerKeepRequest(int32_t id, int32_t on, int32_t system);
    static uint32_t powerKeepRequest();  // non-zero: the power must stay on
    static void shutdown();
    static void shutdownDisable();
    // One register bit each: 1 while the switch asks for off, mains has failed, the system
    // battery or the backup battery is in alarm.
    static int shutdownRequest();
    static int powerFail();
    static int systemBatteryAlarm();
    static int backupBatteryAlarm();
    // The 200-ms pollers (timer routines) and their change hooks.
    static void powerSwitchPolling(UNSIGNED id);
    static void powerSourcePolling(UNSIGNED id);
    static void powerBackupPolling(UNSIGNED id);
    static void powerSwitchCallback();
    static void powerSourceCallback();
    static void powerBackupCallback();
    static void powerOff();
    static void powerStatusShow();
    static NU_TIMER pexaPowerSwitchTimer;
    static NU_TIMER pexaPowerSourceTimer;
    static NU_TIMER pexaPowerBackupTimer;

private:
    // Unmounts drive C:; a failed unmount is printed and the disk aborted.
    static void unmountSystemDrive();
};

// The semaphore the CPLD interrupt releases once per falling edge.
extern NU_SEMAPHORE cpldSem;

extern "C" {
void usbLampOn(void);
void usbLampOff(void);
void usbLampInvert(void);
void usb_reset(void);
void phy_reset(void);
void tarnComPuts(const char *text);
int monitorSwitch(void);
__attribute__((noreturn)) void halt(int code, const char *text);
}

#endif
