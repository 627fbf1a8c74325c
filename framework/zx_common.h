// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ZX_File.h"
#include "zx_error.h"

// Common base of the program's larger objects: an error record of their own
// and a file object for whole-file reads and writes.
class zx_common : public zx_error
{
public:
    zx_common() = default;

protected:
    ZX_File zxFile;
};
