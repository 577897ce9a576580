// The board class: register window, lamps, watchdog, identification, switches, reset lines,
// console port, processor interrupts, USB stick status and the constant members.
#include "board/tarn.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "cpu.h"
#include "nu_file.h"
#include "runtime/serial.h"
#include "runtime/timer.h"
#include "board/fpga_regs.h"

// Wraps the board's FPGA registers, GPIO bits, console and processor interrupt mask in static
// functions. Register access goes through fpga() with the REG offsets, while GPIO lines change
// through a read-modify-write that keeps the other bits. Reset pulses are built from the level
// setters with delays between them. Formatted text passes from comPrintf through comPuts to
// comWrite, which asks comSwitchMonitor before any byte leaves. The software switch son starts at
// 1, so the console is open until it is turned off.
int tarn::son = 1;
int tarn::ombelEnable = 0;

namespace {


// GPIO data bits
constexpr uint32_t GPIO_USB_LAMP = 0x00200000u;  // 0 = lit
constexpr uint32_t GPIO_VOIPDB = 0x00080000u;    // 1 = installed
constexpr uint32_t GPIO_USB_RESET = 0x00010000u; // 1 = reset on
constexpr uint32_t GPIO_PHY_RESET = 0x00040000u; // 0 = reset on

// A lamp is lit while its bit is 0: on clears, off sets, invert toggles.
enum class BitChange { Clear, Set, Toggle };

// The casts are needed because the operators widen a uint8_t to int: clearing 0x08 in 0x0F works
// on a wide value and must come back as the byte 0x07.
template <typename T>
T changeBit(T value, T bit, BitChange change)
{
    switch (change) {
    case BitChange::Clear: return static_cast<T>(value & ~bit);
    case BitChange::Set: return static_cast<T>(value | bit);
    case BitChange::Toggle: break;
    }
    return static_cast<T>(value ^ bit);
}

void gpioChange(uint32_t bit, BitChange change)
{
    // Reads the whole data word first, so the other GPIO lines are written back at the level just
    // read.
    hw_write32(tarn::GPIO_DATA, changeBit(hw_read32(tarn::GPIO_DATA), bit, change));
}

// One read-modify-write per lamp, in this fixed order, so a mask of several lamps changes
// them one after another exactly as the hardware sees them.
void changeLamps(unsigned char mask, BitChange change)
{
    // A mask of 0x09 therefore changes 0x08 first and 0x01 second, in two separate register
    // writes.
    static const uint8_t order[] = {0x08, 0x01, 0x02, 0x04, 0x10};
    for (uint8_t bit : order) {
        if (mask & bit) {
            hw::Reg8 lamps = tarn::fpga(REG_LAMPS);
            lamps = changeBit<uint8_t>(lamps, bit, change);
        }
    }
    // This lamp hangs on a GPIO bit, not on the lamp register, and changes after the others.
    if (mask & tarn::LAMP4) gpioChange(GPIO_USB_LAMP, change);
}

struct NameEntry {
    int id;
    const char *name;
};

// The reference to an array of exactly two entries fixes the table size at compile time; a third
// name needs a new signature as well. An id without an entry gets the text passed as unknown.
const char *lookUpName(const NameEntry (&table)[2], int id, const char *unknown)
{
    for (const NameEntry &entry : table) {
        if (entry.id == id) return entry.name;
    }
    return unknown;
}

const NameEntry tarnNames[2] = {{0, "QR5MA-TARN"}, {1, "QR5TB-TARN"}};
const NameEntry drelNames[2] = {{0, "QR5MA-DREL"}, {1, "QR5TB-DREL"}};

void (*comCallback)() = nullptr;
unsigned short dspDataWord;
unsigned short dspdbuDataWord;

}  // namespace

// ---- register window ------------------------------------------------------------------

hw::Reg8 tarn::fpga(int offset) { return hw::Reg8(FPGA_BASE + static_cast<uint32_t>(offset)); }

// Unlike fpga(), this answers a plain address, which the caller must access itself.
uint32_t tarn::fpga2(int offset) { return FPGA2_BASE + static_cast<uint32_t>(offset); }

void tarn::delayMicroSec(unsigned int us)
{
    if (us != 0) udelay(us);
}

// ---- lamps ----------------------------------------------------------------------------

void tarn::lampOn(unsigned char mask) { changeLamps(mask, BitChange::Clear); }
void tarn::lampOff(unsigned char mask) { changeLamps(mask, BitChange::Set); }
void tarn::lampInvert(unsigned char mask) { changeLamps(mask, BitChange::Toggle); }

// ---- watchdog -------------------------------------------------------------------------

void tarn::watchdogEnable(unsigned short) { fpga(REG_WATCHDOG) = 1; }
void tarn::watchdogDisable() { fpga(REG_WATCHDOG) = 0; }
void tarn::watchdogRetrigger() { fpga(REG_WATCHDOG_RETRIGGER) = 5; }

void tarn::watchdogEnableMilliSec(unsigned int ms)
{
    // At 325 counts per millisecond the 16-bit limit is reached early: 201 ms gives 65325 and
    // passes, 202 ms gives 65650 and is refused with a message, leaving the watchdog as it was.
    uint32_t count = static_cast<uint32_t>(ms) * 325u;
    if (count > 0xFFFFu) {
        puts("** Error tarn::watchdogEnableMilliSec() overflow **");
        return;
    }
    watchdogEnable(static_cast<unsigned short>(count));
}

// ---- identification -------------------------------------------------------------------

int tarn::fpgaVersion()
{
    int high = fpga(REG_VERSION_HIGH) & 0x0F;
    int low = fpga(REG_VERSION_LOW) & 0x0F;
    // Each register supplies one hex digit: high 2 and low 3 give 0x23.
    return (high << 4) | low;
}

int tarn::boardId() { return fpga(REG_BOARD_ID) & 7; }
int tarn::tarnID() { return fpga(REG_TARN_ID) & 1; }
// Bit 3 of the same register whose low three bits are the board id.
int tarn::drelID() { return (fpga(REG_BOARD_ID) & 0x08) ? 1 : 0; }

const char *tarn::tarnName(int id) { return lookUpName(tarnNames, id, "UNKNOWN TARN ID"); }
const char *tarn::drelName(int id) { return lookUpName(drelNames, id, "UNKNOWN DREL ID"); }

// The revision sits in the top four bits and counts from zero, so 0 there is revision 1 and the
// answer lies between 1 and 16.
unsigned int tarn::boardRevision() { return (hw_read32(GPPORCR) >> 28) + 1u; }

int tarn::mountVoipDB() { return (hw_read32(GPIO_DATA) & GPIO_VOIPDB) ? 1 : 0; }

void tarn::information()
{
    printf("Board : %s Revision %u\n", tarnName(tarnID()), boardRevision());
    printf("DREL :%s\n", drelName(drelID()));
    printf("VOIPDB : %s\n", mountVoipDB() == 1 ? "INSTALL" : "NOT INSTALL");
    const char *usb;
    switch (usbStorageStatus()) {
    case 0: usb = "INITIALIZE"; break;
    case 1: usb = "ATTACHED"; break;
    case -1: usb = "DETACHED"; break;
    // A status of -2, when the mount list could not be read, ends up here.
    default: usb = "INIT_ERROR"; break;
    }
    printf("USB Storage : %s\n", usb);
}

// ---- switches and alarms --------------------------------------------------------------

int tarn::loadReg() { return fpga(REG_LOAD_SWITCH) & 1; }
void tarn::loadReg(unsigned short value) { fpga(REG_LOAD_SWITCH) = static_cast<uint8_t>(value); }
int tarn::loadSwitch() { return loadReg(); }
int tarn::loadSwitch2() { return fpga(REG_LOAD_SWITCH2) & 1; }
int tarn::cpudipsw() { return fpga(REG_DIP_SWITCH) & 0x0F; }
int tarn::isSpecialIsdnMode() { return fpga(REG_DIP_SWITCH) & 1; }
// The switch bit reads inverted: 0 means on. The same holds for comHardWareEnable.
int tarn::testModeSwitchOn() { return (fpga(REG_DIP_SWITCH) & 0x02) ? 0 : 1; }
int tarn::comHardWareEnable() { return (fpga(REG_DIP_SWITCH) & 0x04) ? 0 : 1; }
int tarn::cpuRotarysw() { return fpga(REG_ROTARY_SWITCH) & 0x0F; }
// Answers 0 or 2, the bit in its place, so test for nonzero and not for 1.
int tarn::fanAlerm() { return fpga(REG_ALARMS) & 2; }

// ---- reset lines ----------------------------------------------------------------------

void tarn::dspReset(int on) { fpga(REG_DSP_RESET) = on ? 0xFC : 0x03; }

void tarn::dspReset()
{
    // Releases the line first, so that the reset that follows is a real edge whatever state the
    // line was in. Each phase lasts 5 ms, about 15 ms in all.
    dspReset(0);
    delayMicroSec(5000);
    dspReset(1);
    delayMicroSec(5000);
    dspReset(0);
    delayMicroSec(5000);
}

void tarn::highWayResetPackage(int on) { fpga(REG_HIGHWAY_RESET) = on ? 0xFE : 0x01; }
void tarn::resetAllPackages(int on) { highWayResetPackage(on); }
// Shares one register with highWayResetPackage and resetAllPackages, so a reset through any of the
// three acts on the same lines.
void tarn::exdspReset(int on) { highWayResetPackage(on); }

void tarn::exdspReset()
{
    exdspReset(1);
    delayMicroSec(5000);
    // Returns right after the release, without the settling time dspReset() adds.
    exdspReset(0);
}

void tarn::usbReset(int on) { gpioChange(GPIO_USB_RESET, on ? BitChange::Set : BitChange::Clear); }

void tarn::usbReset()
{
    usbReset(1);
    delayMicroSec(50);
    usbReset(0);
    delayMicroSec(50);
}

// This line is active low, so on clears the bit, the reverse of usbReset.
void tarn::phyReset(int on) { gpioChange(GPIO_PHY_RESET, on ? BitChange::Clear : BitChange::Set); }

void tarn::phyReset()
{
    phyReset(1);
    delayMicroSec(100);
    phyReset(0);
    delayMicroSec(100);
}

void tarn::vmdspReset(int) {}

// ---- console port ---------------------------------------------------------------------

int tarn::comInitiate() { return serial_init(); }

int tarn::comWrite(const char *data, int n)
{
    if (data == nullptr || n < 0) return -1;
    // With the gate closed the text is dropped but reported as written. comPuts relies on this:
    // its loop counts down by the answer and would not end on 0.
    if (!comSwitchMonitor()) return n;
    serial_out(data, static_cast<unsigned int>(n));
    return n;
}

int tarn::comRead(char *buffer, int n)
{
    // Reading does not ask the gate, so input still works while output is closed.
    if (buffer == nullptr || n < 0) return -1;
    if (comDSR() == 0) return 0;
    return serial_in(buffer, n);
}

void tarn::comPuts(const char *text)
{
    // Only the leading plain-ASCII part is written.
    int remaining = 0;
    // Stops at the first byte with bit 7 set, so text after such a byte is lost even if it is
    // plain ASCII again.
    while (text[remaining] != 0 && (static_cast<unsigned char>(text[remaining]) & 0x80) == 0) {
        remaining++;
    }
    const char *position = text;
    while (remaining > 0) {
        int n = comWrite(position, remaining);
        // A negative answer must leave the loop, or position would move backwards.
        if (n < 0) break;
        position += n;
        remaining -= n;
    }
}

int tarn::comPrintf(char *buffer, size_t size, const char *format, ...)
{
    if (buffer == nullptr || size == 0) return -1;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n < 0) return n;
    comPuts(buffer);
    // vsnprintf answers the length it wanted, so a cut text is reported by what the buffer holds:
    // 20 characters into a buffer of 8 give 7.
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

void (*tarn::comHandler(void (*callback)()))()
{
    // Interrupts are masked so that the old pointer is read and the new one stored as one step.
    // Call this with interrupts on, since intEnable() turns them on at the end whatever their
    // state was before. The previous callback is returned so that the caller can put it back.
    intDisable();
    void (*previous)() = comCallback;
    comCallback = callback;
    intEnable();
    return previous;
}

void tarn::comSoftwareEnable(int on) { son = on ? 1 : 0; }
int tarn::comSoftwareEnable() { return son; }
// Either switch alone opens the console; output stops only when son is 0 and the hardware switch
// is off.
int tarn::comSwitchMonitor() { return (son != 0 || comHardWareEnable() == 1) ? 1 : 0; }
int tarn::comDSR() { return 1; }
int tarn::comDCD() { return 0; }
void tarn::comDTR(int) {}

// ---- processor interrupts -------------------------------------------------------------

void tarn::intDisable() { cpu_msr_write(cpu_msr_read() & ~CPU_MSR_INT_MASK); }
void tarn::intEnable() { cpu_msr_write(cpu_msr_read() | CPU_MSR_INT_MASK); }

// ---- USB stick ------------------------------------------------------------------------

int tarn::usbStorageStatus()
{
    MNT_LIST_S *list = nullptr;
    // Keeps a list that could not be read (-2) apart from a stick that is not mounted (-1).
    if (NU_List_Mount(&list) != NU_SUCCESS) return -2;
    int answer = -1;
    for (MNT_LIST_S *entry = list; entry != nullptr; entry = entry->next) {
        if (strcmp(entry->dev_name, "UMA00") == 0) {
            answer = 1;
            break;
        }
    }
    // The break above leads here too, so the list is freed whether or not the stick was found.
    NU_Free_List(reinterpret_cast<VOID **>(&list));
    return answer;
}

// ---- clock forwarders -----------------------------------------------------------------

pexaDate tarn::clockGet() { return tarnclk::clockGet(); }
void tarn::clockSet(pexaDate date) { tarnclk::clockSet(date); }
void tarn::clockInitiate() {}

// ---- constant members -----------------------------------------------------------------

int tarn::isMaster() { return 1; }
int tarn::isMigrationMode() { return 1; }
int tarn::isNightSwitchOn() { return 0; }
int tarn::isBoardRevisonUunderThisRevision(unsigned int) { return 0; }
int tarn::pal(int) { return 0; }

void tarn::palName(char *buffer, unsigned int length)
{
    static const char name[] = "KOLDEN";
    memset(buffer, ' ', length);
    // The field is padded with blanks and gets no terminating zero: length 8 gives KOLDEN and two
    // blanks, length 4 gives KOLD. Callers must not treat it as a C string.
    memcpy(buffer, name, length < 6 ? length : 6);
}

int tarn::getOmbelType() { return 1; }
int tarn::dspdbuType() { return 3; }

unsigned short *tarn::dspData()
{
    // Clears the shared word on each call, so a value stored through an earlier pointer is gone;
    // dspdbuData() leaves its word alone.
    dspDataWord = 0;
    return &dspDataWord;
}

void tarn::dspdbuAddr(unsigned short) {}
unsigned short *tarn::dspdbuData() { return &dspdbuDataWord; }
const char *tarn::vmdbName(int) { return "ERROR"; }
void tarn::relayControl(int) {}
void tarn::setDPLL(dpllRegBit value) { fpga(REG_DPLL) = static_cast<uint8_t>(value & 0xFF); }

// ---- C entries ------------------------------------------------------------------------

extern "C" void usbLampInvert(void) { tarn::lampInvert(tarn::LAMP4); }
// Calls the overload without an argument, which is the complete pulse with its delays; phy_reset
// does the same.
extern "C" void usb_reset(void) { tarn::usbReset(); }
extern "C" void phy_reset(void) { tarn::phyReset(); }
extern "C" void tarnComPuts(const char *text) { tarn::comPuts(text); }
