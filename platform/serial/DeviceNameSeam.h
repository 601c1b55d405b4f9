// Lets a test point a port number at another device, such as a pseudo-terminal.
// Only tests include this header; the program has no way to change its devices.
#pragma once

#include "CommPortDriver.h"

void OverrideDeviceName(TComPortNumber number, const QString &device);
void ClearDeviceNameOverrides();
