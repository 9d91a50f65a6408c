// The desktop program's preset: three quality levels, chosen in its quality combo box.
#pragma once

#include <cstdint>

#include "common/EncodingSettings.h"
#include "engine/PresetRules.h"

class CTranscodeJob;

// Fills the job's records for `level` (0 standard, 1 high, 2 highest; levels above 2 count as
// 2, below 0 as 0) from its opened source. The caller has stored highProfile, useBFrames and
// deinterlace in the options before; the call comes before Configure. Always true.
bool ApplyQualityPreset(CTranscodeJob* job, std::int32_t level);

// The same on plain records, for a source described by its properties.
void ApplyQualityLevel(const SourceProperties& source, std::int32_t level, JobOptions& options,
                       VideoSettings& video, AudioSettings& audio);
