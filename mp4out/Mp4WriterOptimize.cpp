// The optimise pass: the finished file is rewritten with its index (the movie box) in front of
// the media data, so that players can start before the whole file has arrived.
#include <cstdio>
#include <string>

#include "mp4out/Mp4Rewrite.h"
#include "mp4out/Mp4Writer.h"
#include "common/Trace.h"

bool CMp4Writer::Optimize()
{
    const std::string temporary = path + ".tmp";
    leftInTemporaryFile = false;
    Trace("mp4: starting optimize mp4 file \n");
    if (std::rename(path.c_str(), temporary.c_str()) != 0)
        return false;
    DictionaryPtr options = MuxerOptions();
    AVDictionary* raw = options.release();
    av_dict_set(&raw, "movflags", "+faststart", 0);
    options.reset(raw);
    std::string error;
    if (!RewriteMp4(temporary, path, options.get(), error)) {
        // The temporary file is the only complete copy: it goes back under the output's name.
        std::remove(path.c_str());
        const bool restored = std::rename(temporary.c_str(), path.c_str()) == 0;
        leftInTemporaryFile = !restored;
        Trace("mp4: optimize failed (%s), %s\n", error.c_str(),
              restored ? "the file is kept as written" : ("the file as written is " + temporary).c_str());
        return false;
    }
    if (std::remove(temporary.c_str()) != 0)
        return false;
    Trace("mp4: done optimizing mp4 file \n");
    return true;
}
