/*
 * Supplies the build stamp that the boot banner prints.
 */
#include "boot/buildinfo.h"

// Changes only when this file is recompiled.
const BuildInformation buildInformation = {__DATE__ " " __TIME__};
