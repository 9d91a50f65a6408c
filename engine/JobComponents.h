// The four components a CTranscodeJob owns, for the engine's own sources: TranscodeJob.h names
// them only, so that the front ends see the job and not what it is made of.
#pragma once

#include "decoder/MediaDecoder.h"
#include "encoders/AacEncoder.h"
#include "encoders/H264Encoder.h"
#include "mp4out/Mp4Writer.h"
