// The source revision and the system description text.
#ifndef TARN_BOOT_SVNINFO_H
#define TARN_BOOT_SVNINFO_H

const char *svn_version();
// "Kestrane <build date>", in lumbraSystemInformation.
const char *lumbraSysDescr();
extern char lumbraSystemInformation[256];

#endif
