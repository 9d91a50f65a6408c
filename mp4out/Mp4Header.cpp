/*
 * Sets up the AAC streams, writes the mp4 header, then undoes the frame size but leaves the edit
 * list room's title set.
 */
#include "mp4out/Mp4Header.h"

#include "mp4out/Mp4EditList.h"

namespace {

constexpr int kAacFrameSamples = 1024;

void SetAacFrameSize(AVFormatContext& output, int samples)
{
    for (unsigned i = 0; i < output.nb_streams; ++i)
        if (output.streams[i]->codecpar->codec_id == AV_CODEC_ID_AAC)
            output.streams[i]->codecpar->frame_size = samples;
}

}  // namespace

int WriteMp4Header(AVFormatContext& output, const AVDictionary* options)
{
    AVDictionary* copy = nullptr;
    // avformat_write_header replaces the dictionary it gets with the options it did not use, so
    // `options` stays intact.
    av_dict_copy(&copy, options, 0);
    SetAacFrameSize(output, kAacFrameSamples);
    ReserveEditListRoom(output);
    const int result = avformat_write_header(&output, &copy);
    SetAacFrameSize(output, 0);
    av_dict_free(&copy);
    return result;
}
