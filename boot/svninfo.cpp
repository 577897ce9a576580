/*
 * Returns a fixed revision text and formats the system description into one shared global buffer.
 */
#include "boot/svninfo.h"

#include <stdio.h>

#include "boot/buildinfo.h"

char lumbraSystemInformation[256];

const char *svn_version() { return "3937M"; }

const char *lumbraSysDescr()
{
    sprintf(lumbraSystemInformation, "%s %s", "Kestrane", buildInformation.buildDate);
    return lumbraSystemInformation;
}
