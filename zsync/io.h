#pragma once

// The I/O vocabulary moved to base; the launcher still spells it through zsync.
#include "base/io.h"
#include "zsync/error.h"

namespace zsync {

using base::IoCount;
using base::kSeekCurrent;
using base::kSeekEnd;
using base::kSeekStart;
using base::Reader;
using base::ReadSeeker;
using base::Whence;
using base::WriteSeeker;

}  // namespace zsync
