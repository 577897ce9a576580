// Build identification: the version text and the build date.
#ifndef TARN_BOOT_BUILDINFO_H
#define TARN_BOOT_BUILDINFO_H

#define BOOT_VERSION_TEXT "0.13"

struct BuildInformation {
    const char *buildDate;  // the compiler's date and time of the build
};
extern const BuildInformation buildInformation;

#endif
