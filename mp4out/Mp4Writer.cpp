#include "mp4out/Mp4Writer.h"

#include <cstdio>

CMp4Writer::~CMp4Writer()
{
    std::fputs("mp4: object deleted\n", stderr);
}

bool CMp4Writer::Close()
{
    if (hasVideo)
        std::fprintf(stderr, "mp4: video duration %lld\n", static_cast<long long>(videoDurationTotal));
    if (hasAudio)
        std::fprintf(stderr, "mp4: audio duration %lld\n", static_cast<long long>(audioDurationTotal));
    std::fputs("mp4: closed\n", stderr);
    return true;
}
