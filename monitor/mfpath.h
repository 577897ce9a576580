// What the monitor's file and disk commands share: their path buffer and the way a typed
// path word gets into a buffer.
#ifndef TARN_MONITOR_MFPATH_H
#define TARN_MONITOR_MFPATH_H

#include "monitor/mftool.h"

// The path buffer the file commands share.
extern char temp[kPathBufferSize];

// Clears a path buffer, copies word in and normalises it as cmdFileNameAna does. false,
// with nothing written, when the normalised path would not fit kPathBufferSize bytes.
bool cmdPathTake(char *buffer, const char *word);

#endif
