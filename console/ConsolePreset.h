// The console program's preset: two quality levels chosen by the number of command-line
// arguments (n counts the program's name): 2 the lower level, 3 the higher, 4 or more the
// higher with High Profile. What the extra arguments say does not matter.
#pragma once

#include <cstdint>

#include "common/EncodingSettings.h"
#include "engine/PresetRules.h"

class CTranscodeJob;

void ApplyConsolePreset(CTranscodeJob& job, int argumentCount);

// The same on plain records, for a source described by its properties.
void ApplyConsoleLevel(const SourceProperties& source, int argumentCount, JobOptions& options,
                       VideoSettings& video, AudioSettings& audio);

bool IsHigherConsoleLevel(int argumentCount);
