#pragma once

#include "Report.h"

// The rows of the table. Each sets up what it needs, and throws when the work goes wrong.

namespace Halmora::Bench {

// LargeFiles.cpp
void measureChainCpu(Report& report);
void measureChainMemory(Report& report);

// ManyFiles.cpp
void measureIdlePush(Report& report);
void measureScaling(Report& report);
void measureOneChange(Report& report);
void measureScatteredDeletions(Report& report);

// PullWork.cpp
void measureDeletionsOneByOne(Report& report);
void measureDepth(Report& report);

// Https.cpp
void measureSmallTransfer(Report& report);
void measureLargeTransfer(Report& report);

} // namespace Halmora::Bench
