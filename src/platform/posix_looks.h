// SPDX-License-Identifier: MIT
// What the kernel's own checks would say, for the looks of a dry run and
// for the room left: the capabilities this process has in force, and
// whether it may change the entries of a directory. Internal to the
// platform folder.
#ifndef VELTRASK_PLATFORM_POSIX_LOOKS_H_
#define VELTRASK_PLATFORM_POSIX_LOOKS_H_

// Capabilities by their numbers (linux/capability.h).
inline constexpr int kCapFowner = 3;
inline constexpr int kCapSysResource = 24;

// Whether this process has the capability in force, as the kernel's own
// checks ask: read from its status, "CapEff:" in hexadecimal. A status that
// cannot be read counts as the capability of root alone.
bool HasCapability(int capability);

// errno of what a change to the entries of directory (a name made or
// removed) would meet, or 0: the process needs to write and search it.
int LookBeforeChangingEntries(const char* directory);

#endif  // VELTRASK_PLATFORM_POSIX_LOOKS_H_
